// What a person reads of the day's spend: per project and branch against the budget, the top models, and
// the models counted in tokens alone because they have no price.
#pragma once

#include <string>
#include <vector>

#include "registry/record.hpp"
#include "registry/spesa.hpp"

namespace tesmo::Pannello {

// "Spesa oggi: $1.20 di $5.00 (24%)" and its lines below, each indented by two blanks; `voce` is the
// project's part of spesa.json, when there is one.
std::vector<std::string> righeSpesa(const ProgettoRegistro& progetto, const Spesa::Voce* voce);

// The spend against the budget in one short piece: "$1.20 / $5.00", "$1.20" without a budget.
std::string spesaBreve(const ProgettoRegistro& progetto);

}  // namespace tesmo::Pannello
