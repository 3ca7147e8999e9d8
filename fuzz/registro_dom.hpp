// The registry decoded through a whole JSON document: the reference that the streaming decoder must agree
// with.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "registry/registro.hpp"

namespace tesmo::fuzz::dom {

namespace {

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

// A number written as an integer beyond every 64-bit range: its double, kept apart (as eight bytes) so that
// an Int field can refuse it while a Double field reads it.
double enorme(const Json& v) {
  double d = 0;
  std::memcpy(&d, v.get_binary().data(), sizeof d);
  return d;
}

double numero(const Json& o, const char* chiave) {
  const auto& v = richiesto(o, chiave);
  if (v.is_binary()) return enorme(v);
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
  if (!std::isfinite(d) || std::trunc(d) != d || d < static_cast<double>(minimo) ||
      d >= 9223372036854775808.0 || d > static_cast<double>(massimo)) {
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
  // A notice of another type is passed over, as a key the reader does not know.
  if (auto it = o.find("avviso"); it != o.end() && it->is_string()) s.avviso = it->get<std::string>();
  if (auto it = o.find("spesa"); it != o.end() && it->is_number() && std::isfinite(it->get<double>()))
    s.spesa = it->get<double>();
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
  p.sovrapposizioni = elencoDi<Sovrapposizione>(o, "sovrapposizioni", [](const Json& s) {
    return Sovrapposizione{testo(s, "file"), elenco(s, "rami")};
  });
  p.coda = elenco(o, "coda");
  p.raccolta = elenco(o, "raccolta");
  p.previsti = elencoDi<ScontroPrevisto>(o, "previsti", [](const Json& s) {
    return ScontroPrevisto{elenco(s, "rami"), elenco(s, "file")};
  });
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
  if (auto it = o.find("budgetDuro"); it != o.end() && it->is_boolean()) p.budgetDuro = it->get<bool>();
  return p;
}

}  // namespace

// The library's document builder, but an integer literal too large for 64 bits becomes binary (see enorme).
struct Costruttore {
  explicit Costruttore(Json& j) : dom(j, false) {}
  bool null() { return dom.null(); }
  bool boolean(bool b) { return dom.boolean(b); }
  bool number_integer(Json::number_integer_t n) { return dom.number_integer(n); }
  bool number_unsigned(Json::number_unsigned_t n) { return dom.number_unsigned(n); }
  bool number_float(Json::number_float_t d, const Json::string_t& scritto) {
    if (scritto.find_first_of(".eE") != Json::string_t::npos) return dom.number_float(d, scritto);
    Json::binary_t otto(std::vector<std::uint8_t>(sizeof d));
    std::memcpy(otto.data(), &d, sizeof d);
    return dom.binary(otto);
  }
  bool string(Json::string_t& s) { return dom.string(s); }
  bool binary(Json::binary_t& b) { return dom.binary(b); }
  bool start_object(std::size_t n) { return dom.start_object(n); }
  bool key(Json::string_t& k) { return dom.key(k); }
  bool end_object() { return dom.end_object(); }
  bool start_array(std::size_t n) { return dom.start_array(n); }
  bool end_array() { return dom.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
  nlohmann::detail::json_sax_dom_parser<Json> dom;
};

inline std::optional<Registro> decodifica(std::string_view testoFile) {
  // No nesting limit here (the streaming decoder skips any depth); a NUL byte is no JSON.
  if (testoFile.find('\0') != std::string_view::npos) return std::nullopt;
  Json documento;
  auto leggi = [&documento](std::string_view testo) {
    documento = Json();
    Costruttore costruttore(documento);
    return Json::sax_parse(testo.begin(), testo.end(), &costruttore);
  };
  // Lone surrogate escapes read as U+FFFD, as analizza reads them.
  bool letto = leggi(testoFile);
  if (!letto) {
    auto riparato = senzaSurrogatiSoli(testoFile);
    letto = riparato && leggi(*riparato);
  }
  if (!letto || !documento.is_object()) return std::nullopt;
  const Json* valore = &documento;
  try {
    Registro r;
    r.aggiornato = numero(*valore, "aggiornato");
    const auto& progetti = oggetto(richiesto(*valore, "progetti"));
    for (const auto& [chiave, progetto] : progetti.items())
      r.progetti.emplace(chiave, progettoDa(oggetto(progetto)));
    return r;
  } catch (const Rifiuto&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace tesmo::fuzz::dom
