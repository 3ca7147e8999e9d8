// The queue's verification: the merge commit checked out in the queue's own working tree and the project's
// verification command run there, under the project's semaphore, in a process that outlives the pass.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "queue/coda.hpp"

namespace tesmo::Coda {

// Starts the run in the background, its command's environment `ambiente` alone; false when no process could
// be started.
bool avviaVerifica(const std::string& progetto, const InVerifica& lavoro, double limite,
                   const std::map<std::string, std::string>& ambiente);

// The verification's environment, out of the observer's `tutto`: what every command needs (PATH, HOME, LANG,
// LC_*, TMPDIR, USER, SHELL) and the variables `nomi` names. Keys, tokens and agents' sockets stay out: the
// command is a branch's, and its output is shown to everyone.
std::map<std::string, std::string> ambienteVerifica(const std::map<std::string, std::string>& tutto,
                                                    const std::vector<std::string>& nomi);

// The result of the run for `commit`, once it has ended.
std::optional<Verifica> esitoVerifica(const std::string& progetto, const std::string& commit);

// Whether a run for the project is still going.
bool verificaViva(const std::string& progetto);

// Ends the run under way, its command's whole process group with it, recording nothing.
void fermaVerifica(const std::string& progetto);

// The queue's working tree for the project, outside every agent's tree.
std::string albero(const std::string& progetto);

// The tail of a command's output kept in the registry.
inline constexpr std::size_t kCodaUscita = 4000;
// The most of a command's output kept on disk: its last bytes.
inline constexpr std::size_t kUscitaMassima = 1 << 20;

}  // namespace tesmo::Coda
