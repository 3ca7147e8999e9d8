#include "base/sveglia.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace tesmo {

Sveglia::Sveglia() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

Sveglia::~Sveglia() {
  if (fd_ >= 0) ::close(fd_);
}

void Sveglia::sorveglia(const std::string& cartella, bool soloArrivi) {
  if (fd_ < 0 || cartelle_.count(cartella) != 0) return;
  // Entries that come and go; not writes, which readers of a lock file make too.
  std::uint32_t cambi = soloArrivi ? IN_MOVED_TO : IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM;
  if (::inotify_add_watch(fd_, cartella.c_str(), cambi | IN_ONLYDIR) >= 0) cartelle_.insert(cartella);
}

bool Sveglia::aspetta(double secondi) {
  if (secondi <= 0) return false;
  if (fd_ < 0 || cartelle_.empty()) {
    std::this_thread::sleep_for(std::chrono::duration<double>(secondi));
    return false;
  }
  pollfd attesa{fd_, POLLIN, 0};
  int esito = ::poll(&attesa, 1, static_cast<int>(std::ceil(secondi * 1000)));
  if (esito <= 0) return false;
  // Drained whole: one wake-up stands for every change so far.
  alignas(inotify_event) char blocco[4096];
  while (::read(fd_, blocco, sizeof blocco) > 0) {
  }
  return true;
}

}  // namespace tesmo
