#include "registry/spesa.hpp"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/json.hpp"
#include "registry/lettore.hpp"

namespace tesmo::Spesa {

Token& Token::operator+=(const Token& a) {
  ingresso += a.ingresso, uscita += a.uscita, scrittura5m += a.scrittura5m, scrittura1h += a.scrittura1h;
  lettura += a.lettura;
  return *this;
}

Token& Token::operator-=(const Token& a) {
  ingresso -= a.ingresso, uscita -= a.uscita, scrittura5m -= a.scrittura5m, scrittura1h -= a.scrittura1h;
  lettura -= a.lettura;
  return *this;
}

namespace {

std::optional<double> prezzoIn(const Json& o, const char* chiave) {
  const auto* v = membro(o, chiave);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  double d = v->get<double>();
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  return d;
}

// Input and output are required; cache prices follow the host's multiples of input when not given.
std::optional<Tariffe> tariffe(const Json& o) {
  auto ingresso = prezzoIn(o, "ingresso"), uscita = prezzoIn(o, "uscita");
  if (!ingresso || !uscita) return std::nullopt;
  return Tariffe{*ingresso, *uscita, prezzoIn(o, "scrittura5m").value_or(*ingresso * 1.25),
                 prezzoIn(o, "scrittura1h").value_or(*ingresso * 2),
                 prezzoIn(o, "lettura").value_or(*ingresso / 10)};
}

}  // namespace

Listino listino(const Json& tabella) {
  Listino l;
  if (!tabella.is_object()) return l;
  if (auto data = stringa(tabella, "data")) l.data = *data;
  if (auto fonte = stringa(tabella, "fonte")) l.fonte = *fonte;
  const auto* modelli = membro(tabella, "modelli");
  const Json& voci = (modelli != nullptr && modelli->is_object()) ? *modelli : tabella;
  for (const auto& [nome, valore] : voci.items()) {
    if (!valore.is_object()) continue;
    auto base = tariffe(valore);
    if (!base) continue;
    Prezzo p{*base};
    if (const auto* oltre = membro(valore, "oltre"); oltre != nullptr && oltre->is_object())
      p.lungo = tariffe(*oltre);
    l.modelli[nome] = p;
  }
  return l;
}

Listino unisci(Listino base, const Listino& sopra) {
  for (const auto& [nome, prezzo] : sopra.modelli) base.modelli[nome] = prezzo;
  return base;
}

const Prezzo* prezzoDi(const Listino& listino, std::string_view modello) {
  if (auto it = listino.modelli.find(modello); it != listino.modelli.end()) return &it->second;
  // claude-sonnet-4-5-20250929 is claude-sonnet-4-5 at one snapshot.
  auto trattino = modello.rfind('-');
  if (trattino == std::string_view::npos || modello.size() - trattino != 9) return nullptr;
  for (auto c : modello.substr(trattino + 1)) {
    if (c < '0' || c > '9') return nullptr;
  }
  auto it = listino.modelli.find(modello.substr(0, trattino));
  return it != listino.modelli.end() ? &it->second : nullptr;
}

double costo(const Prezzo& prezzo, const Token& t, bool lungo) {
  const auto& r = lungo && prezzo.lungo ? *prezzo.lungo : prezzo.base;
  double dollari = static_cast<double>(t.ingresso) * r.ingresso + static_cast<double>(t.uscita) * r.uscita +
                   static_cast<double>(t.scrittura5m) * r.scrittura5m +
                   static_cast<double>(t.scrittura1h) * r.scrittura1h +
                   static_cast<double>(t.lettura) * r.lettura;
  return dollari / 1e6;
}

namespace {

bool cifre(std::string_view t, std::size_t da, std::size_t quante, int& valore) {
  if (da + quante > t.size()) return false;
  valore = 0;
  for (std::size_t i = da; i < da + quante; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    valore = valore * 10 + (t[i] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t giorniDa(int anno, int mese, int giorno) {
  anno -= mese <= 2 ? 1 : 0;
  std::int64_t era = (anno >= 0 ? anno : anno - 399) / 400;
  auto anniEra = static_cast<std::int64_t>(anno - era * 400);
  std::int64_t giornoAnno = (153 * (mese + (mese > 2 ? -3 : 9)) + 2) / 5 + giorno - 1;
  std::int64_t giornoEra = anniEra * 365 + anniEra / 4 - anniEra / 100 + giornoAnno;
  return era * 146097 + giornoEra - 719468;
}

std::uint64_t quantita(LettoreJson& l) {
  char c = l.prossimo();
  if (c != '-' && (c < '0' || c > '9')) {
    l.salta();
    return 0;
  }
  double d = l.numero().comeReale();
  if (!std::isfinite(d) || d < 0 || d > 1e15) return 0;
  return static_cast<std::uint64_t>(d);
}

std::optional<std::string> testo(LettoreJson& l) {
  if (l.prossimo() != '"') {
    l.salta();
    return std::nullopt;
  }
  return l.stringa();
}

struct Uso {
  Token token;
  std::uint64_t scrittura = 0;  // cache_creation_input_tokens, the total that the split below divides
  std::optional<std::uint64_t> cinque, ora;
  bool visto = false;
};

void leggiUso(LettoreJson& l, Uso& u) {
  if (l.prossimo() != '{') return l.salta();
  u.visto = true;
  l.oggettoVisto([&](std::string_view k) {
    if (k == "input_tokens") {
      u.token.ingresso = quantita(l);
    } else if (k == "output_tokens") {
      u.token.uscita = quantita(l);
    } else if (k == "cache_read_input_tokens") {
      u.token.lettura = quantita(l);
    } else if (k == "cache_creation_input_tokens") {
      u.scrittura = quantita(l);
    } else if (k == "cache_creation" && l.prossimo() == '{') {
      l.oggettoVisto([&](std::string_view c) {
        if (c == "ephemeral_5m_input_tokens") {
          u.cinque = quantita(l);
        } else if (c == "ephemeral_1h_input_tokens") {
          u.ora = quantita(l);
        } else {
          l.salta();
        }
      });
    } else {
      l.salta();
    }
  });
}

}  // namespace

std::optional<std::int64_t> giornoDi(std::string_view t) {
  int anno = 0, mese = 0, giorno = 0, ore = 0, minuti = 0, secondi = 0;
  if (!cifre(t, 0, 4, anno) || t.size() < 19 || t[4] != '-' || !cifre(t, 5, 2, mese) || t[7] != '-' ||
      !cifre(t, 8, 2, giorno) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !cifre(t, 11, 2, ore) ||
      t[13] != ':' || !cifre(t, 14, 2, minuti) || t[16] != ':' || !cifre(t, 17, 2, secondi))
    return std::nullopt;
  if (mese < 1 || mese > 12 || giorno < 1 || giorno > 31 || ore > 23 || minuti > 59 || secondi > 60)
    return std::nullopt;
  std::size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  }
  std::int64_t scarto = 0;
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
    ++i;
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    int oh = 0, om = 0;
    if (!cifre(t, i + 1, 2, oh) || i + 3 >= t.size() || t[i + 3] != ':' || !cifre(t, i + 4, 2, om))
      return std::nullopt;
    scarto = (t[i] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
    i += 6;
  } else {
    return std::nullopt;  // a time without its zone is no UTC time
  }
  if (i != t.size()) return std::nullopt;
  std::int64_t istante = giorniDa(anno, mese, giorno) * 86400 + ore * 3600 + minuti * 60 + secondi - scarto;
  return istante >= 0 ? istante / 86400 : -((-istante + 86399) / 86400);
}

std::optional<Riga> leggiRiga(std::string_view linea) {
  // Checked as it is walked: a strict walk of the values it skips costs little more than a trusting one
  // and never misreads a broken line.
  LettoreJson l(linea, true);
  Riga r;
  std::string tipo, istante, id, richiesta;
  Uso uso;
  bool haCosto = false;
  double costoScritto = 0;
  try {
    if (l.prossimo() != '{') return std::nullopt;
    l.oggettoVisto([&](std::string_view k) {
      if (k == "type") {
        tipo = testo(l).value_or("");
      } else if (k == "timestamp") {
        istante = testo(l).value_or("");
      } else if (k == "requestId") {
        richiesta = testo(l).value_or("");
      } else if (k == "cwd") {
        r.cwd = testo(l).value_or("");
      } else if (k == "costUSD") {
        if (char c = l.prossimo(); c == '-' || (c >= '0' && c <= '9')) {
          costoScritto = l.numero().comeReale();
          haCosto = std::isfinite(costoScritto) && costoScritto >= 0;
        } else {
          l.salta();
        }
      } else if (k == "message" && l.prossimo() == '{') {
        l.oggettoVisto([&](std::string_view m) {
          if (m == "id") {
            id = testo(l).value_or("");
          } else if (m == "model") {
            r.modello = testo(l).value_or("");
          } else if (m == "usage") {
            leggiUso(l, uso);
          } else {
            l.salta();
          }
        });
      } else {
        l.salta();
      }
    });
    l.fine();
  } catch (const ErroreSintassi&) {
    return std::nullopt;
  }
  if (tipo != "assistant" || !uso.visto) return std::nullopt;
  auto giorno = giornoDi(istante);
  if (!giorno) return std::nullopt;
  r.giorno = *giorno;
  r.token = uso.token;
  // The split by lifetime when the line has it; what it does not account for is billed as 5 minutes.
  std::uint64_t ora = std::min(uso.ora.value_or(0), uso.scrittura);
  std::uint64_t cinque = uso.cinque ? std::min(*uso.cinque, uso.scrittura - ora) : uso.scrittura - ora;
  r.token.scrittura1h = ora;
  r.token.scrittura5m = cinque + (uso.scrittura - ora - cinque);
  if (haCosto) r.costoScritto = costoScritto;
  if (!id.empty() || !richiesta.empty()) r.chiave = id + '\x1f' + richiesta;
  return r;
}

void Conto::togli(const Risposta& r) {
  auto it = gruppi_.find(r.gruppo);
  if (it == gruppi_.end()) return;
  it->second.token -= r.token;
  it->second.costoScritto -= r.costoScritto;
  if (it->second.token.tutti() == 0 && std::abs(it->second.costoScritto) < 1e-12) gruppi_.erase(it);
}

void Conto::metti(const Risposta& r) {
  auto& somma = gruppi_[r.gruppo];
  somma.token += r.token;
  somma.costoScritto += r.costoScritto;
}

void Conto::inizia(std::int64_t oggi) {
  if (oggi == giorno_) return;
  giorno_ = oggi;
  risposte_.clear();
  gruppi_.clear();
}

void Conto::aggiungi(const Riga& riga, std::int64_t oggi, std::string_view cwd) {
  inizia(oggi);
  if (riga.giorno != oggi) return;
  auto nuova = [&] {
    const auto& t = riga.token;
    std::uint64_t richiesta = t.ingresso + t.scrittura5m + t.scrittura1h + t.lettura;
    return Risposta{{std::string(cwd.empty() ? std::string_view(riga.cwd) : cwd), riga.modello,
                     richiesta > kSogliaLunga, riga.costoScritto.has_value()},
                    t,
                    riga.costoScritto.value_or(0)};
  };
  if (riga.chiave.empty()) return metti(nuova());
  auto it = risposte_.find(riga.chiave);
  if (it == risposte_.end()) {
    it = risposte_.emplace(riga.chiave, nuova()).first;
    return metti(it->second);
  }
  // Early copies carry a placeholder output count: the fullest copy is the response.
  if (riga.token.uscita <= it->second.token.uscita) return;
  togli(it->second);
  it->second = nuova();
  metti(it->second);
}

Voce& Voce::operator+=(const Voce& a) {
  costo += a.costo;
  for (const auto& [m, c] : a.perModello) perModello[m] += c;
  for (const auto& [m, t] : a.tokenPerModello) tokenPerModello[m] += t;
  for (const auto& [m, t] : a.senzaPrezzo) senzaPrezzo[m] += t;
  return *this;
}

std::map<std::string, Voce> perCartella(const Conto& conto, const Listino& listino) {
  std::map<std::string, Voce> voci;
  for (const auto& [g, somma] : conto.gruppi()) {
    auto& voce = voci[g.cwd];
    double dollari = 0;
    const auto* prezzo = prezzoDi(listino, g.modello);
    if (prezzo != nullptr) {
      // The long rates, for a model that has them, apply past its own threshold.
      dollari = costo(*prezzo, somma.token, g.lungo);
    } else if (g.conCosto) {
      dollari = somma.costoScritto;
    } else if (somma.token.tutti() > 0) {
      voce.senzaPrezzo[g.modello] += somma.token.tutti();
    }
    voce.costo += dollari;
    voce.perModello[g.modello] += dollari;
    voce.tokenPerModello[g.modello] += somma.token.tutti();
  }
  return voci;
}

std::string inTesto(const Riepilogo& r) {
  Json progetti = Json::object();
  for (const auto& [chiave, v] : r.progetti) {
    Json modelli = Json::object();
    for (const auto& [m, c] : v.perModello) {
      auto t = v.tokenPerModello.count(m) ? v.tokenPerModello.at(m) : 0;
      modelli[m] = {{"costo", c}, {"token", t}};
    }
    progetti[chiave] = {{"costo", v.costo}, {"modelli", modelli}, {"senzaPrezzo", v.senzaPrezzo}};
  }
  return compatto(Json{{"giorno", r.giorno}, {"progetti", progetti}});
}

std::optional<Riepilogo> riepilogoDa(std::string_view testo) {
  auto j = analizza(testo);
  if (!j || !j->is_object()) return std::nullopt;
  Riepilogo r;
  if (const auto* g = membro(*j, "giorno"); g != nullptr && g->is_number_integer())
    r.giorno = g->get<std::int64_t>();
  const auto* progetti = membro(*j, "progetti");
  if (progetti == nullptr || !progetti->is_object()) return r;
  auto numero = [](const Json& o, const char* k) {
    const auto* v = membro(o, k);
    return v != nullptr && v->is_number() && std::isfinite(v->get<double>()) ? v->get<double>() : 0.0;
  };
  for (const auto& [chiave, p] : progetti->items()) {
    if (!p.is_object()) continue;
    Voce v;
    v.costo = numero(p, "costo");
    if (const auto* modelli = membro(p, "modelli"); modelli != nullptr && modelli->is_object()) {
      for (const auto& [m, mv] : modelli->items()) {
        if (!mv.is_object()) continue;
        v.perModello[m] = numero(mv, "costo");
        v.tokenPerModello[m] = static_cast<std::uint64_t>(std::max(0.0, numero(mv, "token")));
      }
    }
    if (const auto* senza = membro(p, "senzaPrezzo"); senza != nullptr && senza->is_object()) {
      for (const auto& [m, t] : senza->items()) {
        if (t.is_number_unsigned()) v.senzaPrezzo[m] = t.get<std::uint64_t>();
      }
    }
    r.progetti[chiave] = std::move(v);
  }
  return r;
}

std::string fileRiepilogo() { return Dove::base() + "/spesa.json"; }

std::optional<Riepilogo> leggiRiepilogo() {
  auto testo = leggiFile(fileRiepilogo());
  return testo ? riepilogoDa(*testo) : std::nullopt;
}

std::string cartellaTrascrizioni(std::string_view cartella) {
  std::string uscita;
  uscita.reserve(cartella.size());
  for (std::size_t i = 0; i < cartella.size();) {
    auto b = static_cast<unsigned char>(cartella[i]);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) {
      uscita += static_cast<char>(b);
      ++i;
      continue;
    }
    // A character beyond the Basic Multilingual Plane is two UTF-16 units, so two dashes.
    std::size_t lunghezza = b < 0x80           ? 1
                            : (b >> 5) == 0x6  ? 2
                            : (b >> 4) == 0xE  ? 3
                            : (b >> 3) == 0x1E ? 4
                                               : 1;
    if (i + lunghezza > cartella.size()) lunghezza = 1;
    uscita += lunghezza == 4 ? "--" : "-";
    i += lunghezza;
  }
  return uscita;
}

}  // namespace tesmo::Spesa
