// The registry decoded through a whole JSON document: the reference that the streaming decoder must agree with.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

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

}  // namespace

inline std::optional<Registro> decodifica(std::string_view testoFile) {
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


}  // namespace tesmo::fuzz::dom
