#include "base/sentinella.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/sistema.hpp"

namespace tesmo {

namespace {

bool eCartellaVera(const std::string& percorso) {
  struct stat info {};
  return ::lstat(percorso.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool eFileVero(const std::string& percorso) {
  struct stat info {};
  return ::lstat(percorso.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::size_t Sentinella::quotaDiSistema() { return Sistema::sentinellaQuota(); }

Sentinella::Sentinella(std::shared_ptr<Budget> budget)
    : fd_(Sistema::sentinellaApri()), perFile_(Sistema::sentinellaPerFile()), budget_(std::move(budget)) {}

Sentinella::~Sentinella() {
  for (const auto& [wd, voce] : voci_) {
    if (wd < 0) continue;
    if (budget_) budget_->restanti += 1;
    Sistema::sentinellaTogli(fd_, wd);
  }
  if (fd_ >= 0) ::close(fd_);
}

bool Sentinella::guarda(const std::string& radice, const std::string& percorso, bool cartella) {
  // A path watched already, if it is still the same file: one removed and made again under the same name
  // (its old watch not yet reported gone) needs a watch of its own.
  struct stat info {};
  auto inode = ::lstat(percorso.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
  if (auto gia = percorsi_.find(percorso); gia != percorsi_.end() && voci_[gia->second].inode == inode) {
    voci_[gia->second].radici.insert(radice);
    return true;
  }
  if (budget_ && budget_->restanti == 0) {
    // Past the budget the whole tree goes back to being asked of git every pass.
    lascia(radice);
    mosse_[radice] = true;
    voci_[-1].radici.insert(radice);
    return false;
  }
  int wd = fd_ < 0 ? -1 : Sistema::sentinellaGuarda(fd_, percorso, cartella);
  if (wd < 0) {
    // Gone meanwhile, or out of watches: either way the tree is not known to be still.
    mosse_[radice] = true;
    if (fd_ < 0 || (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)) voci_[-1].radici.insert(radice);
    return true;
  }
  if (budget_ && voci_.count(wd) == 0) budget_->restanti -= 1;
  voci_[wd].percorso = percorso;
  voci_[wd].inode = inode;
  voci_[wd].radici.insert(radice);
  percorsi_[percorso] = wd;
  return true;
}

void Sentinella::aggiungi(const std::string& radice, const std::string& cartella) {
  // Breadth first with a list, not recursion: a deep tree must not exhaust the stack.
  std::vector<std::string> daFare{cartella};
  while (!daFare.empty()) {
    auto qui = std::move(daFare.back());
    daFare.pop_back();
    if (!guarda(radice, qui, true)) return;
    if (percorsi_.count(qui) == 0) continue;
    DIR* d = ::opendir(qui.c_str());
    if (d == nullptr) continue;
    while (auto* e = ::readdir(d)) {
      std::string nome = e->d_name;
      if (nome == "." || nome == ".." || nome == ".git") continue;
      auto percorso = qui + "/" + nome;
      if (e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && eCartellaVera(percorso))) {
        if (percorsi_.count(percorso) == 0 || voci_[percorsi_[percorso]].radici.count(radice) == 0)
          daFare.push_back(percorso);
      } else if (perFile_ && (e->d_type == DT_REG || (e->d_type == DT_UNKNOWN && eFileVero(percorso)))) {
        if (!guarda(radice, percorso, false)) {
          ::closedir(d);
          return;
        }
      }
    }
    ::closedir(d);
  }
}

void Sentinella::togli(int wd) {
  if (wd < 0) return;
  Sistema::sentinellaTogli(fd_, wd);
  if (budget_) budget_->restanti += 1;
}

void Sentinella::dimentica(std::map<int, Voce>::iterator voce) {
  // The path may be watched anew meanwhile, by another watch.
  auto percorso = percorsi_.find(voce->second.percorso);
  if (percorso != percorsi_.end() && percorso->second == voce->first) percorsi_.erase(percorso);
  voci_.erase(voce);
}

void Sentinella::lascia(const std::string& radice) {
  for (auto it = voci_.begin(); it != voci_.end();) {
    it->second.radici.erase(radice);
    if (it->second.radici.empty() && it->first >= 0) {
      togli(it->first);
      auto via = it++;
      dimentica(via);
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
      auto via = it++;
      dimentica(via);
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
  Sistema::sentinellaLeggi(fd_, [this](const Cambio& c) {
    if (c.perso) return tuttoMosso();
    auto voce = voci_.find(c.id);
    if (voce == voci_.end()) return;
    for (const auto& r : voce->second.radici) mosse_[r] = true;
    if (c.sparito) {
      if (budget_) budget_->restanti += 1;  // the folder went, and its watch with it
      dimentica(voce);
      return;
    }
    if (!c.entrate || c.nome == ".git") return;
    auto radici = voce->second.radici;  // aggiungi may change the map under the reference
    if (c.nome.empty()) {
      // The system did not say which entries came: the folder is looked at again, and what is new watched.
      auto cartella = voce->second.percorso;
      for (const auto& r : radici) aggiungi(r, cartella);
    } else if (c.cartella) {
      auto cartella = voce->second.percorso + "/" + c.nome;
      for (const auto& r : radici) aggiungi(r, cartella);
    }
  });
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
