// Starting processes: the one place that does, for git, the user's commands and the queue's verification.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tesmo::Processo {

// zsh where the system has it, the POSIX shell elsewhere.
const char* shell();

// The arguments that run `comando` through shell().
std::vector<std::string> conShell(const std::string& comando);

// Where a standard stream of the child goes.
enum class Flusso {
  eredita,  // the caller's own
  nulla,    // /dev/null
  cattura,  // a pipe the caller reads (standard error: the same pipe as standard output)
};

struct Avvio {
  std::vector<std::string> argomenti{};           // the program's absolute path first, then its arguments
  std::optional<std::string> cartella{};          // its folder; the caller's when absent
  std::map<std::string, std::string> ambiente{};  // set over the caller's environment
  Flusso ingresso = Flusso::eredita;              // eredita or nulla
  Flusso uscita = Flusso::eredita;                // eredita or cattura
  Flusso errori = Flusso::eredita;                // cattura joins standard output
  std::size_t uscitaMassima = std::numeric_limits<std::size_t>::max();  // the captured output's last bytes
  double limite = -1;   // seconds until SIGKILL (to its whole group with `gruppo`); none when negative
  bool gruppo = false;  // in a process group of its own (its id is the child's pid), so it can be ended whole
  // With `gruppo`: the group is killed when the child ends, so nothing it started outlives it.
  bool chiudiGruppo = false;
  // Told the child's pid once it exists. With `trattieni` the child runs nothing until this has returned
  // true (false: it ends with 127 and nothing runs), so the caller can record its group first.
  std::function<bool(pid_t)> prima{};
  bool trattieni = false;
  bool terminale = false;  // with `trattieni`: the group takes the terminal of standard input for its run
  std::function<bool()> basta{};  // asked while it runs; true ends it as the time limit would
  // Started and left: twice forked, in a session of its own, with no descriptor of the caller's beyond its
  // streams, nobody's child to reap; esegui returns once it is on its way. Nothing is captured or waited for.
  bool staccato = false;
  // The environment is `ambiente` alone: nothing of the caller's.
  bool soloAmbiente = false;
};

struct Esito {
  bool partito = false;
  std::optional<int> stato{};  // exit code, or the signal's number; nothing when limite or basta ended it
  bool scaduto = false;        // the time limit passed
  std::string uscita{};        // what was captured, raw bytes
};

// Runs the program to its end with default signal dispositions and an empty signal mask (whatever the tool
// itself ignores or blocks), reading what it writes to a captured stream while it runs.
Esito esegui(const Avvio& avvio);

// The process's own environment.
std::map<std::string, std::string> ambienteCorrente();

// Whether the process group has a member that is still running (not a zombie waiting to be reaped).
bool gruppoVivo(pid_t gruppo);

// The running program's absolute path, links resolved (invoked as `argomento0`); empty when it cannot be
// known. Never relative.
std::string proprio(const std::string& argomento0);

// The program `nome` installed in the same folder as this one (invoked as `argomento0`): an absolute path,
// or `nome` alone (found on PATH) when this one's folder cannot be known.
std::string accanto(const std::string& argomento0, const std::string& nome);

}  // namespace tesmo::Processo
