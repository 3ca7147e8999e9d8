// Team mode across three machines simulated on this one, each with its own data directory and clone.
#pragma once

#include <string>

namespace tesmo::banco {

// How soon a reservation and a session reach another machine through a slow remote, what the hook costs
// with the team on, cut off and off, what one sync costs against a remote full of unrelated refs, and how
// soon another machine takes over the team's queue when the one that runs it is paused or killed.
// `tesmo-osserva` and `tesmo-pannello` are looked for beside `tesmo`.
void squadra(const std::string& tesmo, const std::string& lavoro, int giri);

}  // namespace tesmo::banco
