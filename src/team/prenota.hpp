// The reservation commands as a team member runs them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/esito.hpp"
#include "reservations/prenotazioni.hpp"

namespace tesmo::Squadra {

// prenotaTesto of this machine, then, in a project with a team, the change on the team's table: a path
// another machine holds there undoes the whole request; offline, the answer says it holds here only.
Uscita prenotaTesto(const std::optional<std::vector<std::string>>& file);

}  // namespace tesmo::Squadra
