// Starting the user's commands: the shell, a process group of their own, default signal handling.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace tesmo::Processo {

// zsh where the system has it, the POSIX shell elsewhere.
const char* shell();

struct Lancio {
  std::string comando{};
  std::optional<std::string> cartella{};  // the command's folder; the caller's when absent
  int uscita = -1;      // descriptor for standard output and error; the caller's when negative
  int ingresso = -1;    // descriptor for standard input; the caller's when negative
  bool gruppo = false;  // in a process group of its own, so it can be ended whole
};

// Starts `shell -c comando` with default signal dispositions and an empty signal mask (whatever the tool
// itself ignores or blocks); the child's pid, or nothing when it cannot start.
std::optional<pid_t> lancia(const Lancio& lancio);

// Starts `shell -c comando` in a process group of its own (its id is the child's pid), with default signal
// dispositions and an empty signal mask, but holds it back until `prima(pid)` has returned true in the
// caller: the command never runs before the caller has recorded its group (when `prima` gives false, the
// child ends with 127 and nothing runs). With `terminale` the group takes the terminal of standard input for
// its run.
std::optional<pid_t> lanciaTrattenuto(const std::string& comando, const std::function<bool(pid_t)>& prima,
                                      bool terminale);

// Waits for the child; its exit code, or its signal's number when a signal ended it. Nothing when the
// deadline (seconds from now, none when negative) passed first: the child is then still running.
std::optional<int> aspetta(pid_t pid, double limite = -1);

// Whether the process group has a member that is still running (not a zombie waiting to be reaped).
bool gruppoVivo(pid_t gruppo);

// The program `nome` installed in the same folder as this one (invoked as `argomento0`).
std::string accanto(const std::string& argomento0, const std::string& nome);

}  // namespace tesmo::Processo
