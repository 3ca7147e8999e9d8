// File-change notifications for whole folder trees, so that a folder where nothing changed need not be
// asked about again. Over-reporting is harmless; missing a change is not: any doubt (a folder that could
// not be watched in full, notifications lost) counts as a change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tesmo {

class Sentinella {
 public:
  // How many folders all the sentinels sharing it may still watch: the system's watches are shared with
  // every other program of the user (editors, build tools), so an observer takes only its share.
  struct Budget {
    std::size_t restanti = quotaDiSistema();
  };
  // The observer's share when not told: a quarter of the watches the system grants the user, and never
  // fewer than 4096.
  static std::size_t quotaDiSistema();

  explicit Sentinella(std::shared_ptr<Budget> budget = nullptr);
  ~Sentinella();
  Sentinella(const Sentinella&) = delete;
  Sentinella& operator=(const Sentinella&) = delete;

  // Watches these folders' trees (every folder below them but .git) from now on, and no others.
  void sorveglia(const std::vector<std::string>& cartelle);
  // Takes in the notifications that arrived.
  void leggi();
  // Whether nothing changed in the tree of `cartella` since calma(cartella), as far as leggi() knows.
  bool ferma(const std::string& cartella) const;
  // From now on changes in the tree of `cartella` count again.
  void calma(const std::string& cartella);

 private:
  void aggiungi(const std::string& radice, const std::string& cartella);
  // Watches one folder or file of the tree of `radice`; false once the budget ran out (the tree then
  // counts as never still, and is left).
  bool guarda(const std::string& radice, const std::string& percorso, bool cartella);
  // Stops watching the tree of `radice`, giving its folders' watches back.
  void lascia(const std::string& radice);
  void togli(int wd);
  void tuttoMosso();

  int fd_ = -1;
  bool perFile_ = false;  // files need watches of their own, beside their folders'
  std::shared_ptr<Budget> budget_;
  struct Voce {
    std::string percorso;
    std::uint64_t inode = 0;       // of the file watched, to tell it from one made again under its name
    std::set<std::string> radici;  // a folder may lie in more than one watched tree
  };
  void dimentica(std::map<int, Voce>::iterator voce);
  std::map<int, Voce> voci_;             // watch -> folder (or file); -1: the trees not watched whole
  std::map<std::string, int> percorsi_;  // folder (or file) -> watch
  std::map<std::string, bool> mosse_;    // watched tree -> changed since calma
};

}  // namespace tesmo
