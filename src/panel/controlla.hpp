// `tesmo-pannello controlla`: is everything in place for agents working here, each check with what to run.
#pragma once

#include <string>
#include <vector>

namespace tesmo::Pannello {

// One line of the check: in order, or what to run.
struct Controllo {
  enum class Esito { bene, attenzione, male };
  Esito esito = Esito::bene;
  std::string testo{};
};

// The lines as a person reads them: "✓ …", "! …" or "✗ …".
std::string controlliInTesto(const std::vector<Controllo>& controlli);

// `tesmo-pannello controlla`: 0 when nothing is wrong (warnings aside), 1 otherwise.
int controlla(const std::string& tesmo);

}  // namespace tesmo::Pannello
