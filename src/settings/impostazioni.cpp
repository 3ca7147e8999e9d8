#include "settings/impostazioni.hpp"

#include <cmath>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"

namespace tesmo::Impostazioni {

namespace {

const Json* oggettoProgetti(const Json& config) {
  const auto* progetti = membro(config, "progetti");
  return (progetti != nullptr && progetti->is_object()) ? progetti : nullptr;
}

ImpostazioniProgetto daOggetto(const Json& o) {
  ImpostazioniProgetto r;
  auto booleano = [&](const char* chiave, bool& campo) {
    if (const auto* v = membro(o, chiave); v != nullptr && v->is_boolean()) campo = v->get<bool>();
  };
  auto elenco = [&](const char* chiave, std::vector<std::string>& campo) {
    if (const auto* v = membro(o, chiave)) {
      if (auto valori = stringhe(*v)) campo = std::move(*valori);
    }
  };
  booleano("guardia", r.guardia);
  booleano("guardiaGit", r.guardiaGit);
  booleano("squadra", r.squadra);
  booleano("budgetDuro", r.budgetDuro);
  if (auto verifica = stringa(o, "verifica")) r.verifica = *verifica;
  elenco("protetti", r.protetti);
  elenco("riservati", r.riservati);
  elenco("ambienteVerifica", r.ambienteVerifica);
  if (auto tronco = stringa(o, "tronco")) r.tronco = *tronco;
  if (const auto* v = membro(o, "budget");
      v != nullptr && v->is_number() && std::isfinite(v->get<double>())) {
    r.budget = v->get<double>();
  }
  return r;
}

void applicaRegole(ImpostazioniProgetto& r, const Regole& regole) {
  if (regole.verifica) r.verifica = *regole.verifica;
  if (regole.riservati) r.riservati = *regole.riservati;
  if (regole.protetti) {
    r.protetti.insert(r.protetti.end(), regole.protetti->begin(), regole.protetti->end());
    ordina(r.protetti, true);
  }
  if (regole.budget) r.budget = *regole.budget;
  if (regole.ambienteVerifica) {
    r.ambienteVerifica.insert(r.ambienteVerifica.end(), regole.ambienteVerifica->begin(),
                              regole.ambienteVerifica->end());
    ordina(r.ambienteVerifica, true);
  }
  if (regole.budgetDuro) r.budgetDuro = *regole.budgetDuro;
}

}  // namespace

ImpostazioniProgetto salvate(const std::string& progetto) {
  auto config = Dove::leggiJSON(Dove::config());
  if (const auto* progetti = oggettoProgetti(config)) {
    if (auto it = progetti->find(progetto); it != progetti->end() && it->is_object()) return daOggetto(*it);
  }
  return {};
}

std::vector<std::string> tutti() {
  std::vector<std::string> risultato;
  auto config = Dove::leggiJSON(Dove::config());
  if (const auto* progetti = oggettoProgetti(config)) {
    for (const auto& [chiave, valore] : progetti->items()) risultato.push_back(chiave);
  }
  ordina(risultato);
  return risultato;
}

ImpostazioniProgetto leggi(const std::string& progetto) { return leggi(progetto, salvate(progetto)); }

ImpostazioniProgetto leggi(const std::string& progetto, const ImpostazioniProgetto& giaLette) {
  return conRegole(giaLette, leggiFile(progetto + "/" + std::string(RegoleFile::nome)));
}

ImpostazioniProgetto conRegole(const std::string& progetto, const std::optional<std::string>& regole) {
  return conRegole(salvate(progetto), regole);
}

ImpostazioniProgetto conRegole(ImpostazioniProgetto r, const std::optional<std::string>& regole) {
  if (regole && eUtf8(*regole)) applicaRegole(r, RegoleFile::leggi(*regole));
  return r;
}

std::vector<std::string> conGuardia() {
  std::vector<std::string> risultato;
  auto config = Dove::leggiJSON(Dove::config());
  if (const auto* progetti = oggettoProgetti(config)) {
    for (const auto& [chiave, valore] : progetti->items()) {
      const auto* guardia = membro(valore, "guardia");
      if (guardia != nullptr && guardia->is_boolean() && guardia->get<bool>()) risultato.push_back(chiave);
    }
  }
  ordina(risultato);
  return risultato;
}

Fatto registra(const std::string& progetto, const ImpostazioniProgetto& r) {
  return Dove::modificaJSON(Dove::config(), [&](Json& config) {
    Json progetti = Json::object();
    if (const auto* esistenti = oggettoProgetti(config)) progetti = *esistenti;
    progetti[progetto] =
        Json{{"guardia", r.guardia},     {"verifica", r.verifica},     {"protetti", r.protetti},
             {"riservati", r.riservati}, {"guardiaGit", r.guardiaGit}, {"budget", r.budget},
             {"squadra", r.squadra}};
    // Only when set: older readers and files stay as they were.
    if (!r.tronco.empty()) progetti[progetto]["tronco"] = r.tronco;
    if (!r.ambienteVerifica.empty()) progetti[progetto]["ambienteVerifica"] = r.ambienteVerifica;
    if (r.budgetDuro) progetti[progetto]["budgetDuro"] = true;
    config["progetti"] = std::move(progetti);
    return true;
  });
}

}  // namespace tesmo::Impostazioni
