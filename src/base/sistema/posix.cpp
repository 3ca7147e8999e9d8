// The portable fallbacks: POSIX.1-2008 calls only. Where the system gives nothing better, they poll, or
// err on the side that loses nothing (a group is alive while it answers the null signal, a tree of folders
// always counts as changed).
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<xlocale.h>)
#include <xlocale.h>  // locale_t and uselocale, where <locale.h> lacks them
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/sistema.hpp"

namespace tesmo::Posix {

int attesaFiglio(pid_t) { return -1; }

int attendi(int lettura, int attesa, int ms) {
  pollfd attese[2];
  nfds_t n = 0;
  if (lettura >= 0) attese[n++] = {lettura, POLLIN, 0};
  if (attesa >= 0) attese[n++] = {attesa, POLLIN, 0};
  if (::poll(attese, n, ms) <= 0) return 0;
  return (lettura >= 0 && attese[0].revents != 0 ? 1 : 0) |
         (attesa >= 0 && attese[n - 1].revents != 0 ? 2 : 0);
}

int tubo(int estremi[2]) {
  if (::pipe(estremi) != 0) return -1;
  for (int i = 0; i < 2; ++i) ::fcntl(estremi[i], F_SETFD, FD_CLOEXEC);
  return 0;
}

void chiudiDa(int primo) {
  for (int fd = primo; fd < 65536; ++fd) ::close(fd);
}

bool gruppoVivo(pid_t gruppo) {
  if (gruppo <= 1 || (::kill(-gruppo, 0) != 0 && errno != EPERM)) return false;
  // A member that has ended but is not reaped still answers the probe, and no portable call lists a
  // group's members: only a leader that is our own child can be seen to be a zombie, and then the group
  // is alive only if the probe reaches someone else, which it cannot tell. Alive, then: a hold lasts
  // longer, a live one is never dropped.
  return true;
}

namespace {

std::string reale(const std::string& percorso) {
  char buffer[PATH_MAX];
  return ::realpath(percorso.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

bool eseguibileRegolare(const std::string& percorso) {
  struct stat info {};
  return ::stat(percorso.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(percorso.c_str(), X_OK) == 0;
}

}  // namespace

std::string eseguibile(const std::string& argomento0) {
  if (argomento0.empty()) return "";
  // With a slash it was run by its path (relative to the folder the program started in, which is still
  // the current one: nothing changes folder before this is asked); without, the shell found it on PATH.
  if (argomento0.find('/') != std::string::npos)
    return eseguibileRegolare(argomento0) ? reale(argomento0) : "";
  const char* path = std::getenv("PATH");
  std::string cartelle = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t inizio = 0;;) {
    auto fine = cartelle.find(':', inizio);
    auto cartella = cartelle.substr(inizio, fine == std::string::npos ? std::string::npos : fine - inizio);
    auto candidato = (cartella.empty() ? std::string(".") : cartella) + "/" + argomento0;
    if (eseguibileRegolare(candidato)) return reale(candidato);
    if (fine == std::string::npos) return "";
    inizio = fine + 1;
  }
}

namespace {

std::int64_t ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// POSIX.1-2008 names the times st_mtim and st_ctim; older systems kept st_mtimespec and st_ctimespec.
// Whichever the struct has is taken.
template <typename S>
auto tempi(const S& s, int) -> decltype(s.st_mtim, std::pair<std::int64_t, std::int64_t>()) {
  return {ns(s.st_mtim), ns(s.st_ctim)};
}
template <typename S>
auto tempi(const S& s, long) -> decltype(s.st_mtimespec, std::pair<std::int64_t, std::int64_t>()) {
  return {ns(s.st_mtimespec), ns(s.st_ctimespec)};
}

}  // namespace

std::int64_t modificato(const struct stat& info) { return tempi(info, 0).first; }

std::int64_t cambiato(const struct stat& info) { return tempi(info, 0).second; }

int durevole(int fd) { return ::fsync(fd); }

void* mappaTutto(int fd, std::size_t lunghezza, off_t inizio) {
  return ::mmap(nullptr, lunghezza, PROT_READ, MAP_PRIVATE, fd, inizio);
}

std::from_chars_result numero(const char* inizio, const char* fine, double& valore) {
  // from_chars's grammar: an optional "-", then digits, a point, an exponent, or inf / nan; strtod also
  // takes spaces, "+" and hexadecimal, which are refused here.
  bool negativo = inizio < fine && *inizio == '-';
  auto cifra = negativo ? inizio + 1 : inizio;
  if (cifra == fine || std::strchr("0123456789.iInN", *cifra) == nullptr)
    return {inizio, std::errc::invalid_argument};
  if (cifra + 1 < fine && cifra[0] == '0' && (cifra[1] == 'x' || cifra[1] == 'X')) {
    valore = negativo ? -0.0 : 0.0;  // from_chars reads the "0" and stops at the "x"
    return {cifra + 1, std::errc()};
  }
  std::string testo(inizio, fine);
  static locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  locale_t prima = c != nullptr ? ::uselocale(c) : nullptr;
  char* dopo = nullptr;
  errno = 0;
  double letto = std::strtod(testo.c_str(), &dopo);
  int errore = errno;
  if (prima != nullptr) ::uselocale(prima);
  if (dopo == testo.c_str()) return {inizio, std::errc::invalid_argument};
  const char* finito = inizio + (dopo - testo.c_str());
  if (errore == ERANGE) return {finito, std::errc::result_out_of_range};
  valore = letto;
  return {finito, std::errc()};
}

int svegliaApri() { return -1; }
int svegliaGuarda(int, const std::string&, bool) { return -1; }
void svegliaTogli(int, int) {}
bool svegliaAttendi(int, int) { return false; }

int sentinellaApri() { return -1; }
std::size_t sentinellaQuota() { return 4096; }
bool sentinellaPerFile() { return false; }
int sentinellaGuarda(int, const std::string&, bool) {
  errno = ENOSYS;
  return -1;
}
void sentinellaTogli(int, int) {}
void sentinellaLeggi(int, const std::function<void(const Cambio&)>&) {}

}  // namespace tesmo::Posix
