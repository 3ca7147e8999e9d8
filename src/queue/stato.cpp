#include <cstdio>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"
#include "queue/coda.hpp"
#include "registry/verifica.hpp"

namespace tesmo::Coda {

namespace {

std::string testoDi(const Json& o, const std::string& chiave) { return stringa(o, chiave).value_or(""); }

double numeroDi(const Json& o, const std::string& chiave) {
  const auto* v = membro(o, chiave);
  return v != nullptr && v->is_number() ? v->get<double>() : 0;
}

std::vector<std::string> testiDi(const Json& o, const std::string& chiave) {
  const auto* v = membro(o, chiave);
  return v != nullptr ? stringhe(*v).value_or(std::vector<std::string>{}) : std::vector<std::string>{};
}

// The members of the array under `chiave` that are objects.
std::vector<const Json*> oggetti(const Json& o, const std::string& chiave) {
  std::vector<const Json*> risultato;
  const auto* v = membro(o, chiave);
  if (v == nullptr || !v->is_array()) return risultato;
  for (const auto& elemento : *v) {
    if (elemento.is_object()) risultato.push_back(&elemento);
  }
  return risultato;
}

}  // namespace

std::string fileStato() { return Dove::base() + "/coda.json"; }

std::string cartella(const std::string& progetto) {
  char esadecimale[17];
  std::snprintf(esadecimale, sizeof esadecimale, "%llx", static_cast<unsigned long long>(impronta(progetto)));
  // Absolute, because git is handed it from the project's folder.
  auto base = Dove::base();
  if (!iniziaCon(base, "/")) base = cartellaCorrente() + "/" + base;
  return base + "/coda/" + esadecimale;
}

namespace {

Json inJson(const std::vector<Unito>& rami) {
  Json lista = Json::array();
  for (const auto& u : rami) lista.push_back({{"ramo", u.ramo}, {"testa", u.testa}});
  return lista;
}

std::vector<Unito> unitiDa(const Json& o, const std::string& chiave) {
  std::vector<Unito> rami;
  for (const auto* u : oggetti(o, chiave)) rami.push_back({testoDi(*u, "ramo"), testoDi(*u, "testa")});
  return rami;
}

// Withdrawn work keeps the older version's fields (`ramo`, `testa`), which it reads as it always did.
Json inJson(const std::vector<Uscito>& usciti) {
  Json lista = Json::array();
  for (const auto& u : usciti) lista.push_back({{"ramo", u.ramo}, {"testa", u.testa}, {"perche", u.perche}});
  return lista;
}

std::vector<Uscito> uscitiDa(const Json& o) {
  std::vector<Uscito> usciti;
  for (const auto* u : oggetti(o, "usciti")) {
    auto perche = testoDi(*u, "perche");
    usciti.push_back(
        {testoDi(*u, "ramo"), testoDi(*u, "testa"), perche.empty() ? std::string(kUscitoRitirato) : perche});
  }
  return usciti;
}

Json inJson(const InVerifica& v) {
  Json voci = Json::array();
  for (const auto& voce : v.voci) {
    voci.push_back({{"ramo", voce.ramo},
                    {"testa", voce.testa},
                    {"dichiarato", voce.dichiarato},
                    {"fusione", voce.fusione}});
  }
  Json o = {{"voci", std::move(voci)}, {"quanti", v.quanti}, {"base", v.base},
            {"comando", v.comando},    {"inizio", v.inizio}, {"fallisce", v.fallisce}};
  if (v.esito) o["esito"] = inJson(*v.esito);
  if (v.prima) o["prima"] = inJson(*v.prima);
  if (v.caduta) o["caduta"] = inJson(*v.caduta);
  return o;
}

std::size_t contoDi(const Json& o, const std::string& chiave) {
  const auto* v = membro(o, chiave);
  return v != nullptr && v->is_number_unsigned() ? v->get<std::size_t>() : 0;
}

std::optional<Verifica> verificaIn(const Json& o, const std::string& chiave) {
  const auto* v = membro(o, chiave);
  if (v == nullptr || !v->is_object()) return std::nullopt;
  return verificaDa(*v);
}

InVerifica inVerificaDa(const Json& o) {
  InVerifica iv;
  for (const auto* voce : oggetti(o, "voci")) {
    iv.voci.push_back({testoDi(*voce, "ramo"), testoDi(*voce, "testa"), numeroDi(*voce, "dichiarato"),
                       testoDi(*voce, "fusione")});
  }
  iv.quanti = contoDi(o, "quanti");
  if (membro(o, "voci") == nullptr) {
    // An earlier version verified one branch at a time.
    iv.voci = {{testoDi(o, "ramo"), testoDi(o, "testa"), numeroDi(o, "dichiarato"), testoDi(o, "commit")}};
    iv.quanti = 1;
  }
  iv.base = testoDi(o, "base");
  iv.comando = testoDi(o, "comando");
  iv.inizio = numeroDi(o, "inizio");
  iv.esito = verificaIn(o, "esito");
  iv.prima = verificaIn(o, "prima");
  iv.fallisce = std::min(contoDi(o, "fallisce"), iv.voci.size());
  iv.caduta = verificaIn(o, "caduta");
  return iv;
}

}  // namespace

Json inJson(const Stato& stato) {
  Json uniti = inJson(stato.uniti);
  Json guasti = Json::array();
  for (const auto& g : stato.guasti) {
    guasti.push_back({{"ramo", g.ramo},
                      {"con", g.scontro.con},
                      {"file", g.scontro.file},
                      {"testa", g.testa},
                      {"dichiarato", g.dichiarato}});
  }
  Json cicatrici = Json::array();
  for (const auto& c : stato.cicatrici) {
    cicatrici.push_back({{"file", c.file}, {"volte", c.volte}, {"ultimo", c.ultimo}, {"rami", c.rami}});
  }
  Json avvisi = Json::array();
  for (const auto& a : stato.avvisi)
    avvisi.push_back({{"ramo", a.ramo}, {"testo", a.testo}, {"quando", a.quando}});
  Json o = {{"uniti", std::move(uniti)},
            {"guasti", std::move(guasti)},
            {"cicatrici", std::move(cicatrici)},
            {"raccolta", stato.raccolta},
            {"usciti", inJson(stato.usciti)},
            {"dipendenti", stato.dipendenti},
            {"avvisi", std::move(avvisi)},
            {"ostacolo", stato.ostacolo},
            {"posti", stato.posti},
            {"entrati", inJson(stato.entrati)}};
  if (!stato.instabile.empty()) o["instabile"] = stato.instabile;
  if (stato.verifica) o["verifica"] = inJson(*stato.verifica);
  if (stato.inVerifica) o["inVerifica"] = inJson(*stato.inVerifica);
  return o;
}

Stato statoDa(const Json& o) {
  Stato stato;
  stato.uniti = unitiDa(o, "uniti");
  stato.usciti = uscitiDa(o);
  // A state from a version that kept no record of merged work: what is merged now is all it knows.
  stato.entrati = membro(o, "entrati") != nullptr ? unitiDa(o, "entrati") : stato.uniti;
  stato.raccolta = testoDi(o, "raccolta");
  stato.ostacolo = testoDi(o, "ostacolo");
  stato.instabile = testoDi(o, "instabile");
  if (const auto* d = membro(o, "dipendenti"); d != nullptr && d->is_object()) {
    for (const auto& [ramo, con] : d->items()) {
      if (con.is_string()) stato.dipendenti[ramo] = con.get<std::string>();
    }
  }
  if (const auto* d = membro(o, "posti"); d != nullptr && d->is_object()) {
    for (const auto& [ramo, quando] : d->items()) {
      if (quando.is_number()) stato.posti[ramo] = quando.get<double>();
    }
  }
  for (const auto* a : oggetti(o, "avvisi"))
    stato.avvisi.push_back({testoDi(*a, "ramo"), testoDi(*a, "testo"), numeroDi(*a, "quando")});
  for (const auto* g : oggetti(o, "guasti")) {
    stato.guasti.push_back({testoDi(*g, "ramo"), Scontro{testoDi(*g, "con"), testiDi(*g, "file")},
                            testoDi(*g, "testa"), numeroDi(*g, "dichiarato")});
  }
  for (const auto* c : oggetti(o, "cicatrici")) {
    const auto* volte = membro(*c, "volte");
    std::int64_t n = volte != nullptr && volte->is_number_integer() ? volte->get<std::int64_t>() : 0;
    stato.cicatrici.push_back({testoDi(*c, "file"), n, numeroDi(*c, "ultimo"), testiDi(*c, "rami")});
  }
  if (const auto* v = membro(o, "verifica"); v != nullptr && v->is_object()) stato.verifica = verificaDa(*v);
  if (const auto* v = membro(o, "inVerifica"); v != nullptr && v->is_object()) {
    auto iv = inVerificaDa(*v);
    if (iv.quanti >= 1 && iv.quanti <= iv.voci.size()) stato.inVerifica = std::move(iv);
  }
  return stato;
}

namespace {

// The whole state file as an object: an empty one when there is none, nothing when it is there but cannot be
// read whole.
std::optional<Json> tuttoLeggibile() {
  auto testo = leggiMio(fileStato());
  if (!testo) {
    if (identitaDi(fileStato())) return std::nullopt;
    return Json::object();
  }
  auto valore = analizzaSenzaEccessi(*testo);
  if (!valore || !valore->is_object()) return std::nullopt;
  return valore;
}

}  // namespace

std::optional<Stato> carica(const std::string& progetto) {
  auto tutto = tuttoLeggibile();
  if (!tutto) return std::nullopt;
  const auto* o = membro(*tutto, progetto);
  if (o == nullptr) return Stato{};
  if (!o->is_object()) return std::nullopt;
  return statoDa(*o);
}

Stato leggi(const std::string& progetto) { return carica(progetto).value_or(Stato{}); }

Fatto modifica(const std::string& progetto, const std::function<void(Stato&)>& cambia) {
  bool illeggibile = false;
  auto fatto = Dove::modificaJSON(fileStato(), [&](Json& tutto) {
    // Read again under the lock: a broken file must not be replaced by one that forgot what it held.
    auto letto = tuttoLeggibile();
    const auto* mio = letto ? membro(*letto, progetto) : nullptr;
    if (!letto || (mio != nullptr && !mio->is_object())) {
      illeggibile = true;
      return false;
    }
    const auto* o = membro(tutto, progetto);
    auto stato = o != nullptr && o->is_object() ? statoDa(*o) : Stato{};
    auto prima = stato;
    cambia(stato);
    if (stato == prima && o != nullptr) return false;
    tutto[progetto] = inJson(stato);
    return true;
  });
  if (illeggibile) return Fatto::no(nonLeggo());
  return fatto;
}

std::string nonLeggo() {
  return "non riesco a leggere " + fileStato() +
         ": finché non torna leggibile la coda non unisce niente, per non dimenticare il lavoro uscito.";
}

}  // namespace tesmo::Coda
