#include "squadra/capo.hpp"

#include <algorithm>

#include "squadra/squadra.hpp"

namespace tesmo::Squadra {

Json inJson(const Capo& c) { return Json{{"chi", c.chi}, {"nome", c.nome}, {"battito", c.battito}}; }

std::optional<Capo> capoDa(const Json& j) {
  auto chi = stringa(j, "chi");
  auto nome = stringa(j, "nome");
  const auto* battito = membro(j, "battito");
  if (!chi || !idValido(*chi) || !nome || !nomeValido(*nome) || battito == nullptr ||
      !battito->is_number_integer())
    return std::nullopt;
  return Capo{*chi, *nome, battito->get<std::int64_t>()};
}

Mossa decidi(const std::optional<Capo>& capo, const std::string& io, int precedenza, double silenzio) {
  if (capo && capo->chi == io) return Mossa::tieni;
  double attesa = (capo ? kLapsoCapo : 0) + (9 - std::clamp(precedenza, 0, 9)) * kPerPrecedenza;
  return silenzio >= attesa ? Mossa::prendi : Mossa::aspetta;
}

}  // namespace tesmo::Squadra
