#include "registry/registro.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/json.hpp"
#include "base/mappa.hpp"
#include "base/texto.hpp"
#include "registry/raccoglitore.hpp"
#include "registry/verifica.hpp"

namespace tesmo {

namespace {

constexpr std::string_view kNomiStato[] = {"lavora", "fermo", "pronto", "inCoda", "unito", "daSistemare"};

Json inJson(const Scontro& s) { return {{"con", s.con}, {"file", s.file}}; }

Json inJson(const Sessione& s) {
  Json o = {{"id", s.id},
            {"ramo", s.ramo},
            {"cartella", s.cartella},
            {"radice", s.radice},
            {"stato", nomeStato(s.stato)},
            {"eta", s.eta},
            {"file", s.file},
            {"sporchi", s.sporchi},
            {"nota", s.nota},
            {"remoto", s.remoto}};
  if (s.scontro) o["scontro"] = inJson(*s.scontro);
  if (!s.avviso.empty()) o["avviso"] = s.avviso;
  if (s.spesa != 0) o["spesa"] = s.spesa;
  return o;
}

Json inJson(const ProgettoRegistro& p) {
  Json sessioni = Json::array();
  for (const auto& s : p.sessioni) sessioni.push_back(inJson(s));
  Json sovrapposizioni = Json::array();
  for (const auto& s : p.sovrapposizioni) sovrapposizioni.push_back({{"file", s.file}, {"rami", s.rami}});
  Json previsti = Json::array();
  for (const auto& s : p.previsti) previsti.push_back({{"rami", s.rami}, {"file", s.file}});
  Json cicatrici = Json::array();
  for (const auto& c : p.cicatrici) {
    cicatrici.push_back({{"file", c.file}, {"volte", c.volte}, {"ultimo", c.ultimo}, {"rami", c.rami}});
  }
  Json prenotazioni = Json::array();
  for (const auto& r : p.prenotazioni) {
    prenotazioni.push_back({{"ramo", r.ramo}, {"file", r.file}, {"quando", r.quando}});
  }
  Json o = {{"nome", p.nome},
            {"tronco", p.tronco},
            {"guardia", p.guardia},
            {"sessioni", std::move(sessioni)},
            {"sovrapposizioni", std::move(sovrapposizioni)},
            {"coda", p.coda},
            {"raccolta", p.raccolta},
            {"previsti", std::move(previsti)},
            {"cicatrici", std::move(cicatrici)},
            {"riservati", p.riservati},
            {"prenotazioni", std::move(prenotazioni)},
            {"budget", p.budget},
            {"spesaOggi", p.spesaOggi},
            {"cartelle", p.cartelle}};
  if (p.semaforo) o["semaforo"] = inJson(*p.semaforo);
  if (!p.inVerifica.empty()) o["inVerifica"] = p.inVerifica;
  if (!p.protetti.empty()) o["protetti"] = p.protetti;
  if (p.budgetDuro) o["budgetDuro"] = true;
  if (p.verifica) o["verifica"] = inJson(*p.verifica);
  return o;
}

// nlohmann writes a non-finite number as null; the registry must refuse it instead.
bool tuttoFinito(const Json& valore) {
  if (valore.is_number_float()) return std::isfinite(valore.get<double>());
  if (valore.is_structured()) {
    for (const auto& elemento : valore) {
      if (!tuttoFinito(elemento)) return false;
    }
  }
  return true;
}

}  // namespace

std::string_view nomeStato(StatoSessione stato) { return kNomiStato[static_cast<int>(stato)]; }

std::optional<StatoSessione> statoDaNome(std::string_view nome) {
  for (int i = 0; i < 6; ++i) {
    if (kNomiStato[i] == nome) return static_cast<StatoSessione>(i);
  }
  return std::nullopt;
}

std::optional<Registro> LetturaRegistro::leggiPer(const Scelta& scegli) {
  if (Dove::problema()) return std::nullopt;
  auto file = FileMappato::apri(Dove::registro());
  if (!file) return std::nullopt;
  auto registro = decodificaPer(file->testo(), scegli);
  if (file->troncato()) return std::nullopt;
  return registro;
}

std::optional<Registro> LetturaRegistro::leggi() {
  if (Dove::problema()) return std::nullopt;
  auto file = FileMappato::apri(Dove::registro());
  if (!file) return std::nullopt;
  auto registro = decodifica(file->testo());
  if (file->troncato()) return std::nullopt;
  return registro;
}

std::vector<std::string> fileToccati(const Sessione& sessione) {
  std::vector<std::string> tutti = sessione.file;
  tutti.insert(tutti.end(), sessione.sporchi.begin(), sessione.sporchi.end());
  ordina(tutti, true);
  return tutti;
}

namespace {

bool crescenti(const std::vector<VoceForma>& elenco) {
  for (std::size_t i = 1; i < elenco.size(); ++i) {
    if (!(elenco[i - 1].forma < elenco[i].forma)) return false;
  }
  return true;
}

}  // namespace

Toccati primiToccati(const std::vector<VoceForma>& file, const std::vector<VoceForma>& sporchi,
                     std::size_t quanti) {
  // The registry keeps both lists ascending: merged, they give the first names and the count without
  // copying and sorting thousands of entries. Any other lists go the long way, with the same result.
  Toccati toccati;
  if (!crescenti(file) || !crescenti(sporchi)) {
    std::vector<std::string> tutti;
    tutti.reserve(file.size() + sporchi.size());
    for (const auto* elenco : {&file, &sporchi}) {
      for (const auto& v : *elenco) tutti.emplace_back(v.voce);
    }
    ordina(tutti, true);
    toccati.tutti = tutti.size();
    tutti.resize(std::min(quanti, tutti.size()));
    toccati.primi = std::move(tutti);
    return toccati;
  }
  std::size_t i = 0, j = 0;
  while (i < file.size() || j < sporchi.size()) {
    std::string_view voce;
    if (j == sporchi.size() || (i < file.size() && file[i].forma < sporchi[j].forma)) {
      voce = file[i++].voce;
    } else if (i == file.size() || sporchi[j].forma < file[i].forma) {
      voce = sporchi[j++].voce;
    } else {
      voce = file[i++].voce;  // in both: the one in `file` comes first, as in the sorted list
      ++j;
    }
    if (toccati.primi.size() < quanti) toccati.primi.emplace_back(voce);
    ++toccati.tutti;
  }
  return toccati;
}

Toccati primiToccati(const Sessione& sessione, std::size_t quanti) {
  std::vector<std::string> composte;
  composte.reserve(sessione.file.size() + sessione.sporchi.size());  // the views into it stay valid
  auto forme = [&](const std::vector<std::string>& elenco) {
    std::vector<VoceForma> voci;
    voci.reserve(elenco.size());
    for (const auto& voce : elenco) {
      if (eAscii(voce)) {
        voci.push_back({voce, voce});
      } else {
        composte.push_back(nfc(voce));
        voci.push_back({voce, composte.back()});
      }
    }
    return voci;
  };
  return primiToccati(forme(sessione.file), forme(sessione.sporchi), quanti);
}

const ProgettoRegistro* progettoDi(const Registro& registro, const std::string& chiave) {
  auto it = registro.progetti.find(chiave);
  if (it != registro.progetti.end()) return &it->second;
  for (const auto& [k, progetto] : registro.progetti) {
    if (uguali(k, chiave)) return &progetto;
  }
  return nullptr;
}

Json inJson(const Registro& registro) {
  Json progetti = Json::object();
  for (const auto& [chiave, progetto] : registro.progetti) progetti[chiave] = inJson(progetto);
  return {{"aggiornato", registro.aggiornato}, {"progetti", std::move(progetti)}};
}

Json inJson(const Lanterna& l) {
  return {{"ramo", l.ramo}, {"cosa", l.cosa}, {"quando", l.quando}, {"pid", l.pid}};
}

namespace Raccoglitore {

namespace {

// The compact text of a value, or why it has none (a number that is not finite, text that is not UTF-8).
std::optional<std::string> testoJson(const Json& valore, std::string& testo) {
  if (!tuttoFinito(valore)) return "un numero non finito non si scrive in JSON";
  try {
    testo = valore.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return e.what();
  }
  return std::nullopt;
}

}  // namespace

Fatto scrivi(const Registro& registro, const std::string& percorso) {
  if (int errore = creaCartelle(cartellaDi(percorso), kPrivata); errore != 0)
    return Fatto::no(std::strerror(errore));
  std::string testoFile;
  if (auto problema = testoJson(inJson(registro), testoFile)) return Fatto::no(*problema);
  // Rebuilt from git every pass: not worth a flush to disk. The registry's index is there before the
  // new version is, so that no reader finds it without one.
  auto indicizza = [&](const Identita& identita) {
    if (percorso == Dove::registro()) LetturaRegistro::indicizzaTesto(testoFile, identita);
  };
  if (int errore = scriviAtomicoDopo(percorso, testoFile, 0600, indicizza); errore != 0)
    return Fatto::no(std::strerror(errore));
  return {};
}

std::vector<std::pair<std::string, std::string>> togliNonScrivibili(Registro& registro) {
  std::vector<std::pair<std::string, std::string>> tolti;
  for (auto it = registro.progetti.begin(); it != registro.progetti.end();) {
    std::string testo;
    if (auto problema = testoJson(inJson(it->second), testo)) {
      tolti.emplace_back(it->first, *problema);
      it = registro.progetti.erase(it);
    } else {
      ++it;
    }
  }
  return tolti;
}

}  // namespace Raccoglitore

}  // namespace tesmo
