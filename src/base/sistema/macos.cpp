// macOS: kqueue (EVFILT_PROC for a child's end, EVFILT_VNODE on O_EVTONLY descriptors for changes), the
// process table through sysctl, _NSGetExecutablePath, F_FULLFSYNC.
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <signal.h>
#include <sys/event.h>
#include <sys/proc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "base/sistema.hpp"

namespace tesmo::Sistema {

namespace {

int nuovaCoda() {
  int kq = ::kqueue();
  if (kq >= 0) ::fcntl(kq, F_SETFD, FD_CLOEXEC);
  return kq;
}

// A descriptor for change notifications only: it does not keep the volume from being unmounted.
int perNotifiche(const std::string& percorso, bool cartella) {
  return ::open(percorso.c_str(), O_EVTONLY | O_CLOEXEC | O_NOFOLLOW | (cartella ? O_DIRECTORY : 0));
}

}  // namespace

int attesaFiglio(pid_t pid) {
  int kq = nuovaCoda();
  if (kq < 0) return -1;
  struct kevent fine {};
  EV_SET(&fine, static_cast<uintptr_t>(pid), EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  // A child that has already ended cannot be watched (ESRCH): asking it says so at once.
  if (::kevent(kq, &fine, 1, nullptr, 0, nullptr) != 0) {
    ::close(kq);
    return -1;
  }
  return kq;
}

// A kqueue is never handed to poll(): nested in another, macOS reports it readable at once, events or not.
// The wait is kevent's own, with the pipe added to the queue.
int attendi(int lettura, int attesa, int ms) {
  if (attesa < 0) return Posix::attendi(lettura, attesa, ms);
  if (lettura >= 0) {
    struct kevent leggi {};
    // Once: a pipe left at its end must not wake later waits that no longer ask for it.
    EV_SET(&leggi, static_cast<uintptr_t>(lettura), EVFILT_READ, EV_ADD | EV_ONESHOT, 0, 0, nullptr);
    ::kevent(attesa, &leggi, 1, nullptr, 0, nullptr);
  }
  timespec limite{ms / 1000, static_cast<long>(ms % 1000) * 1'000'000};
  struct kevent visti[2];
  int n = ::kevent(attesa, nullptr, 0, visti, 2, ms < 0 ? nullptr : &limite);
  int pronti = 0;
  for (int i = 0; i < n; ++i) {
    if (visti[i].filter == EVFILT_READ && static_cast<int>(visti[i].ident) == lettura) pronti |= 1;
    if (visti[i].filter == EVFILT_PROC) pronti |= 2;
  }
  return pronti;
}

int tubo(int estremi[2]) { return Posix::tubo(estremi); }

void chiudiDa(int primo) { Posix::chiudiDa(primo); }

bool gruppoVivo(pid_t gruppo) {
  if (gruppo <= 1 || (::kill(-gruppo, 0) != 0 && errno != EPERM)) return false;
  // Members that have ended but are not reaped yet still receive the probe: look at their states.
  int domanda[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PGRP, static_cast<int>(gruppo)};
  std::size_t misura = 0;
  if (::sysctl(domanda, 4, nullptr, &misura, nullptr, 0) != 0) return Posix::gruppoVivo(gruppo);
  std::vector<kinfo_proc> processi(misura / sizeof(kinfo_proc) + 8);  // room for a few more meanwhile
  misura = processi.size() * sizeof(kinfo_proc);
  if (::sysctl(domanda, 4, processi.data(), &misura, nullptr, 0) != 0) return Posix::gruppoVivo(gruppo);
  processi.resize(misura / sizeof(kinfo_proc));
  for (const auto& p : processi) {
    if (p.kp_proc.p_stat != SZOMB) return true;
  }
  return false;
}

std::string eseguibile(const std::string& argomento0) {
  char immagine[PATH_MAX];
  std::uint32_t misura = sizeof immagine;
  char buffer[PATH_MAX];
  if (::_NSGetExecutablePath(immagine, &misura) == 0 && ::realpath(immagine, buffer) != nullptr)
    return buffer;
  return Posix::eseguibile(argomento0);
}

std::int64_t modificato(const struct stat& info) { return Posix::modificato(info); }

std::int64_t cambiato(const struct stat& info) { return Posix::cambiato(info); }

// fsync only hands the data to the drive, which may keep it in its cache; F_FULLFSYNC asks the drive to
// write it. File systems that do not support it get fsync.
int durevole(int fd) { return ::fcntl(fd, F_FULLFSYNC) == 0 ? 0 : ::fsync(fd); }

void* mappaTutto(int fd, std::size_t lunghezza, off_t inizio) {
  return Posix::mappaTutto(fd, lunghezza, inizio);
}

// libc++ has no from_chars for double before macOS 26.
std::from_chars_result numero(const char* inizio, const char* fine, double& valore) {
  return Posix::numero(inizio, fine, valore);
}

int svegliaApri() { return nuovaCoda(); }

int svegliaGuarda(int fd, const std::string& cartella, bool) {
  // A folder's descriptor tells that its entries changed, not which: `soloArrivi` cannot be told apart.
  int d = perNotifiche(cartella, true);
  if (d < 0) return -1;
  struct kevent voce {};
  EV_SET(&voce, static_cast<uintptr_t>(d), EVFILT_VNODE, EV_ADD | EV_CLEAR,
         NOTE_WRITE | NOTE_DELETE | NOTE_RENAME, 0, nullptr);
  if (::kevent(fd, &voce, 1, nullptr, 0, nullptr) != 0) {
    ::close(d);
    return -1;
  }
  return d;
}

void svegliaTogli(int, int id) { ::close(id); }

bool svegliaAttendi(int fd, int ms) {
  struct kevent visti[64];
  timespec limite{ms / 1000, static_cast<long>(ms % 1000) * 1'000'000};
  if (::kevent(fd, nullptr, 0, visti, 64, &limite) <= 0) return false;
  timespec subito{};
  while (::kevent(fd, nullptr, 0, visti, 64, &subito) > 0) {
  }
  return true;
}

int sentinellaApri() {
  // Every watched folder and file holds a descriptor: the open-file limit is the watches' budget, so it
  // is raised to what the system allows.
  rlimit limite{};
  if (::getrlimit(RLIMIT_NOFILE, &limite) == 0) {
    rlim_t massimo = limite.rlim_max < OPEN_MAX ? limite.rlim_max : OPEN_MAX;
    if (limite.rlim_cur < massimo) {
      limite.rlim_cur = massimo;
      ::setrlimit(RLIMIT_NOFILE, &limite);
    }
  }
  return nuovaCoda();
}

// Each watch holds a descriptor; the open-file limit, raised when the sentinel opens, is what binds.
std::size_t sentinellaQuota() { return 4096; }

bool sentinellaPerFile() { return true; }

int sentinellaGuarda(int fd, const std::string& percorso, bool cartella) {
  int d = perNotifiche(percorso, cartella);
  if (d < 0) return -1;
  struct kevent voce {};
  EV_SET(&voce, static_cast<uintptr_t>(d), EVFILT_VNODE, EV_ADD | EV_CLEAR,
         NOTE_WRITE | NOTE_EXTEND | NOTE_ATTRIB | NOTE_LINK | NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE, 0,
         reinterpret_cast<void*>(static_cast<std::intptr_t>(cartella ? 1 : 0)));
  if (::kevent(fd, &voce, 1, nullptr, 0, nullptr) != 0) {
    int errore = errno;
    ::close(d);
    errno = errore;
    return -1;
  }
  return d;
}

void sentinellaTogli(int, int id) { ::close(id); }

void sentinellaLeggi(int fd, const std::function<void(const Cambio&)>& cambio) {
  struct kevent visti[256];
  timespec subito{};
  for (;;) {
    int n = ::kevent(fd, nullptr, 0, visti, 256, &subito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) {
      const auto& e = visti[i];
      int id = static_cast<int>(e.ident);
      bool cartella = reinterpret_cast<std::intptr_t>(e.udata) == 1;
      bool sparito = (e.fflags & (NOTE_DELETE | NOTE_REVOKE | NOTE_RENAME)) != 0;
      // Gone, or moved where its path no longer names it: the watch ends here, as the kernel's would.
      if (sparito) ::close(id);
      cambio({.id = id,
              .sparito = sparito,
              .entrate = cartella && (e.fflags & (NOTE_WRITE | NOTE_LINK)) != 0,
              .cartella = cartella});
    }
  }
}

}  // namespace tesmo::Sistema
