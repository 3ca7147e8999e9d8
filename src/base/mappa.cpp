#include "base/mappa.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/sistema.hpp"

namespace tesmo {

namespace {

// The mappings open at a time (the tool is single-threaded): the registry and its index; another one
// is read instead.
struct Attiva {
  char* inizio = nullptr;
  std::size_t lunghezza = 0;
  volatile sig_atomic_t troncato = 0;
};
Attiva attive[2];
struct sigaction prima {};
int aperte = 0;

// A file truncated under a mapping raises SIGBUS on its lost pages. Zero pages take their place and the
// read goes on; any other SIGBUS goes back to the handler that was there before and recurs there.
void suSigbus(int, siginfo_t* info, void*) {
  auto* punto = static_cast<char*>(info->si_addr);
  for (auto& a : attive) {
    if (a.inizio != nullptr && punto >= a.inizio && punto < a.inizio + a.lunghezza) {
      ::mmap(a.inizio, a.lunghezza, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      a.troncato = 1;
      return;
    }
  }
  ::sigaction(SIGBUS, &prima, nullptr);
}

// Maps `lunghezza` bytes from `inizio` (a multiple of the page size), all pages at once: one call
// instead of a fault per page. Gives the slot, or -1.
int mappa(int fd, std::size_t inizio, std::size_t lunghezza) {
  int posto = attive[0].inizio == nullptr ? 0 : attive[1].inizio == nullptr ? 1 : -1;
  if (posto < 0) return -1;
  void* p = Sistema::mappaTutto(fd, lunghezza, static_cast<off_t>(inizio));
  if (p == MAP_FAILED) return -1;
  auto& a = attive[posto];
  a.inizio = static_cast<char*>(p);
  a.lunghezza = lunghezza;
  a.troncato = 0;
  if (aperte++ == 0) {
    struct sigaction azione {};
    azione.sa_sigaction = suSigbus;
    azione.sa_flags = SA_SIGINFO;
    sigemptyset(&azione.sa_mask);
    ::sigaction(SIGBUS, &azione, &prima);
  }
  return posto;
}

// Reads the bytes from `inizio` to `fine` of the descriptor's file.
std::optional<std::string> leggiTratto(int fd, std::size_t inizio, std::size_t fine) {
  std::string testo(fine - inizio, '\0');
  std::size_t fatti = 0;
  while (fatti < testo.size()) {
    auto n = ::pread(fd, testo.data() + fatti, testo.size() - fatti, static_cast<off_t>(inizio + fatti));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    fatti += static_cast<std::size_t>(n);
  }
  return testo;
}

}  // namespace

std::optional<FileMappato> FileMappato::apri(const std::string& percorso) {
  auto aperto = apriRegolare(percorso);
  if (!aperto) return std::nullopt;
  auto file = tratto(*aperto, 0, aperto->dimensione);
  ::close(aperto->fd);
  return file;
}

std::optional<FileMappato> FileMappato::tratto(const Aperto& aperto, std::size_t inizio, std::size_t fine) {
  if (aperto.dimensione > kLimiteRegistro || inizio > fine || fine > aperto.dimensione) return std::nullopt;
  FileMappato file;
  file.identita_ = aperto.identita;
  if (fine > inizio) {
    auto pagina = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    auto base = inizio / pagina * pagina;
    file.posto_ = mappa(aperto.fd, base, fine - base);
    if (file.posto_ >= 0) {
      file.mappa_ = attive[file.posto_].inizio + (inizio - base);
      file.lunghezza_ = fine - inizio;
      return file;
    }
  }
  auto copia = leggiTratto(aperto.fd, inizio, fine);
  if (!copia) return std::nullopt;
  file.copia_ = std::move(*copia);
  return file;
}

FileMappato::FileMappato(FileMappato&& altro) noexcept
    : mappa_(altro.mappa_),
      lunghezza_(altro.lunghezza_),
      posto_(altro.posto_),
      copia_(std::move(altro.copia_)),
      identita_(altro.identita_) {
  altro.mappa_ = nullptr;
  altro.posto_ = -1;
}

FileMappato::~FileMappato() {
  if (posto_ < 0) return;
  auto& a = attive[posto_];
  ::munmap(a.inizio, a.lunghezza);
  a.inizio = nullptr;
  if (--aperte == 0) ::sigaction(SIGBUS, &prima, nullptr);
}

bool FileMappato::troncato() const { return posto_ >= 0 && attive[posto_].troncato != 0; }

}  // namespace tesmo
