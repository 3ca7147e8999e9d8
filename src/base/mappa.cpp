#include "base/mappa.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.hpp"

namespace tesmo {

namespace {

// The one mapping open at a time (the tool is single-threaded); another one is read instead.
struct Attiva {
  char* inizio = nullptr;
  std::size_t lunghezza = 0;
  volatile sig_atomic_t troncato = 0;
  struct sigaction prima {};
};
Attiva attiva;

// A file truncated under a mapping raises SIGBUS on its lost pages. Zero pages take their place and the
// read goes on; any other SIGBUS goes back to the handler that was there before and recurs there.
void suSigbus(int, siginfo_t* info, void*) {
  auto* punto = static_cast<char*>(info->si_addr);
  if (attiva.inizio != nullptr && punto >= attiva.inizio && punto < attiva.inizio + attiva.lunghezza) {
    ::mmap(attiva.inizio, attiva.lunghezza, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    attiva.troncato = 1;
    return;
  }
  ::sigaction(SIGBUS, &attiva.prima, nullptr);
}

const char* mappa(int fd, std::size_t lunghezza) {
  if (attiva.inizio != nullptr) return nullptr;
  void* p = ::mmap(nullptr, lunghezza, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  struct sigaction azione {};
  azione.sa_sigaction = suSigbus;
  azione.sa_flags = SA_SIGINFO;
  sigemptyset(&azione.sa_mask);
  attiva.inizio = static_cast<char*>(p);
  attiva.lunghezza = lunghezza;
  attiva.troncato = 0;
  ::sigaction(SIGBUS, &azione, &attiva.prima);
  return attiva.inizio;
}

}  // namespace

std::optional<FileMappato> FileMappato::apri(const std::string& percorso) {
  auto aperto = apriRegolare(percorso);
  if (!aperto || aperto->dimensione > kLimiteRegistro) {
    if (aperto) ::close(aperto->fd);
    return std::nullopt;
  }
  FileMappato file;
  file.identita_ = aperto->identita;
  if (aperto->dimensione > 0) {
    file.lunghezza_ = aperto->dimensione;
    file.mappa_ = mappa(aperto->fd, file.lunghezza_);
  }
  ::close(aperto->fd);
  if (file.mappa_ != nullptr) return file;
  auto copia = leggiFile(percorso, kLimiteRegistro);
  if (!copia) return std::nullopt;
  file.copia_ = std::move(*copia);
  return file;
}

FileMappato::FileMappato(FileMappato&& altro) noexcept
    : mappa_(altro.mappa_),
      lunghezza_(altro.lunghezza_),
      copia_(std::move(altro.copia_)),
      identita_(altro.identita_) {
  altro.mappa_ = nullptr;
}

FileMappato::~FileMappato() {
  if (mappa_ == nullptr) return;
  ::sigaction(SIGBUS, &attiva.prima, nullptr);
  ::munmap(const_cast<char*>(mappa_), lunghezza_);
  attiva.inizio = nullptr;
}

bool FileMappato::troncato() const { return mappa_ != nullptr && attiva.troncato != 0; }

}  // namespace tesmo
