#include "team/documento.hpp"

#include <algorithm>

#include "base/texto.hpp"
#include "queue/deposito.hpp"
#include "registry/verifica.hpp"
#include "team/macchine.hpp"
#include "team/squadra.hpp"

namespace tesmo::Squadra {

namespace {

constexpr std::size_t kRitiriMassimi = 256;

std::string sostituisci(std::string testo, const std::string& da, const std::string& a) {
  for (auto i = testo.find(da); !da.empty() && i != std::string::npos; i = testo.find(da, i + a.size()))
    testo.replace(i, da.size(), a);
  return testo;
}

// A branch's or a machine's name: one name, never what reads as two lines or two names.
bool nome(const std::string& testo) { return testo.size() <= 512 && nomePulito(testo); }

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
    if (nome(s)) v.push_back(s);
  }
  return v;
}

// What another machine wrote as the queue's state names commits by their ids and branches by clean names, and
// every text in it reads as text; anything else is not taken (a commit given to git as an option, a name that
// reads as more than one, a terminal's escape sequence).
bool sano(const Coda::Stato& s) {
  auto commit = [](const std::string& c) { return c.empty() || commitValido(c); };
  auto uniti = [&](const std::vector<Coda::Unito>& v) {
    return std::all_of(v.begin(), v.end(),
                       [&](const Coda::Unito& u) { return commit(u.testa) && nome(u.ramo); });
  };
  bool guasti = std::all_of(s.guasti.begin(), s.guasti.end(), [&](const Coda::Guasto& g) {
    return commit(g.testa) && nome(g.ramo) && (g.scontro.con.empty() || nome(g.scontro.con));
  });
  bool voci = !s.inVerifica ||
              (commit(s.inVerifica->base) &&
               std::all_of(s.inVerifica->voci.begin(), s.inVerifica->voci.end(), [&](const Coda::Voce& v) {
                 return commit(v.testa) && commit(v.fusione) && nome(v.ramo);
               }));
  bool usciti = std::all_of(s.usciti.begin(), s.usciti.end(),
                            [&](const Coda::Uscito& u) { return commit(u.testa) && nome(u.ramo); });
  return commit(s.raccolta) && uniti(s.uniti) && uniti(s.entrati) && usciti && guasti && voci &&
         tuttoLeggibile(Coda::inJson(s));
}

const std::map<Notizia::Tipo, std::string> kTipi = {{Notizia::Tipo::verifica, "verifica"},
                                                    {Notizia::Tipo::oltre, "oltre"},
                                                    {Notizia::Tipo::dipendente, "dipendente"}};

bool corto(const std::string& c) {
  return c.size() >= 4 && c.size() <= 64 && std::all_of(c.begin(), c.end(), [](char x) {
           return (x >= '0' && x <= '9') || (x >= 'a' && x <= 'f');
         });
}

// A notice of a failed verification as this machine's own queue wrote it, back into its fields.
std::optional<Notizia> notiziaVerifica(const Coda::Avviso& a) {
  auto motivo = motivoVerifica(a.testo);
  if (!motivo) return std::nullopt;
  const std::string inizio = ". Verifica di ", ultime = ". Ultime righe:\n";
  auto resto = motivo->substr(inizio.size());
  auto due = resto.find(": ");
  if (due == std::string::npos) return std::nullopt;
  Notizia n{Notizia::Tipo::verifica, a.ramo, resto.substr(0, due), "", "", "", a.quando};
  auto esito = resto.substr(due + 2);
  if (auto u = esito.find(ultime); u != std::string::npos) {
    n.ultime = esito.substr(u + ultime.size());
    esito.resize(u);
  } else if (!esito.empty() && esito.back() == '.') {
    esito.pop_back();
  }
  n.esito = esito;
  return n;
}

Json inJson(const Notizia& n) {
  return {{"tipo", kTipi.at(n.tipo)}, {"ramo", n.ramo}, {"commit", n.commit}, {"esito", n.esito},
          {"ultime", n.ultime},       {"con", n.con},   {"quando", n.quando}};
}

// A notice another machine wrote: each field checked, its output bounded, or nothing.
std::optional<Notizia> notiziaDa(const Json& j) {
  auto tipo = stringa(j, "tipo");
  auto ramo = stringa(j, "ramo");
  if (!tipo || !ramo || !nome(*ramo)) return std::nullopt;
  Notizia n;
  auto it = std::find_if(kTipi.begin(), kTipi.end(), [&](const auto& t) { return t.second == *tipo; });
  if (it == kTipi.end()) return std::nullopt;
  n.tipo = it->first;
  n.ramo = *ramo;
  n.commit = stringa(j, "commit").value_or("");
  n.esito = stringa(j, "esito").value_or("");
  n.ultime = Coda::ultimeRighe(stringa(j, "ultime").value_or(""), kRigheNotizia, kCaratteriNotizia);
  n.con = stringa(j, "con").value_or("");
  if (const auto* q = membro(j, "quando"); q != nullptr && q->is_number()) n.quando = q->get<double>();
  bool ok = true;
  if (n.tipo == Notizia::Tipo::verifica)
    ok = corto(n.commit) && n.esito.size() <= 200 && nomePulito(n.esito) && leggibile(n.ultime);
  if (n.tipo == Notizia::Tipo::dipendente) ok = nome(n.con) && !n.con.empty();
  return ok ? std::optional(n) : std::nullopt;
}

}  // namespace

std::optional<std::string> testoNotizia(const Notizia& n, const std::string& ramo, const std::string& commit,
                                        const std::string& con, const std::string& tronco,
                                        const std::string& eseguibile) {
  switch (n.tipo) {
    case Notizia::Tipo::verifica:
      return avvisoVerifica({.ramo = ramo,
                             .eseguibile = eseguibile,
                             .commit = n.commit,
                             .esito = n.esito,
                             .ultime = Coda::ultimeRighe(n.ultime, kRigheNotizia, kCaratteriNotizia)});
    case Notizia::Tipo::oltre:
      if (!commitValido(commit)) return std::nullopt;
      return Coda::avvisoOltre(ramo, commit, eseguibile);
    case Notizia::Tipo::dipendente:
      return Coda::avvisoDipendente(ramo, con, tronco, eseguibile);
  }
  return std::nullopt;
}

std::string alias(const std::string& ramo, const std::string& nome, const std::set<std::string>& presi) {
  auto base = ramo + " su " + nome;
  auto scelto = base;
  for (int n = 2; presi.count(scelto) != 0; ++n) scelto = base + " (" + std::to_string(n) + ")";
  return scelto;
}

Coda::Esito traduci(const Coda::Esito& esito, const std::map<std::string, Origine>& voci,
                    const std::string& io) {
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
    if (const auto* o = mio(a)) t.avvisi[o->ramo] = sostituisci(testo, a, o->ramo);
  }
  return t;
}

std::map<std::string, std::string> avvisiMiei(const std::vector<Notizia>& notizie,
                                              const std::map<std::string, Origine>& voci,
                                              const std::string& io,
                                              const std::map<std::string, std::string>& dichiarati,
                                              const std::string& tronco, const std::string& eseguibile) {
  auto nomeQui = [&](const std::string& a) {
    auto it = voci.find(a);
    return it != voci.end() && it->second.macchina == io ? it->second.ramo : a;
  };
  std::map<std::string, std::string> testi;
  for (const auto& n : notizie) {
    auto it = voci.find(n.ramo);
    if (it == voci.end() || it->second.macchina != io) continue;
    const auto& ramo = it->second.ramo;
    auto d = dichiarati.find(ramo);
    auto testo =
        testoNotizia(n, ramo, d == dichiarati.end() ? "" : d->second, nomeQui(n.con), tronco, eseguibile);
    if (testo) testi[ramo] = *testo;
  }
  return testi;
}

Json documentoCoda(const std::string& capo, Coda::Stato stato, const Coda::Esito& esito,
                   const std::map<std::string, Origine>& voci, const std::vector<Ritiro>& ritiri) {
  Json notizie = Json::array();
  for (auto& a : stato.avvisi) {
    if (auto n = notiziaVerifica(a)) notizie.push_back(inJson(*n));
    a.testo.clear();  // the words stay with the machine that made them
  }
  for (const auto& a : esito.oltre) notizie.push_back(inJson(Notizia{Notizia::Tipo::oltre, a}));
  for (const auto& [a, con] : stato.dipendenti)
    notizie.push_back(inJson(Notizia{Notizia::Tipo::dipendente, a, "", "", "", con}));
  Json v = Json::object();
  for (const auto& [a, o] : voci) v[a] = {{"macchina", o.macchina}, {"ramo", o.ramo}};
  Json r = Json::array();
  for (const auto& x : ritiri)
    r.push_back({{"macchina", x.macchina}, {"ramo", x.ramo}, {"quando", x.quando}, {"libera", x.libera}});
  return Json{{"capo", capo},
              {"stato", Coda::inJson(stato)},
              {"ordine", esito.ordine ? Json(*esito.ordine) : Json()},
              {"oltre", esito.oltre},
              {"notizie", std::move(notizie)},
              {"voci", std::move(v)},
              {"ritiri", std::move(r)}};
}

std::optional<LettoCoda> letturaCoda(const Json& j) {
  const auto* stato = membro(j, "stato");
  if (stato == nullptr || !stato->is_object()) return std::nullopt;
  LettoCoda l;
  l.capo = stringa(j, "capo").value_or("");
  l.stato = Coda::statoDa(*stato);
  if (!sano(l.stato)) return std::nullopt;
  // Another machine's words never reach an agent: only the fields of its notices are read.
  for (auto& a : l.stato.avvisi) a.testo.clear();
  auto& v = l.vista;
  v.uniti = Coda::uniti(l.stato);
  v.daSistemare = Coda::daSistemare(l.stato);
  v.cicatrici = l.stato.cicatrici;
  v.verifica = l.stato.verifica;
  if (l.stato.inVerifica) v.inVerifica = l.stato.inVerifica->rami();
  if (const auto* ordine = membro(j, "ordine"); ordine != nullptr && ordine->is_array())
    v.ordine = pulite(ordine);
  v.oltre = pulite(membro(j, "oltre"));
  if (const auto* notizie = membro(j, "notizie"); notizie != nullptr && notizie->is_array()) {
    for (const auto& n : *notizie) {
      if (l.notizie.size() >= kRitiriMassimi) break;
      if (auto letta = notiziaDa(n)) l.notizie.push_back(std::move(*letta));
    }
  }
  if (const auto* voci = membro(j, "voci"); voci != nullptr && voci->is_object()) {
    for (const auto& [a, o] : voci->items()) {
      auto macchina = stringa(o, "macchina");
      auto ramo = stringa(o, "ramo");
      if (nome(a) && macchina && idValido(*macchina) && ramo && ramoValido(*ramo))
        l.voci[a] = {*macchina, *ramo};
    }
  }
  if (auto remota = stringa(j, "remota"); remota && commitValido(*remota)) l.remota = *remota;
  if (const auto* ritiri = membro(j, "ritiri"); ritiri != nullptr && ritiri->is_array()) {
    for (const auto& x : *ritiri) {
      auto macchina = stringa(x, "macchina");
      auto ramo = stringa(x, "ramo");
      const auto* quando = membro(x, "quando");
      const auto* libera = membro(x, "libera");
      if (macchina && idValido(*macchina) && ramo && ramoValido(*ramo) && quando != nullptr &&
          quando->is_number() && libera != nullptr && libera->is_boolean() &&
          l.ritiri.size() < kRitiriMassimi)
        l.ritiri.push_back({*macchina, *ramo, quando->get<double>(), libera->get<bool>()});
    }
  }
  return l;
}

void riempi(Coda::Stato& stato, const std::vector<Notizia>& notizie, const std::string& eseguibile) {
  std::erase_if(stato.avvisi, [](const Coda::Avviso& a) { return a.testo.empty(); });
  for (const auto& n : notizie) {
    if (n.tipo != Notizia::Tipo::verifica) continue;
    if (auto testo = testoNotizia(n, n.ramo, "", "", "", eseguibile))
      stato.avvisi.push_back({n.ramo, *testo, n.quando});
  }
}

}  // namespace tesmo::Squadra
