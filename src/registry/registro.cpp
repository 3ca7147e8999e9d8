#include "registry/registro.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"

namespace tesmo {

namespace {

constexpr std::string_view kNomiStato[] = {"lavora", "fermo", "pronto", "inCoda", "unito", "daSistemare"};

struct Rifiuto {};  // any broken rule rejects the whole file

const Json& richiesto(const Json& oggetto, const char* chiave) {
  auto it = oggetto.find(chiave);
  if (it == oggetto.end() || it->is_null()) throw Rifiuto{};
  return *it;
}

const Json* facoltativo(const Json& oggetto, const char* chiave) {
  auto it = oggetto.find(chiave);
  return (it == oggetto.end() || it->is_null()) ? nullptr : &*it;
}

const Json& oggetto(const Json& valore) {
  if (!valore.is_object()) throw Rifiuto{};
  return valore;
}

std::string testo(const Json& o, const char* chiave) {
  const auto& v = richiesto(o, chiave);
  if (!v.is_string()) throw Rifiuto{};
  return v.get<std::string>();
}

bool booleano(const Json& o, const char* chiave) {
  const auto& v = richiesto(o, chiave);
  if (!v.is_boolean()) throw Rifiuto{};
  return v.get<bool>();
}

double numero(const Json& o, const char* chiave) {
  const auto& v = richiesto(o, chiave);
  if (!v.is_number()) throw Rifiuto{};
  return v.get<double>();
}

// A whole number within [minimo, massimo]; 5.0 counts as whole, 5.5 does not.
std::int64_t intero(const Json& o, const char* chiave, std::int64_t minimo, std::int64_t massimo) {
  const auto& v = richiesto(o, chiave);
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(massimo)) throw Rifiuto{};
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < minimo || i > massimo) throw Rifiuto{};
    return i;
  }
  if (!v.is_number_float()) throw Rifiuto{};
  double d = v.get<double>();
  // 2^63 is the first double beyond int64's range.
  if (!std::isfinite(d) || std::trunc(d) != d || d < static_cast<double>(minimo) || d >= 9223372036854775808.0 ||
      d > static_cast<double>(massimo)) {
    throw Rifiuto{};
  }
  return static_cast<std::int64_t>(d);
}

std::vector<std::string> elenco(const Json& o, const char* chiave) {
  auto valori = stringhe(richiesto(o, chiave));
  if (!valori) throw Rifiuto{};
  return std::move(*valori);
}

template <typename T, typename Decodifica>
std::vector<T> elencoDi(const Json& o, const char* chiave, Decodifica decodifica) {
  const auto& v = richiesto(o, chiave);
  if (!v.is_array()) throw Rifiuto{};
  std::vector<T> risultato;
  risultato.reserve(v.size());
  for (const auto& elemento : v) risultato.push_back(decodifica(oggetto(elemento)));
  return risultato;
}

Scontro scontroDa(const Json& o) { return {testo(o, "con"), elenco(o, "file")}; }

Sessione sessioneDa(const Json& o) {
  Sessione s;
  s.id = testo(o, "id");
  s.ramo = testo(o, "ramo");
  s.cartella = testo(o, "cartella");
  s.radice = testo(o, "radice");
  auto stato = statoDaNome(testo(o, "stato"));
  if (!stato) throw Rifiuto{};
  s.stato = *stato;
  s.eta = intero(o, "eta", INT64_MIN, INT64_MAX);
  s.file = elenco(o, "file");
  s.sporchi = elenco(o, "sporchi");
  s.nota = testo(o, "nota");
  if (const auto* scontro = facoltativo(o, "scontro")) s.scontro = scontroDa(oggetto(*scontro));
  s.remoto = testo(o, "remoto");
  return s;
}

Lanterna lanternaRichiesta(const Json& o) {
  return {testo(o, "ramo"), testo(o, "cosa"), numero(o, "quando"),
          static_cast<std::int32_t>(intero(o, "pid", INT32_MIN, INT32_MAX))};
}

ProgettoRegistro progettoDa(const Json& o) {
  ProgettoRegistro p;
  p.nome = testo(o, "nome");
  p.tronco = testo(o, "tronco");
  p.guardia = booleano(o, "guardia");
  p.sessioni = elencoDi<Sessione>(o, "sessioni", sessioneDa);
  p.sovrapposizioni = elencoDi<Sovrapposizione>(
      o, "sovrapposizioni", [](const Json& s) { return Sovrapposizione{testo(s, "file"), elenco(s, "rami")}; });
  p.coda = elenco(o, "coda");
  p.raccolta = elenco(o, "raccolta");
  p.previsti = elencoDi<ScontroPrevisto>(
      o, "previsti", [](const Json& s) { return ScontroPrevisto{elenco(s, "rami"), elenco(s, "file")}; });
  p.cicatrici = elencoDi<Cicatrice>(o, "cicatrici", [](const Json& c) {
    return Cicatrice{testo(c, "file"), intero(c, "volte", INT64_MIN, INT64_MAX), numero(c, "ultimo"),
                     elenco(c, "rami")};
  });
  p.riservati = elenco(o, "riservati");
  if (const auto* semaforo = facoltativo(o, "semaforo")) p.semaforo = lanternaRichiesta(oggetto(*semaforo));
  p.prenotazioni = elencoDi<Prenotazione>(o, "prenotazioni", [](const Json& r) {
    return Prenotazione{testo(r, "ramo"), elenco(r, "file"), numero(r, "quando")};
  });
  if (const auto* verifica = facoltativo(o, "verifica")) {
    const auto& v = oggetto(*verifica);
    p.verifica = Verifica{testo(v, "comando"), testo(v, "esito"), numero(v, "quando"), testo(v, "uscita")};
  }
  p.budget = numero(o, "budget");
  p.spesaOggi = numero(o, "spesaOggi");
  p.cartelle = elenco(o, "cartelle");
  return p;
}

Json inJson(const Scontro& s) { return {{"con", s.con}, {"file", s.file}}; }

Json inJson(const Sessione& s) {
  Json o = {{"id", s.id},         {"ramo", s.ramo},       {"cartella", s.cartella},
            {"radice", s.radice}, {"stato", nomeStato(s.stato)}, {"eta", s.eta},
            {"file", s.file},     {"sporchi", s.sporchi}, {"nota", s.nota},
            {"remoto", s.remoto}};
  if (s.scontro) o["scontro"] = inJson(*s.scontro);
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
  if (p.verifica) {
    const auto& v = *p.verifica;
    o["verifica"] = {{"comando", v.comando}, {"esito", v.esito}, {"quando", v.quando}, {"uscita", v.uscita}};
  }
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

std::optional<Registro> Registro::decodifica(std::string_view testoFile) {
  auto valore = analizza(testoFile);
  if (!valore || !valore->is_object()) return std::nullopt;
  try {
    Registro r;
    r.aggiornato = numero(*valore, "aggiornato");
    const auto& progetti = oggetto(richiesto(*valore, "progetti"));
    for (const auto& [chiave, progetto] : progetti.items()) r.progetti.emplace(chiave, progettoDa(oggetto(progetto)));
    return r;
  } catch (const Rifiuto&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::optional<Registro> Registro::leggi() {
  auto testoFile = leggiFile(Dove::registro());
  if (!testoFile) return std::nullopt;
  return decodifica(*testoFile);
}

std::vector<std::string> fileToccati(const Sessione& sessione) {
  std::vector<std::string> tutti = sessione.file;
  tutti.insert(tutti.end(), sessione.sporchi.begin(), sessione.sporchi.end());
  ordina(tutti, true);
  return tutti;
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

Json inJson(const Lanterna& l) { return {{"ramo", l.ramo}, {"cosa", l.cosa}, {"quando", l.quando}, {"pid", l.pid}}; }

std::optional<Lanterna> lanternaDa(const Json& valore) {
  try {
    return lanternaRichiesta(oggetto(valore));
  } catch (const Rifiuto&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

namespace Raccoglitore {

std::optional<std::string> scrivi(const Registro& registro, const std::string& percorso) {
  if (int errore = creaCartelle(cartellaDi(percorso)); errore != 0) return std::strerror(errore);
  auto valore = inJson(registro);
  if (!tuttoFinito(valore)) return "un numero non finito non si scrive in JSON";
  std::string testoFile;
  try {
    testoFile = valore.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return e.what();
  }
  if (int errore = scriviAtomico(percorso, testoFile); errore != 0) return std::strerror(errore);
  return std::nullopt;
}

}  // namespace Raccoglitore

}  // namespace tesmo
