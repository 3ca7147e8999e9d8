#include "team/capo.hpp"

#include <algorithm>

#include "team/squadra.hpp"

namespace tesmo::Squadra {

Json inJson(const Capo& c) { return Json{{"chi", c.chi}, {"nome", c.nome}, {"battito", c.battito}}; }

std::optional<Capo> capoDa(const Json& j) {
  auto chi = stringa(j, "chi");
  auto nome = stringa(j, "nome");
  const auto* battito = membro(j, "battito");
  // A counter past what a double holds exactly is no counter: one more must still be a different number.
  if (!chi || !idValido(*chi) || !nome || !nomeValido(*nome) || battito == nullptr ||
      !battito->is_number_integer() || battito->get<std::int64_t>() < 0 ||
      battito->get<std::int64_t>() > (std::int64_t{1} << 53))
    return std::nullopt;
  return Capo{*chi, *nome, battito->get<std::int64_t>()};
}

Mossa decidi(const std::optional<Capo>& capo, const std::string& io, int precedenza, double silenzio) {
  if (capo && capo->chi == io) return Mossa::tieni;
  double attesa = (capo ? kLapsoCapo : 0) + (9 - std::clamp(precedenza, 0, 9)) * kPerPrecedenza;
  return silenzio >= attesa ? Mossa::prendi : Mossa::aspetta;
}

}  // namespace tesmo::Squadra
