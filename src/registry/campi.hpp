// The pieces the registry decoder is built from: one reading's options and notes, handed to every field
// reader, and the readers of a member's value by its type. Inside the registry folder only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "registry/indice.hpp"
#include "registry/lettore.hpp"
#include "registry/registro.hpp"

namespace tesmo::campi {

enum class Esito { assente, valido, invalido };

// The two lists of the session being read for the index, each entry with its composed form; `tenute`
// owns the texts that are not views into the file (escaped entries, composed forms).
struct VociSessione {
  std::array<std::vector<VoceForma>, 2> voci;
  std::deque<std::string> tenute;
  void svuota() {
    voci[0].clear(), voci[1].clear();
    tenute.clear();
  }
};

// What one reading keeps and skips, and what it notes for the index on the way.
struct Lettura {
  explicit Lettura(LettoreJson& lettore) : l(lettore) {}
  LettoreJson& l;

  // In light mode lists of plain strings are checked but not kept: the registry's bulk is file lists.
  bool leggero = false;
  // When set, sessions' file lists keep only the entries it accepts, no more than `primi` of each.
  const LetturaRegistro::Filtro* filtro = nullptr;
  std::size_t primi = SIZE_MAX;
  // In a checked text, where its lists of file entries begin and end, ascending.
  const std::vector<std::pair<std::size_t, std::size_t>>* liste = nullptr;
  // Of those, the beginnings of the lists known to hold no entry the filter accepts, ascending.
  const std::vector<std::size_t>* vuote = nullptr;
  // When set, the filter keeps exactly the entries canonically equal to this composed form (semplice), and
  // a list's first such entry is all it asks of the list.
  const std::string* cercato = nullptr;
  const std::string* scomposto = nullptr;  // its decomposed form, when that differs

  // For the index: where each project's value lies, and with `riassumi` its lists' filters and its
  // sessions' summaries. `inCorso` is the project being read, which begins at `inizioProgetto`.
  Intervalli* intervalli = nullptr;
  bool riassumi = false;
  DoveProgetto* inCorso = nullptr;
  std::size_t inizioProgetto = 0;
  VociSessione voci{};
};

template <typename T>
struct Campo {
  const char* nome;
  bool richiesto;
  Esito (*leggi)(Lettura&, T&);
};

// A value of another type is read past (it must still be JSON) and marks the member invalid.
Esito altroTipo(LettoreJson& l);
Esito testo(LettoreJson& l, std::string& campo);
// A string the reader may do without: any other value is passed over, as a key it does not know.
Esito testoFacoltativo(LettoreJson& l, std::string& campo);
Esito booleano(LettoreJson& l, bool& campo);
Esito reale(LettoreJson& l, double& campo);
// A flag and a number the reader may do without, passed over as testoFacoltativo passes a string.
Esito booleanoFacoltativo(LettoreJson& l, bool& campo);
Esito realeFacoltativo(LettoreJson& l, double& campo);
Esito intero(LettoreJson& l, std::int64_t& campo, std::int64_t minimo, std::int64_t massimo);
Esito intero(LettoreJson& l, std::int32_t& campo, std::int64_t minimo, std::int64_t massimo);
Esito stato(LettoreJson& l, StatoSessione& campo);
// A list of strings, checked but not kept in light mode.
Esito testi(Lettura& x, std::vector<std::string>& campo);
// A list of strings that the project lookup needs, kept in every mode.
Esito testiSempre(Lettura& x, std::vector<std::string>& campo);
// A session's file list (`quale`: 0 for `file`, 1 for `sporchi`), kept as the reading asks.
Esito fileSessione(Lettura& x, std::vector<std::string>& campo, std::size_t quale);

template <typename T, std::size_t N>
std::optional<T> record(Lettura& x, const std::array<Campo<T>, N>& campi) {
  auto& l = x.l;
  if (l.prossimo() != '{') {
    l.salta();
    return std::nullopt;
  }
  T valore{};
  std::array<Esito, N> esiti{};
  l.oggetto([&](const std::string& chiave) {
    for (std::size_t i = 0; i < N; ++i) {
      if (chiave == campi[i].nome) {
        esiti[i] = campi[i].leggi(x, valore);
        return;
      }
    }
    l.salta();
  });
  for (std::size_t i = 0; i < N; ++i) {
    if (esiti[i] == Esito::invalido || (esiti[i] == Esito::assente && campi[i].richiesto))
      return std::nullopt;
  }
  return valore;
}

struct Niente {
  void operator()() const {}
};

// `dopo` is called after each element is read.
template <typename T, std::size_t N, typename Dopo = Niente>
Esito lista(Lettura& x, std::vector<T>& campo, const std::array<Campo<T>, N>& campi, Dopo dopo = {}) {
  auto& l = x.l;
  if (l.prossimo() != '[') return altroTipo(l);
  campo.clear();
  bool buono = true;
  l.lista([&] {
    auto elemento = record(x, campi);
    if (elemento) {
      campo.push_back(std::move(*elemento));
    } else {
      buono = false;
    }
    dopo();
  });
  return buono ? Esito::valido : Esito::invalido;
}

// An optional record: missing and null both mean absent.
template <typename T, std::size_t N>
Esito facoltativo(Lettura& x, std::optional<T>& campo, const std::array<Campo<T>, N>& campi) {
  auto& l = x.l;
  if (l.prossimo() == 'n') {
    l.nullo();
    campo.reset();
    return Esito::valido;
  }
  if (l.prossimo() != '{') return altroTipo(l);
  campo = record(x, campi);
  return campo ? Esito::valido : Esito::invalido;
}

}  // namespace tesmo::campi
