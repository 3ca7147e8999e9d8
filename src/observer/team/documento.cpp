#include "observer/team/documento.hpp"

#include <algorithm>

#include "base/texto.hpp"
#include "team/macchine.hpp"
#include "team/squadra.hpp"

namespace tesmo::Osservatore {

namespace {

constexpr std::size_t kRitiriMassimi = 256;

constexpr const char* kSegnaposto = "{tesmo}";

std::string sostituisci(std::string testo, const std::string& da, const std::string& a) {
  for (auto i = testo.find(da); !da.empty() && i != std::string::npos; i = testo.find(da, i + a.size()))
    testo.replace(i, da.size(), a);
  return testo;
}

bool pulito(const std::string& testo) { return testo.size() <= 4096 && testoPulito(testo); }

// Text a person or an agent reads, as clean as a name but for its lines and tabs.
bool leggibile(std::string testo) {
  std::replace(testo.begin(), testo.end(), '\t', ' ');
  auto righe = dividi(testo, '\n');
  return std::all_of(righe.begin(), righe.end(), [](const std::string& r) { return testoPulito(r); });
}

bool tuttoLeggibile(const Json& j) {
  if (j.is_string()) return leggibile(j.get<std::string>());
  if (j.is_array()) return std::all_of(j.begin(), j.end(), [](const Json& v) { return tuttoLeggibile(v); });
  if (!j.is_object()) return true;
  for (const auto& [chiave, valore] : j.items()) {
    if (!leggibile(chiave) || !tuttoLeggibile(valore)) return false;
  }
  return true;
}

std::vector<std::string> pulite(const Json* j) {
  std::vector<std::string> v;
  for (const auto& s :
       j != nullptr ? stringhe(*j).value_or(std::vector<std::string>{}) : std::vector<std::string>{}) {
    if (pulito(s)) v.push_back(s);
  }
  return v;
}

// What another machine wrote as the queue's state names commits by their ids and branches by clean names, and
// every text in it reads as text; anything else is not taken (a commit given to git as an option, a name that
// reads as more than one, a terminal's escape sequence).
bool sano(const Coda::Stato& s) {
  auto commit = [](const std::string& c) { return c.empty() || Squadra::commitValido(c); };
  auto uniti = [&](const std::vector<Coda::Unito>& v) {
    return std::all_of(v.begin(), v.end(),
                       [&](const Coda::Unito& u) { return commit(u.testa) && pulito(u.ramo); });
  };
  bool guasti = std::all_of(s.guasti.begin(), s.guasti.end(), [&](const Coda::Guasto& g) {
    return commit(g.testa) && pulito(g.ramo) && pulito(g.scontro.con);
  });
  bool voci = !s.inVerifica ||
              (commit(s.inVerifica->base) &&
               std::all_of(s.inVerifica->voci.begin(), s.inVerifica->voci.end(), [&](const Coda::Voce& v) {
                 return commit(v.testa) && commit(v.fusione) && pulito(v.ramo);
               }));
  bool usciti = std::all_of(s.usciti.begin(), s.usciti.end(),
                            [&](const Coda::Uscito& u) { return commit(u.testa) && pulito(u.ramo); });
  return commit(s.raccolta) && uniti(s.uniti) && uniti(s.entrati) && usciti && guasti && voci &&
         tuttoLeggibile(Coda::inJson(s));
}

}  // namespace

std::string alias(const std::string& ramo, const std::string& nome, const std::set<std::string>& presi) {
  auto base = ramo + " su " + nome;
  auto scelto = base;
  for (int n = 2; presi.count(scelto) != 0; ++n) scelto = base + " (" + std::to_string(n) + ")";
  return scelto;
}

Coda::Esito traduci(const Coda::Esito& esito, const std::map<std::string, Origine>& voci,
                    const std::string& io, const std::string& eseguibile) {
  auto mio = [&](const std::string& a) -> const Origine* {
    auto it = voci.find(a);
    return it != voci.end() && it->second.macchina == io ? &it->second : nullptr;
  };
  auto nome = [&](const std::string& a) {
    const auto* o = mio(a);
    return o != nullptr ? o->ramo : a;
  };
  auto nomi = [&](std::vector<std::string> v) {
    for (auto& a : v) a = nome(a);
    return v;
  };
  Coda::Esito t = esito;
  t.uniti = nomi(esito.uniti);
  t.oltre = nomi(esito.oltre);
  t.inVerifica = nomi(esito.inVerifica);
  if (esito.ordine) t.ordine = nomi(*esito.ordine);
  for (auto& c : t.cicatrici) c.rami = nomi(c.rami);
  t.daSistemare.clear();
  for (auto [a, s] : esito.daSistemare) {
    if (!s.con.empty()) s.con = nome(s.con);
    t.daSistemare[nome(a)] = s;
  }
  // Each machine's agents are told there, by its own observer.
  t.avvisi.clear();
  for (const auto& [a, testo] : esito.avvisi) {
    if (const auto* o = mio(a)) {
      auto mioTesto = sostituisci(testo, a, o->ramo);
      t.avvisi[o->ramo] = eseguibile.empty() ? mioTesto : sostituisci(mioTesto, kSegnaposto, eseguibile);
    }
  }
  return t;
}

Json documentoCoda(const std::string& capo, Coda::Stato stato, const Coda::Esito& esito,
                   const std::map<std::string, Origine>& voci, const std::vector<Ritiro>& ritiri,
                   const std::string& eseguibile) {
  // Each machine's agents are told to run their own tesmo, not the path of the machine that wrote this.
  auto avvisi = esito.avvisi;
  for (auto& [a, testo] : avvisi) testo = sostituisci(testo, eseguibile, kSegnaposto);
  for (auto& a : stato.avvisi) a.testo = sostituisci(a.testo, eseguibile, kSegnaposto);
  Json v = Json::object();
  for (const auto& [a, o] : voci) v[a] = {{"macchina", o.macchina}, {"ramo", o.ramo}};
  Json r = Json::array();
  for (const auto& x : ritiri)
    r.push_back({{"macchina", x.macchina}, {"ramo", x.ramo}, {"quando", x.quando}, {"libera", x.libera}});
  return Json{{"capo", capo},
              {"stato", Coda::inJson(stato)},
              {"ordine", esito.ordine ? Json(*esito.ordine) : Json()},
              {"oltre", esito.oltre},
              {"avvisi", std::move(avvisi)},
              {"voci", std::move(v)},
              {"ritiri", std::move(r)}};
}

std::optional<LettoCoda> letturaCoda(const Json& j) {
  const auto* stato = membro(j, "stato");
  if (stato == nullptr || !stato->is_object()) return std::nullopt;
  LettoCoda l;
  l.stato = Coda::statoDa(*stato);
  if (!sano(l.stato)) return std::nullopt;
  auto& v = l.vista;
  v.uniti = Coda::uniti(l.stato);
  v.daSistemare = Coda::daSistemare(l.stato);
  v.cicatrici = l.stato.cicatrici;
  v.verifica = l.stato.verifica;
  if (l.stato.inVerifica) v.inVerifica = l.stato.inVerifica->rami();
  if (const auto* ordine = membro(j, "ordine"); ordine != nullptr && ordine->is_array())
    v.ordine = pulite(ordine);
  v.oltre = pulite(membro(j, "oltre"));
  if (const auto* avvisi = membro(j, "avvisi"); avvisi != nullptr && avvisi->is_object()) {
    for (const auto& [a, testo] : avvisi->items()) {
      if (testo.is_string() && pulito(a) && leggibile(testo.get<std::string>()))
        v.avvisi[a] = testo.get<std::string>();
    }
  }
  if (const auto* voci = membro(j, "voci"); voci != nullptr && voci->is_object()) {
    for (const auto& [a, o] : voci->items()) {
      auto macchina = stringa(o, "macchina");
      auto ramo = stringa(o, "ramo");
      if (pulito(a) && macchina && Squadra::idValido(*macchina) && ramo && Squadra::ramoValido(*ramo))
        l.voci[a] = {*macchina, *ramo};
    }
  }
  if (auto remota = stringa(j, "remota"); remota && Squadra::commitValido(*remota)) l.remota = *remota;
  if (const auto* ritiri = membro(j, "ritiri"); ritiri != nullptr && ritiri->is_array()) {
    for (const auto& x : *ritiri) {
      auto macchina = stringa(x, "macchina");
      auto ramo = stringa(x, "ramo");
      const auto* quando = membro(x, "quando");
      const auto* libera = membro(x, "libera");
      if (macchina && Squadra::idValido(*macchina) && ramo && Squadra::ramoValido(*ramo) &&
          quando != nullptr && quando->is_number() && libera != nullptr && libera->is_boolean() &&
          l.ritiri.size() < kRitiriMassimi)
        l.ritiri.push_back({*macchina, *ramo, quando->get<double>(), libera->get<bool>()});
    }
  }
  return l;
}

void riempi(Coda::Stato& stato, const std::string& eseguibile) {
  for (auto& a : stato.avvisi) a.testo = sostituisci(a.testo, kSegnaposto, eseguibile);
}

}  // namespace tesmo::Osservatore
