#include "reservations/prenotazioni.hpp"

#include <algorithm>
#include <cstdint>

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

// The reserved entries in canonical form, sorted, with the smallest record index over any range at hand:
// a request is checked against all of them in time near its own length, not their number.
class Indice {
 public:
  explicit Indice(const std::vector<Prenotazione>& altri) {
    for (std::size_t r = 0; r < altri.size(); ++r)
      for (const auto& v : altri[r].file) voci_.push_back({nfc(v), r});
    std::sort(voci_.begin(), voci_.end());
    minimi_.push_back({});
    for (const auto& v : voci_) minimi_[0].push_back(v.record);
    for (std::size_t passo = 1; passo * 2 <= voci_.size(); passo *= 2) {
      const auto& prima = minimi_.back();
      std::vector<std::size_t> livello(voci_.size() - passo * 2 + 1);
      for (std::size_t i = 0; i < livello.size(); ++i) livello[i] = std::min(prima[i], prima[i + passo]);
      minimi_.push_back(std::move(livello));
    }
  }

  // The first record holding an entry equal to `forma`.
  std::size_t uguale(const std::string& forma) const {
    auto it = std::lower_bound(voci_.begin(), voci_.end(), Voce{forma, 0});
    return it != voci_.end() && it->forma == forma ? it->record : kNessuno;
  }

  // The first record holding an entry that begins with `forma`.
  std::size_t sotto(const std::string& forma) const {
    auto da = std::lower_bound(voci_.begin(), voci_.end(), Voce{forma, 0});
    auto a = std::partition_point(da, voci_.end(), [&](const Voce& v) { return v.forma.starts_with(forma); });
    return minimo(static_cast<std::size_t>(da - voci_.begin()), static_cast<std::size_t>(a - voci_.begin()));
  }

  static constexpr std::size_t kNessuno = SIZE_MAX;

 private:
  struct Voce {
    std::string forma;
    std::size_t record;
    bool operator<(const Voce& altra) const {
      return forma != altra.forma ? forma < altra.forma : record < altra.record;
    }
  };

  std::size_t minimo(std::size_t da, std::size_t a) const {
    if (da >= a) return kNessuno;
    std::size_t livello = 0;
    while ((std::size_t{2} << livello) <= a - da) ++livello;
    return std::min(minimi_[livello][da], minimi_[livello][a - (std::size_t{1} << livello)]);
  }

  std::vector<Voce> voci_;
  std::vector<std::vector<std::size_t>> minimi_;  // minimi_[k][i]: smallest record over 2^k entries from i
};

}  // namespace

std::string fileStato() { return Dove::base() + "/prenotazioni.json"; }

// The first requested path that collides either way with a reserved entry, with the first branch (in
// list order) whose entry it collides with: an equal entry, a reserved folder above it, or, for a
// requested folder, a reserved entry inside it.
std::optional<Occupato> conflitto(const std::vector<Prenotazione>& altri,
                                  const std::vector<std::string>& file) {
  Indice indice(altri);
  for (const auto& f : file) {
    auto forma = nfc(f);
    auto primo = indice.uguale(forma);
    for (auto barra = forma.find('/'); barra != std::string::npos; barra = forma.find('/', barra + 1))
      primo = std::min(primo, indice.uguale(forma.substr(0, barra + 1)));
    if (finisceCon(f, "/")) primo = std::min(primo, indice.sotto(forma));
    if (primo != Indice::kNessuno) return Occupato{altri[primo].ramo, f};
  }
  return std::nullopt;
}

bool copre(const std::string& voce, const std::string& percorso) {
  return uguali(voce, percorso) || (finisceCon(voce, "/") && iniziaCon(percorso, voce));
}

bool copre(std::string_view voce, const Canonico& percorso) {
  // No composed form ends in "/" unless the text does: the entry itself is not composed to ask.
  return percorso.uguale(voce) || (!voce.empty() && voce.back() == '/' && percorso.inizio(voce).has_value());
}

std::optional<std::string> chi(const std::string& file, const std::vector<Prenotazione>& prenotazioni,
                               const std::string& tranne) {
  // The file composed once: an entry is composed only when its bytes could still make it the same.
  const Canonico cercato(file);
  for (const auto& record : prenotazioni) {
    if (uguali(record.ramo, tranne)) continue;
    for (const auto& voce : record.file) {
      if (copre(voce, cercato)) return record.ramo;
    }
  }
  return std::nullopt;
}

std::vector<Prenotazione> elenco(const std::string& progetto, double ora) {
  return vive(Dove::leggiJSON(fileStato()), progetto, ora);
}

EsitoPrenotazione prenota(const std::string& progetto, const std::string& ramo,
                          const std::vector<std::string>& file, double quando) {
  EsitoPrenotazione esito = Prenotato{};
  // The check and the write happen under one lock, so two requests never both take one path.
  auto fatto = Dove::modificaJSON(fileStato(), [&](Json& tutto) {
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
  if (!fatto.ok()) return NonScritto{fatto.perche()};
  return esito;
}

Fatto libera(const std::string& progetto, const std::string& ramo) {
  return Dove::modificaJSON(fileStato(), [&](Json& tutto) {
    auto* oggettoProgetto = progettoIn(tutto, progetto);
    if (oggettoProgetto == nullptr || !oggettoProgetto->contains(ramo)) return false;
    oggettoProgetto->erase(ramo);
    return true;
  });
}

Fatto togli(const std::string& progetto, const std::string& ramo, const std::vector<std::string>& file) {
  return Dove::modificaJSON(fileStato(), [&](Json& tutto) {
    auto* oggettoProgetto = progettoIn(tutto, progetto);
    const auto* voce = oggettoProgetto != nullptr ? membro(*oggettoProgetto, ramo) : nullptr;
    const auto* vecchi = voce != nullptr ? membro(*voce, "file") : nullptr;
    auto percorsi = vecchi != nullptr ? stringhe(*vecchi) : std::nullopt;
    if (!percorsi) return false;
    auto prima = percorsi->size();
    std::erase_if(*percorsi, [&](const std::string& p) { return contiene(file, p); });
    if (percorsi->size() == prima) return false;
    if (percorsi->empty()) {
      oggettoProgetto->erase(ramo);
    } else {
      (*oggettoProgetto)[ramo]["file"] = *percorsi;
    }
    return true;
  });
}

}  // namespace tesmo::Prenotazioni
