#include "base/sentinella.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace tesmo {

namespace {

constexpr std::uint32_t kCambi = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                 IN_DONT_FOLLOW;

bool eCartellaVera(const std::string& percorso) {
  struct stat info {};
  return ::lstat(percorso.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::size_t Sentinella::quotaDiSistema() {
  constexpr std::size_t kMinimo = 4096;
  // Read directly: a file of /proc says it is empty.
  int fd = ::open("/proc/sys/fs/inotify/max_user_watches", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kMinimo;
  char testo[32];
  auto letti = ::read(fd, testo, sizeof testo);
  ::close(fd);
  std::size_t limite = 0;
  if (letti <= 0 || std::from_chars(testo, testo + letti, limite).ec != std::errc()) return kMinimo;
  return std::max(kMinimo, limite / 4);
}

Sentinella::Sentinella(std::shared_ptr<Budget> budget)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), budget_(std::move(budget)) {}

Sentinella::~Sentinella() {
  if (budget_) {
    for (const auto& [wd, voce] : voci_) budget_->restanti += wd >= 0 ? 1 : 0;
  }
  if (fd_ >= 0) ::close(fd_);
}

void Sentinella::aggiungi(const std::string& radice, const std::string& cartella) {
  // Breadth first with a list, not recursion: a deep tree must not exhaust the stack.
  std::vector<std::string> daFare{cartella};
  while (!daFare.empty()) {
    auto qui = std::move(daFare.back());
    daFare.pop_back();
    if (budget_ && budget_->restanti == 0) {
      // Past the budget the whole tree goes back to being asked of git every pass.
      lascia(radice);
      mosse_[radice] = true;
      voci_[-1].radici.insert(radice);
      return;
    }
    int wd = fd_ < 0 ? -1 : ::inotify_add_watch(fd_, qui.c_str(), kCambi);
    if (wd < 0) {
      // Gone meanwhile, or out of watches: either way the tree is not known to be still.
      mosse_[radice] = true;
      if (errno != ENOENT && errno != ENOTDIR) voci_[-1].radici.insert(radice);
      continue;
    }
    if (budget_ && voci_.count(wd) == 0) budget_->restanti -= 1;
    voci_[wd].cartella = qui;
    voci_[wd].radici.insert(radice);
    DIR* d = ::opendir(qui.c_str());
    if (d == nullptr) continue;
    while (auto* e = ::readdir(d)) {
      std::string nome = e->d_name;
      if (nome == "." || nome == ".." || nome == ".git") continue;
      auto percorso = qui + "/" + nome;
      if (e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && eCartellaVera(percorso)))
        daFare.push_back(percorso);
    }
    ::closedir(d);
  }
}

void Sentinella::togli(int wd) {
  if (wd < 0) return;
  ::inotify_rm_watch(fd_, wd);
  if (budget_) budget_->restanti += 1;
}

void Sentinella::lascia(const std::string& radice) {
  for (auto it = voci_.begin(); it != voci_.end();) {
    it->second.radici.erase(radice);
    if (it->second.radici.empty() && it->first >= 0) {
      togli(it->first);
      it = voci_.erase(it);
    } else {
      ++it;
    }
  }
}

void Sentinella::sorveglia(const std::vector<std::string>& cartelle) {
  std::set<std::string> volute(cartelle.begin(), cartelle.end());
  for (auto it = voci_.begin(); it != voci_.end();) {
    for (auto r = it->second.radici.begin(); r != it->second.radici.end();) {
      r = volute.count(*r) ? std::next(r) : it->second.radici.erase(r);
    }
    if (it->second.radici.empty()) {
      togli(it->first);
      it = voci_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = mosse_.begin(); it != mosse_.end();)
    it = volute.count(it->first) ? std::next(it) : mosse_.erase(it);
  for (const auto& c : volute) {
    if (mosse_.count(c) == 0) {
      mosse_[c] = true;
      aggiungi(c, c);
    }
  }
}

void Sentinella::tuttoMosso() {
  for (auto& [radice, mossa] : mosse_) mossa = true;
}

void Sentinella::leggi() {
  if (fd_ < 0) return tuttoMosso();
  alignas(inotify_event) char buffer[65536];
  for (;;) {
    auto n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n);) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
      i += sizeof(inotify_event) + e->len;
      if (e->mask & IN_Q_OVERFLOW) {
        tuttoMosso();
        continue;
      }
      auto voce = voci_.find(e->wd);
      if (voce == voci_.end()) continue;
      for (const auto& r : voce->second.radici) mosse_[r] = true;
      if (e->mask & IN_IGNORED) {
        if (budget_) budget_->restanti += 1;  // the folder went, and its watch with it
        voci_.erase(voce);
        continue;
      }
      std::string nome = e->len > 0 ? e->name : "";
      if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO)) && nome != ".git") {
        auto cartella = voce->second.cartella + "/" + nome;
        auto radici = voce->second.radici;  // aggiungi may change the map under the reference
        for (const auto& r : radici) aggiungi(r, cartella);
      }
    }
  }
}

bool Sentinella::ferma(const std::string& cartella) const {
  auto it = mosse_.find(cartella);
  if (it == mosse_.end() || it->second) return false;
  auto incompleti = voci_.find(-1);  // trees that could not be watched whole never count as still
  return incompleti == voci_.end() || incompleti->second.radici.count(cartella) == 0;
}

void Sentinella::calma(const std::string& cartella) {
  if (auto it = mosse_.find(cartella); it != mosse_.end()) it->second = false;
}

}  // namespace tesmo
