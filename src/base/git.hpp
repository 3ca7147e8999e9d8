// The only way the core runs git, and where the current directory sits in a project.
#pragma once

#include <limits>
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

// How long a runner that keeps answers (Memoria) may keep this one; a plain runner asks git every time.
enum class Durata {
  nessuna,   // never kept
  giro,      // for the pass it was asked in
  cartella,  // a read-only question about a watched worktree: while nothing in it moves; else as giro
  commit,    // about the commits the branches named in the arguments point at: for good
};

struct Richiesta {
  std::string cartella{};  // git -C
  std::vector<std::string> argomenti{};
  double limite = 5;                              // seconds, then SIGKILL
  bool conErrori = true;                          // git's errors join the output, else they are discarded
  bool rifila = true;                             // the output loses surrounding blanks
  std::map<std::string, std::string> ambiente{};  // set over GIT_OPTIONAL_LOCKS=0 and TESMO_IO=1
  Durata durata = Durata::nessuna;
  // The output's last bytes kept, at most: for answers that come from outside and could be any size.
  std::size_t massimo = std::numeric_limits<std::size_t>::max();
  // In a process group of its own, killed whole when git ends or runs out of time: for git that starts a
  // transport (ssh, a remote helper) which must not outlive it.
  bool gruppo = false;
  // Nothing the repository's configuration names runs and nothing it redirects is followed: no hook, no
  // file monitor, no replacement objects. Agents write that configuration, and the observer, the queue and
  // people run git in the same repositories: only a question about the hooks' own setting turns it off.
  bool blindata = true;
  // A fetch or push: in a group of its own (as `gruppo`), never a prompt, no transport that runs a command
  // (ext::, or any a user alone may ask for) and git's own programs for the other end, whatever the
  // configuration says.
  bool rete = false;
};

// Who answers git questions: git itself, or answers kept in front of it.
class Esecutore {
 public:
  virtual ~Esecutore() = default;
  virtual EsitoGit run(const Richiesta& richiesta) = 0;
};

// Runs `eseguibile` -C cartella argomenti every time, its environment the caller's with the request's over
// it.
class Diretto final : public Esecutore {
 public:
  explicit Diretto(std::string eseguibile = "/usr/bin/git") : eseguibile_(std::move(eseguibile)) {}
  EsitoGit run(const Richiesta& richiesta) override;

 private:
  std::string eseguibile_;
};

// A branch as git lists it.
struct Ramo {
  std::string nome{};       // the full name, refs/heads/…
  std::string breve{};      // as git shortens it: "heads/x" when a tag is also named x
  std::string commit{};     // where it points
  std::string simbolico{};  // what it points at, for a symbolic ref
  bool operator==(const Ramo&) const = default;
};

class Esecutore;
// The project's branches, in git's order: asked once per pass and handed to whoever needs them; nothing
// when git could not list them.
std::optional<std::vector<Ramo>> rami(const std::string& progetto, Esecutore& git);

// Why git cannot be run on this machine although it is there, with what to install; empty when it can.
// Then every runner answers as when git is missing, without starting anything.
std::string assente();

// The plain runner: everything but an observer's pass asks git through it.
Esecutore& diretto();

// diretto().run(richiesta).
EsitoGit run(const Richiesta& richiesta);

// The full id of the commit `nome` names (a branch, a ref, an id) in `cartella`; nothing when it names none.
std::optional<std::string> commitDi(const std::string& cartella, const std::string& nome, double limite = 5);

// The repository's common git folder (shared by all its worktrees), absolute; nothing outside git.
std::optional<std::string> cartellaComune(const std::string& cartella, double limite = 5);

// Where the repository keeps its objects: the common git folder's objects, absolute.
std::optional<std::string> oggetti(const std::string& cartella, double limite = 5);

// A runner that keeps answers for the questions an observer asks again, for as long as their request says.
// A question for the pass is answered again in the same pass; a question about commits gets the answer it
// got for the very same commits in any pass: branch names are turned into the commits they point at when
// the pass starts, and a commit's diff never changes. In a watched folder a question for the folder also
// lasts across passes, for as long as no file of its tree changed and its HEAD, branch tip and index stay
// the same; each folder is asked afresh every few passes anyway, one folder at a time. Requests that set
// environment variables always reach git.
class Memoria final : public Esecutore {
 public:
  // `fonte` answers what is not kept.
  explicit Memoria(Esecutore& fonte = diretto()) : fonte_(fonte) {}
  EsitoGit run(const Richiesta& richiesta) override;

  // Starts a pass: forgets the pass's answers and keeps where every branch points.
  void inizia(const std::vector<Ramo>& rami);
  // The same, with the branches read from `progetto`.
  void inizia(const std::string& progetto);
  // The folders (worktrees) whose answers may last across passes; the others' are forgotten.
  void sorveglia(const std::vector<std::string>& cartelle);
  // Bounds the folders watched, with whoever else holds the same budget; a tree beyond it is asked every
  // pass. Takes effect before the first sorveglia.
  void limita(std::shared_ptr<Sentinella::Budget> budget) { budget_ = std::move(budget); }
  // How many git processes it spared so far.
  std::size_t risparmiate() const { return risparmiate_; }

 private:
  // The key of a question it may answer and how long the answer lasts, or nothing.
  std::optional<std::string> chiave(const Richiesta& richiesta, Durata& durata) const;
  std::optional<EsitoGit> cerca(const std::string& chiave, const std::string& cartella, Durata durata);
  void ricorda(const std::string& chiave, const std::string& cartella, const EsitoGit& esito, Durata durata);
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
  Esecutore& fonte_;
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
