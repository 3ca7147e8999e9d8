#include "reservations/prenotazioni.hpp"

#include <algorithm>

#include "base/dove.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"

namespace tesmo::Prenotazioni {

namespace {

// The project's object in the file, when it is one.
Json* progettoIn(Json& tutto, const std::string& progetto) {
  auto it = tutto.find(progetto);
  return (it != tutto.end() && it->is_object()) ? &*it : nullptr;
}

std::vector<Prenotazione> vive(const Json& tutto, const std::string& progetto, double ora) {
  std::vector<Prenotazione> risultato;
  const auto* oggettoProgetto = membro(tutto, progetto);
  if (oggettoProgetto == nullptr || !oggettoProgetto->is_object()) return risultato;
  for (const auto& [ramo, voce] : oggettoProgetto->items()) {
    const auto* quando = membro(voce, "quando");
    const auto* file = membro(voce, "file");
    if (quando == nullptr || !quando->is_number() || file == nullptr) continue;
    auto percorsi = stringhe(*file);
    if (!percorsi || percorsi->empty() || ora - quando->get<double>() > durata) continue;
    ordina(*percorsi);
    risultato.push_back({ramo, std::move(*percorsi), quando->get<double>()});
  }
  std::sort(risultato.begin(), risultato.end(),
            [](const auto& a, const auto& b) { return minore(a.ramo, b.ramo); });
  return risultato;
}

std::optional<Occupato> conflitto(const std::vector<Prenotazione>& altri,
                                  const std::vector<std::string>& file) {
  for (const auto& f : file) {
    for (const auto& record : altri) {
      for (const auto& v : record.file) {
        if (copre(v, f) || copre(f, v)) return Occupato{record.ramo, f};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string fileStato() { return Dove::base() + "/prenotazioni.json"; }

bool copre(const std::string& voce, const std::string& percorso) {
  return uguali(voce, percorso) || (finisceCon(voce, "/") && iniziaCon(percorso, voce));
}

std::optional<std::string> chi(const std::string& file, const std::vector<Prenotazione>& prenotazioni,
                               const std::string& tranne) {
  for (const auto& record : prenotazioni) {
    if (uguali(record.ramo, tranne)) continue;
    for (const auto& voce : record.file) {
      if (copre(voce, file)) return record.ramo;
    }
  }
  return std::nullopt;
}

std::vector<Prenotazione> elenco(const std::string& progetto, double ora) {
  return vive(Dove::leggiJSON(fileStato()), progetto, ora);
}

EsitoPrenotazione prenota(const std::string& progetto, const std::string& ramo,
                          const std::vector<std::string>& file, double quando) {
  EsitoPrenotazione esito = Fatto{};
  // The check and the write happen under one lock, so two requests never both take one path.
  auto fallito = Dove::modificaJSON(fileStato(), [&](Json& tutto) {
    auto altri = vive(tutto, progetto, quando);
    std::erase_if(altri, [&](const Prenotazione& p) { return uguali(p.ramo, ramo); });
    if (auto occupato = conflitto(altri, file)) {
      esito = *occupato;
      return false;
    }
    Json oggettoProgetto = Json::object();
    if (auto* esistente = progettoIn(tutto, progetto)) oggettoProgetto = std::move(*esistente);
    std::vector<std::string> percorsi;
    if (const auto* voce = membro(oggettoProgetto, ramo)) {
      if (const auto* vecchi = membro(*voce, "file")) {
        if (auto letti = stringhe(*vecchi)) percorsi = std::move(*letti);
      }
    }
    percorsi.insert(percorsi.end(), file.begin(), file.end());
    ordina(percorsi, true);
    oggettoProgetto[ramo] = Json{{"file", percorsi}, {"quando", quando}};
    tutto[progetto] = std::move(oggettoProgetto);
    return true;
  });
  if (fallito) return NonScritto{*fallito};
  return esito;
}

std::optional<std::string> libera(const std::string& progetto, const std::string& ramo) {
  return Dove::modificaJSON(fileStato(), [&](Json& tutto) {
    auto* oggettoProgetto = progettoIn(tutto, progetto);
    if (oggettoProgetto == nullptr || !oggettoProgetto->contains(ramo)) return false;
    oggettoProgetto->erase(ramo);
    return true;
  });
}

}  // namespace tesmo::Prenotazioni
