// Waking on changes in a few folders: a wait that ends as soon as an entry in one of them is created,
// removed, renamed or written, or at its time limit. Where notifications cannot be had the folders are looked
// at every few milliseconds; it may wake for a change that does not concern the caller, so every caller
// looks again.
#pragma once

#include <map>
#include <string>

#include "base/file.hpp"

namespace tesmo {

class Sveglia {
 public:
  // `sondando`: the folders are looked at even where notifications could be had, as the portable build
  // does everywhere (so that both ways can be held against each other).
  explicit Sveglia(bool sondando = false);
  ~Sveglia();
  Sveglia(const Sveglia&) = delete;
  Sveglia& operator=(const Sveglia&) = delete;

  // Watches the folder (not its subfolders) from now on; a folder watched already, or missing, is left.
  // `soloArrivi`: only files renamed into it count (how a finished file is put in place).
  void sorveglia(const std::string& cartella, bool soloArrivi = false);
  // Waits at most `secondi`; true when something changed in a watched folder meanwhile.
  bool aspetta(double secondi);

 private:
  // Whether a folder looked at without notifications changed since it was last looked at.
  bool cambiata();

  int fd_ = -1;
  std::map<std::string, int> cartelle_;    // folder -> its watch (-1: looked at instead)
  std::map<std::string, Identita> viste_;  // without notifications: each folder as last seen
};

}  // namespace tesmo
