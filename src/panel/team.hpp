// A person's side of a team: switching a project's team on, leaving it, and who merges for it.
#pragma once

#include <optional>
#include <string>

#include "team/squadra.hpp"

namespace tesmo::Pannello {

// Who runs the team's queue, as the last fetch of the team's documents says ("" when nobody is known).
std::string chiUnisce(const std::string& progetto);

// Checks the remote and this machine's identity (named `nome` the first time) for a team, and finds where on
// the remote its documents can live (into `patto`): what is wrong, or nothing and the line that says so.
std::optional<std::string> accendiSquadra(const std::string& progetto, Squadra::Patto& patto,
                                          const std::string& nome, std::string& riga);

// A machine leaving a project's team takes its reservations off the team's table, its sessions and ready
// branches out of its document and lets go of the team's queue. Best effort: offline, they lapse.
void lasciaSquadra(const std::string& progetto);

}  // namespace tesmo::Pannello
