// Linux: pidfd, /proc, inotify, close_range, MAP_POPULATE. Where /proc is hidden (a sandbox), the portable
// fallbacks answer.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/file.hpp"
#include "base/sistema.hpp"

namespace tesmo::Sistema {

int attesaFiglio(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int attendi(int lettura, int attesa, int ms) { return Posix::attendi(lettura, attesa, ms); }

int tubo(int estremi[2]) { return ::pipe2(estremi, O_CLOEXEC); }

void chiudiDa(int primo) {
  if (::close_range(static_cast<unsigned>(primo), ~0U, 0) != 0) Posix::chiudiDa(primo);
}

bool gruppoVivo(pid_t gruppo) {
  if (gruppo <= 1 || (::kill(-gruppo, 0) != 0 && errno != EPERM)) return false;
  // Members that have ended but are not reaped yet still receive the probe: look at their states.
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return Posix::gruppoVivo(gruppo);
  bool visto = false;
  bool vivo = false;
  while (auto* voce = ::readdir(proc)) {
    if (voce->d_name[0] < '1' || voce->d_name[0] > '9') continue;
    auto stat = leggiFile(std::string("/proc/") + voce->d_name + "/stat", 4096);
    if (!stat) continue;
    visto = true;
    auto chiusa = stat->rfind(')');  // the command name may hold anything, parentheses too
    if (chiusa == std::string::npos) continue;
    char stato = 0;
    long genitore = 0, suoGruppo = 0;
    if (std::sscanf(stat->c_str() + chiusa + 1, " %c %ld %ld", &stato, &genitore, &suoGruppo) != 3) continue;
    if (suoGruppo == gruppo && stato != 'Z' && stato != 'X') {
      vivo = true;
      break;
    }
  }
  ::closedir(proc);
  return vivo || (!visto && Posix::gruppoVivo(gruppo));
}

std::string eseguibile(const std::string& argomento0) {
  char buffer[PATH_MAX];
  if (::realpath("/proc/self/exe", buffer) != nullptr) return buffer;
  return Posix::eseguibile(argomento0);
}

std::int64_t modificato(const struct stat& info) { return Posix::modificato(info); }
std::int64_t cambiato(const struct stat& info) { return Posix::cambiato(info); }

int durevole(int fd) { return ::fsync(fd); }

void* mappaTutto(int fd, std::size_t lunghezza, off_t inizio) {
  return ::mmap(nullptr, lunghezza, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, inizio);
}

std::from_chars_result numero(const char* inizio, const char* fine, double& valore) {
  return std::from_chars(inizio, fine, valore);
}

int svegliaApri() { return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }

int svegliaGuarda(int fd, const std::string& cartella, bool soloArrivi) {
  // Entries that come and go; not writes, which readers of a lock file make too.
  std::uint32_t cambi = soloArrivi ? IN_MOVED_TO : IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM;
  return ::inotify_add_watch(fd, cartella.c_str(), cambi | IN_ONLYDIR);
}

void svegliaTogli(int, int) {}  // closing the descriptor ends them all

bool svegliaAttendi(int fd, int ms) {
  pollfd attesa{fd, POLLIN, 0};
  if (::poll(&attesa, 1, ms) <= 0) return false;
  // Drained whole: one wake-up stands for every change so far.
  alignas(inotify_event) char blocco[4096];
  while (::read(fd, blocco, sizeof blocco) > 0) {
  }
  return true;
}

int sentinellaApri() { return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }

// A quarter of the user's inotify watches (shared with editors and build tools), and never fewer than 4096.
std::size_t sentinellaQuota() {
  constexpr std::size_t kMinimo = 4096;
  // Read directly: a file of /proc says it is empty.
  int fd = ::open("/proc/sys/fs/inotify/max_user_watches", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kMinimo;
  char testo[32];
  auto letti = ::read(fd, testo, sizeof testo);
  ::close(fd);
  std::size_t limite = 0;
  if (letti <= 0 || std::from_chars(testo, testo + letti, limite).ec != std::errc()) return kMinimo;
  return limite / 4 > kMinimo ? limite / 4 : kMinimo;
}

bool sentinellaPerFile() { return false; }

int sentinellaGuarda(int fd, const std::string& percorso, bool) {
  constexpr std::uint32_t kCambi = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                   IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                   IN_DONT_FOLLOW;
  return ::inotify_add_watch(fd, percorso.c_str(), kCambi);
}

void sentinellaTogli(int fd, int id) { ::inotify_rm_watch(fd, id); }

void sentinellaLeggi(int fd, const std::function<void(const Cambio&)>& cambio) {
  alignas(inotify_event) char buffer[65536];
  for (;;) {
    auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n);) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
      i += sizeof(inotify_event) + e->len;
      Cambio c{.id = e->wd,
               .perso = (e->mask & IN_Q_OVERFLOW) != 0,
               .sparito = (e->mask & IN_IGNORED) != 0,
               .entrate = (e->mask & (IN_CREATE | IN_MOVED_TO)) != 0,
               .cartella = (e->mask & IN_ISDIR) != 0,
               .nome = e->len > 0 ? e->name : ""};
      cambio(c);
    }
  }
}

}  // namespace tesmo::Sistema
