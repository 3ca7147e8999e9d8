#include "base/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "base/sistema.hpp"
#include "base/texto.hpp"

namespace tesmo {

namespace {

Identita identitaDa(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_size), Sistema::modificato(info), Sistema::cambiato(info)};
}

}  // namespace

bool fermo(std::int64_t modificato) {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec - modificato > 50'000'000;
}

std::optional<Identita> identitaDi(const std::string& percorso) {
  struct stat info {};
  if (::stat(percorso.c_str(), &info) != 0) return std::nullopt;
  return identitaDa(info);
}

std::optional<Aperto> apriRegolare(const std::string& percorso) {
  // Non-blocking, so a FIFO in the file's place is not waited on; anything but a regular file is refused.
  int fd = ::open(percorso.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  bool mio = info.st_uid == ::geteuid();
  return Aperto{fd, static_cast<std::size_t>(info.st_size), identitaDa(info), mio};
}

std::size_t leggiTratto(int fd, std::uint64_t da, std::size_t quanti, std::string& uscita) {
  uscita.resize(quanti);
  std::size_t letti = 0;
  while (letti < quanti) {
    auto n = ::pread(fd, uscita.data() + letti, quanti - letti, static_cast<off_t>(da + letti));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    letti += static_cast<std::size_t>(n);
  }
  uscita.resize(letti);
  return letti;
}

void chiudi(int fd) {
  if (fd >= 0) ::close(fd);
}

namespace {

// Reads from the descriptor's position to its end, refusing to grow past `limite`.
std::optional<std::string> leggiDa(int fd, std::size_t atteso, std::size_t limite) {
  // Straight into a string of the file's size: a large file is then copied once, not regrown.
  std::string contenuto(std::min(atteso, limite) + 1, '\0');
  std::size_t letti = 0;
  for (;;) {
    if (letti == contenuto.size()) {
      if (contenuto.size() > limite) return std::nullopt;  // grew past the bound while being read
      contenuto.resize(std::min(contenuto.size() * 2 + 4096, limite + 1));
    }
    auto n = ::read(fd, contenuto.data() + letti, contenuto.size() - letti);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    letti += static_cast<std::size_t>(n);
  }
  if (letti > limite) return std::nullopt;
  contenuto.resize(letti);
  return contenuto;
}

}  // namespace

std::optional<std::string> leggiFile(const std::string& percorso, std::size_t limite) {
  auto aperto = apriRegolare(percorso);
  if (!aperto) return std::nullopt;
  auto contenuto =
      aperto->dimensione > limite ? std::nullopt : leggiDa(aperto->fd, aperto->dimensione, limite);
  ::close(aperto->fd);
  return contenuto;
}

std::optional<std::string> leggiMio(const std::string& percorso, std::size_t limite) {
  auto aperto = apriRegolare(percorso);
  if (!aperto) return std::nullopt;
  auto contenuto = !aperto->mio || aperto->dimensione > limite
                       ? std::nullopt
                       : leggiDa(aperto->fd, aperto->dimensione, limite);
  ::close(aperto->fd);
  return contenuto;
}

std::optional<std::string> leggiFine(const std::string& percorso, std::size_t quanti) {
  auto aperto = apriRegolare(percorso);
  if (!aperto) return std::nullopt;
  auto inizio = aperto->dimensione > quanti ? aperto->dimensione - quanti : 0;
  std::optional<std::string> contenuto;
  if (::lseek(aperto->fd, static_cast<off_t>(inizio), SEEK_SET) >= 0)
    contenuto = leggiDa(aperto->fd, quanti, quanti);
  ::close(aperto->fd);
  return contenuto;
}

std::string cartellaDi(const std::string& percorso) {
  auto barra = percorso.rfind('/');
  if (barra == std::string::npos) return ".";
  if (barra == 0) return "/";
  return percorso.substr(0, barra);
}

namespace {

// Where a link points, read against its own folder; nothing when it is no link.
std::optional<std::string> bersaglio(const std::string& collegamento) {
  char buffer[PATH_MAX];
  auto n = ::readlink(collegamento.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  std::string puntato(buffer, static_cast<std::size_t>(n));
  return puntato.front() == '/' ? puntato : cartellaDi(collegamento) + "/" + puntato;
}

}  // namespace

std::string reale(const std::string& percorso) {
  auto pulito = pulisciPercorso(percorso);
  std::string base = pulito, resto;
  char buffer[PATH_MAX];
  for (int salti = 0;;) {
    if (::realpath(base.c_str(), buffer) != nullptr) {
      std::string risolto(buffer);
      return (risolto == "/" && !resto.empty()) ? resto : risolto + resto;
    }
    // A link to what does not exist yet: writing through it creates its target, so that is where it leads.
    if (auto puntato = bersaglio(base); puntato && ++salti <= 40) {
      base = pulisciPercorso(*puntato + resto);
      resto.clear();
      continue;
    }
    auto barra = base.rfind('/');
    if (barra == std::string::npos || base == "/") return pulito;
    resto = base.substr(barra) + resto;
    base = barra == 0 ? "/" : base.substr(0, barra);
  }
}

std::optional<Righe::Riga> Righe::prossima() {
  Riga riga;
  bool letto = false;
  for (;;) {
    if (inizio_ == fine_) {
      auto n = ::read(fd_, blocco_.data(), blocco_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return letto ? std::optional(std::move(riga)) : std::nullopt;
      inizio_ = 0;
      fine_ = static_cast<std::size_t>(n);
    }
    letto = true;
    std::string_view resto(blocco_.data() + inizio_, fine_ - inizio_);
    auto capo = resto.find('\n');
    auto pezzo = resto.substr(0, capo);
    if (!riga.troppoLunga && riga.testo.size() + pezzo.size() > massimo_) {
      riga.troppoLunga = true;
      std::string().swap(riga.testo);
    }
    if (!riga.troppoLunga) riga.testo.append(pezzo);
    inizio_ += pezzo.size() + (capo == std::string_view::npos ? 0 : 1);
    if (capo != std::string_view::npos) return riga;
  }
}

bool eCartella(const std::string& percorso) {
  struct stat info {};
  return ::stat(percorso.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int creaCartelle(const std::string& cartella, unsigned modo) {
  if (cartella.empty() || eCartella(cartella)) return 0;
  auto genitore = cartellaDi(cartella);
  if (genitore != cartella && genitore != "." && genitore != "/") {
    if (int errore = creaCartelle(genitore, modo); errore != 0) return errore;
  }
  if (::mkdir(cartella.c_str(), static_cast<mode_t>(modo)) != 0 && errno != EEXIST) return errno;
  return eCartella(cartella) ? 0 : ENOTDIR;
}

namespace {

bool scriviTutto(int fd, std::string_view dati) {
  while (!dati.empty()) {
    auto n = ::write(fd, dati.data(), dati.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    dati.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string nomeDi(const std::string& percorso) {
  auto barra = percorso.rfind('/');
  return barra == std::string::npos ? percorso : percorso.substr(barra + 1);
}

// Temporary files of `percorso` whose writer died (killed mid-write) are removed.
void pulisciTemporanei(const std::string& percorso) {
  auto cartella = cartellaDi(percorso);
  auto prefisso = "." + nomeDi(percorso) + ".tmp.";
  DIR* d = ::opendir(cartella.c_str());
  if (d == nullptr) return;
  while (auto* voce = ::readdir(d)) {
    std::string nome = voce->d_name;
    if (nome.rfind(prefisso, 0) != 0) continue;
    auto pid = std::atol(nome.c_str() + prefisso.size());
    if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      ::unlink((cartella + "/" + nome).c_str());
    }
  }
  ::closedir(d);
}

// A folder that cannot be opened or flushed leaves the rename to the file system's own schedule.
void sincronizzaCartella(const std::string& cartella) {
  int fd = ::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  Sistema::durevole(fd);
  ::close(fd);
}

}  // namespace

std::string temporaneoPer(const std::string& percorso) {
  static std::atomic<unsigned> contatore{0};
  return cartellaDi(percorso) + "/." + nomeDi(percorso) + ".tmp." + std::to_string(::getpid()) + "." +
         std::to_string(contatore++);
}

int scriviNuovo(const std::string& percorso, std::string_view contenuto, unsigned modo, bool durevole,
                std::optional<Proprietario> proprietario) {
  int fd = ::open(percorso.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(modo));
  if (fd < 0) return errno;
  bool scritto = scriviTutto(fd, contenuto);
  int errore = scritto ? 0 : (errno != 0 ? errno : EIO);
  // The owner before the mode: a change of owner may clear mode bits.
  if (errore == 0 && proprietario &&
      ::fchown(fd, static_cast<uid_t>(proprietario->utente), static_cast<gid_t>(proprietario->gruppo)) != 0)
    errore = errno;
  if (errore == 0 && ::fchmod(fd, static_cast<mode_t>(modo)) != 0)
    errore = errno;  // the umask must not narrow it
  if (errore == 0 && durevole && Sistema::durevole(fd) != 0)
    errore = errno;  // on disk before any rename can publish it
  if (::close(fd) != 0 && errore == 0) errore = errno;
  if (errore != 0) ::unlink(percorso.c_str());
  return errore;
}

int scriviAtomico(const std::string& percorso, std::string_view contenuto, unsigned modo, bool durevole) {
  return scriviAtomico(percorso, contenuto, modo, durevole, std::nullopt);
}

int scriviAtomico(const std::string& percorso, std::string_view contenuto, unsigned modo, bool durevole,
                  std::optional<Proprietario> proprietario) {
  pulisciTemporanei(percorso);
  auto temporaneo = temporaneoPer(percorso);
  int errore = scriviNuovo(temporaneo, contenuto, modo, durevole, proprietario);
  if (errore == 0 && ::rename(temporaneo.c_str(), percorso.c_str()) != 0) {
    errore = errno;
    ::unlink(temporaneo.c_str());
  }
  if (errore == 0 && durevole)
    sincronizzaCartella(cartellaDi(percorso));  // the rename itself survives a power cut
  return errore;
}

int scriviAtomicoDopo(const std::string& percorso, std::string_view contenuto, unsigned modo,
                      const std::function<void(const Identita&)>& prima) {
  pulisciTemporanei(percorso);
  auto temporaneo = temporaneoPer(percorso);
  int errore = scriviNuovo(temporaneo, contenuto, modo, false);
  if (errore == 0) {
    if (auto identita = identitaDi(temporaneo)) prima(*identita);
    if (::rename(temporaneo.c_str(), percorso.c_str()) != 0) {
      errore = errno;
      ::unlink(temporaneo.c_str());
    }
  }
  return errore;
}

Blocco::Blocco(const std::string& percorso, double attesa) {
  auto compagno = percorso + ".lock";
  // Non-blocking: something other than a plain file in its place must not hang the open.
  constexpr int kModo = O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
  fd_ = ::open(compagno.c_str(), kModo, 0600);
  if (fd_ < 0 && errno == ENOENT && creaCartelle(cartellaDi(percorso), kPrivata) == 0) {
    fd_ = ::open(compagno.c_str(), kModo, 0600);
  }
  // flock needs no write access: a companion this user may only read still locks.
  if (fd_ < 0 && errno == EACCES)
    fd_ = ::open(compagno.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  struct stat info {};
  if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())) {
    ::close(fd_);
    fd_ = -1;
    errno = EPERM;
  }
  if (fd_ < 0) {
    inutilizzabile_ = compagno + ": " + std::strerror(errno);
    return;
  }
  auto limite = std::chrono::steady_clock::now() + std::chrono::duration<double>(attesa);
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      preso_ = true;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    if (std::chrono::steady_clock::now() >= limite) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Blocco::~Blocco() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace tesmo
