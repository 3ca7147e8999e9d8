// Waking on changes in a few folders: a wait that ends as soon as an entry in one of them is created,
// removed, renamed or written, or at its time limit. Where notifications cannot be had it is a plain sleep,
// so every caller also looks again at the limit.
#pragma once

#include <set>
#include <string>

namespace tesmo {

class Sveglia {
 public:
  Sveglia();
  ~Sveglia();
  Sveglia(const Sveglia&) = delete;
  Sveglia& operator=(const Sveglia&) = delete;

  // Watches the folder (not its subfolders) from now on; a folder watched already, or missing, is left.
  // `soloArrivi`: only files renamed into it count (how a finished file is put in place).
  void sorveglia(const std::string& cartella, bool soloArrivi = false);
  // Waits at most `secondi`; true when something changed in a watched folder meanwhile.
  bool aspetta(double secondi);

 private:
  int fd_ = -1;
  std::set<std::string> cartelle_;
};

}  // namespace tesmo
