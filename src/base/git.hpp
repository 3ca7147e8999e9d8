// The only way the core runs git, and where the current directory sits in a project.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace Git

struct Posizione {
  std::string progetto{};  // the main working tree's path: the project key
  std::string ramo{};      // the branch, "HEAD" when detached
  bool operator==(const Posizione&) const = default;
};

// Project and branch of the process's current directory, or nothing outside a git working tree.
std::optional<Posizione> doveSono();
std::optional<Posizione> doveSono(const std::string& cartella);

// The first "worktree " path of `git worktree list --porcelain` output.
std::optional<std::string> primoWorktree(const std::string& uscita);

// Prints the object as compact JSON and a line feed on standard output.
void scrivi(const nlohmann::json& oggetto);

// The process's current directory ("" when it cannot be read).
std::string cartellaCorrente();

// Seconds since 1970.
double adesso();

}  // namespace tesmo
