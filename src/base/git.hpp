// The only way the core runs git, and where the current directory sits in a project.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/sentinella.hpp"

namespace tesmo {

struct EsitoGit {
  bool ok = false;
  std::string out{};
  bool timedOut = false;
  bool operator==(const EsitoGit&) const = default;
};

namespace Git {

// Runs /usr/bin/git -C `cartella` `argomenti`, killed with SIGKILL after `timeout` seconds.
// Its environment carries GIT_OPTIONAL_LOCKS=0 and TESMO_IO=1, then `env`. With `conStderr` git's
// errors join the output, else they are discarded; with `trim` the output loses surrounding blanks.
EsitoGit run(const std::string& cartella, const std::vector<std::string>& argomenti, double timeout,
             bool conStderr = true, bool trim = true, const std::map<std::string, std::string>& env = {});

// The executable that run() starts; tests may point it elsewhere.
std::string& eseguibile();

// Answers kept for questions an observer asks again. While one is in use, run() answers a read-only
// question (status, log, rev-parse, for-each-ref) asked again in the same pass with its first answer, and a
// question about commits (the files a branch changed since the trunk, a merge-tree of two branches) with the
// answer it got for the very same commits in any pass: branch names are turned into the commits they point at
// when the pass starts, and a commit's diff never changes. In a watched folder the read-only answers also
// last across passes, for as long as no file of its tree changed and its HEAD, branch tip and index stay
// the same; each folder is asked afresh every few passes anyway, one folder at a time.
class Memoria {
 public:
  // Starts a pass over `progetto`: forgets the pass's answers and reads where every branch points.
  void inizia(const std::string& progetto);
  // The folders (worktrees) whose answers may last across passes; the others' are forgotten.
  void sorveglia(const std::vector<std::string>& cartelle);
  // Bounds the folders watched, with whoever else holds the same budget; a tree beyond it is asked every
  // pass. Takes effect before the first sorveglia.
  void limita(std::shared_ptr<Sentinella::Budget> budget) { budget_ = std::move(budget); }
  // How many git processes it spared so far.
  std::size_t risparmiate() const { return risparmiate_; }

  // Makes `memoria` the one run() uses until this object ends.
  class Uso {
   public:
    explicit Uso(Memoria& memoria);
    ~Uso();
    Uso(const Uso&) = delete;
    Uso& operator=(const Uso&) = delete;
  };

  // How long an answer lasts.
  enum class Durata { giro, cartella, commit };
  // The key of a question it may answer, or nothing.
  std::optional<std::string> chiave(const std::string& cartella, const std::vector<std::string>& argomenti,
                                    bool conStderr, bool trim, Durata& durata) const;
  std::optional<EsitoGit> cerca(const std::string& chiave, const std::string& cartella, Durata durata);
  void ricorda(const std::string& chiave, const std::string& cartella, const EsitoGit& esito, Durata durata);

 private:
  std::optional<std::string> commit(const std::string& ramo) const;
  // What the folder's answers depend on beyond its files: HEAD, the commit it names, the index.
  std::string impronta(const std::string& cartella) const;
  struct Cartella {
    std::string impronta;
    std::map<std::string, EsitoGit> risposte;
    std::size_t giro = 0;  // the pass its answers were first asked in
  };
  std::map<std::string, std::string> rami_;   // branch name -> commit, as the pass started
  std::map<std::string, EsitoGit> giro_;      // this pass's answers
  std::map<std::string, EsitoGit> commit_;    // answers about commits, kept across passes
  std::map<std::string, Cartella> cartelle_;  // watched folders' answers, kept while nothing moved
  std::unique_ptr<Sentinella> sentinella_;
  std::shared_ptr<Sentinella::Budget> budget_;
  std::size_t giri_ = 0;
  std::size_t risparmiate_ = 0;
};

}  // namespace Git

struct Posizione {
  std::string progetto{};  // the main working tree's path: the project key
  std::string ramo{};      // the branch, "HEAD" when detached
  bool operator==(const Posizione&) const = default;
};

// Project and branch of the process's current directory, or nothing outside a git working tree.
std::optional<Posizione> doveSono();
std::optional<Posizione> doveSono(const std::string& cartella);

// The project key of a path given by the user (its main working tree), or nothing outside git.
std::optional<std::string> chiaveDi(const std::string& percorso);

// The first "worktree " path of `git worktree list --porcelain` output.
std::optional<std::string> primoWorktree(const std::string& uscita);

// Prints the object as compact JSON and a line feed on standard output.
void scrivi(const nlohmann::json& oggetto);

// The process's current directory ("" when it cannot be read).
std::string cartellaCorrente();

// Seconds since 1970.
double adesso();

}  // namespace tesmo
