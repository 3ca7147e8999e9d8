#include "team/macchine.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/texto.hpp"
#include "registry/registro.hpp"

namespace tesmo::Squadra {

namespace {

// The sessions travel as a registry of one project, so that they are read by the registry's own rules.
constexpr const char* kProgetto = "squadra";

}  // namespace

std::string nomeResoconto(const std::string& id) { return "macchine/" + id; }

Json inJson(const Resoconto& r) {
  Registro registro;
  registro.progetti[kProgetto].sessioni = r.sessioni;
  Json pronti = Json::array();
  for (const auto& d : r.pronti) {
    pronti.push_back(
        {{"ramo", d.ramo}, {"nota", d.nota}, {"quando", d.quando}, {"commit", d.commit}, {"testa", d.testa}});
  }
  return Json{{"id", r.chi.id},
              {"nome", r.chi.nome},
              {"battito", r.battito},
              {"registro", tesmo::inJson(registro)},
              {"pronti", std::move(pronti)}};
}

bool commitValido(std::string_view commit) {
  return (commit.size() == 40 || commit.size() == 64) &&
         std::all_of(commit.begin(), commit.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

// Declarations an older version did not write are none; one that is not plainly a branch at commits is left
// out.
std::vector<Dichiarata> dichiarateDa(const Json& j) {
  std::vector<Dichiarata> pronti;
  const auto* elenco = membro(j, "pronti");
  if (elenco == nullptr || !elenco->is_array()) return pronti;
  for (const auto& voce : *elenco) {
    auto ramo = stringa(voce, "ramo");
    auto commit = stringa(voce, "commit");
    auto testa = stringa(voce, "testa");
    const auto* quando = membro(voce, "quando");
    if (!ramo || !ramoValido(*ramo) || !commit || !commitValido(*commit) || !testa ||
        !(testa->empty() || commitValido(*testa)) || quando == nullptr || !quando->is_number() ||
        pronti.size() >= 1000)
      continue;
    auto nota = stringa(voce, "nota").value_or("");
    pronti.push_back({*ramo, testoPulito(nota) ? nota : "", quando->get<double>(), *commit, *testa});
  }
  return pronti;
}

}  // namespace

std::optional<Resoconto> resocontoDa(const Json& j, const std::string& id) {
  auto chi = stringa(j, "id");
  auto nome = stringa(j, "nome");
  const auto* battito = membro(j, "battito");
  const auto* registro = membro(j, "registro");
  if (!chi || *chi != id || !idValido(*chi) || !nome || !nomeValido(*nome) || battito == nullptr ||
      !battito->is_number_integer() || battito->get<std::int64_t>() < 0 ||
      battito->get<std::int64_t>() > (std::int64_t{1} << 53) || registro == nullptr)
    return std::nullopt;
  auto letto = LetturaRegistro::decodifica(compatto(*registro));
  if (!letto || letto->progetti.size() != 1 || letto->progetti.count(kProgetto) == 0) return std::nullopt;
  auto sessioni = letto->progetti.at(kProgetto).sessioni;
  // What another machine's agents will see of these sessions must read as names, nothing more.
  auto pulita = [](const Sessione& s) {
    auto percorsi = [](const std::vector<std::string>& v) {
      return std::all_of(v.begin(), v.end(), [](const std::string& p) { return percorsoValido(p); });
    };
    return ramoValido(s.ramo) && percorsi(s.file) && percorsi(s.sporchi) && testoPulito(s.id) &&
           testoPulito(s.cartella) && testoPulito(s.radice);
  };
  // A session that does not is left out, the others stay; a note that is not one line is left blank.
  std::erase_if(sessioni, [&](const Sessione& s) { return !pulita(s); });
  for (auto& s : sessioni) {
    if (!testoPulito(s.nota)) s.nota.clear();
  }
  return Resoconto{{*chi, *nome}, battito->get<std::int64_t>(), std::move(sessioni), dichiarateDa(j)};
}

std::vector<Sessione> comeRemote(const Resoconto& r) {
  auto sessioni = r.sessioni;
  for (auto& s : sessioni) {
    s.remoto = r.chi.nome;
    // A path of another machine is no path here: relative, it lies under no folder of this one.
    // Its id, too, is that machine's: the same path there must not read as the same session here.
    s.id = "remoto:" + r.chi.id + ":" + s.id;
    s.cartella = "remoto:" + r.chi.id + ":" + s.cartella;
    s.radice = "remoto:" + r.chi.id + ":" + s.radice;
    s.avviso.clear();   // that machine's agents are told there
    s.scontro.reset();  // that machine's queue's, about its own collection
  }
  return sessioni;
}

void Battiti::vedi(const std::string& id, std::int64_t battito, double monotono) {
  auto [it, nuovo] = visti_.try_emplace(id, Visto{battito, monotono});
  if (!nuovo && it->second.battito != battito) it->second = {battito, monotono};
}

std::optional<double> Battiti::silenzio(const std::string& id, double monotono) const {
  auto it = visti_.find(id);
  if (it == visti_.end()) return std::nullopt;
  return monotono - it->second.cambiato;
}

bool Battiti::vivo(const std::string& id, double monotono, double soglia) const {
  auto s = silenzio(id, monotono);
  return s && *s <= soglia;
}

}  // namespace tesmo::Squadra
