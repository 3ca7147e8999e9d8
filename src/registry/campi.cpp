// The readers of a registry member's value by its type, and of the sessions' file lists, which are the
// registry's bulk and are kept, skipped or summed up as the reading asks.
#include "registry/campi.hpp"

#include <algorithm>
#include <cmath>

#include "base/texto.hpp"

namespace tesmo::campi {

namespace {

bool eNumero(char c) { return c == '-' || (c >= '0' && c <= '9'); }

// A whole number within [minimo, massimo]: 5.0 counts as whole, 5.5 does not.
template <typename I>
Esito interoIn(LettoreJson& l, I& campo, std::int64_t minimo, std::int64_t massimo) {
  if (!eNumero(l.prossimo())) return altroTipo(l);
  auto n = l.numero();
  switch (n.tipo) {
    case NumeroJson::Tipo::senzaSegno:
      if (n.senzaSegno > static_cast<std::uint64_t>(massimo)) return Esito::invalido;
      campo = static_cast<I>(n.senzaSegno);
      return Esito::valido;
    case NumeroJson::Tipo::intero:
      if (n.intero < minimo || n.intero > massimo) return Esito::invalido;
      campo = static_cast<I>(n.intero);
      return Esito::valido;
    case NumeroJson::Tipo::reale:
      if (n.interoEnorme) return Esito::invalido;  // its double may round into range; the number does not fit
      break;
  }
  double d = n.reale;
  if (std::trunc(d) != d || d < static_cast<double>(minimo) || d >= 9223372036854775808.0 ||
      d > static_cast<double>(massimo)) {
    return Esito::invalido;
  }
  campo = static_cast<I>(d);
  return Esito::valido;
}

Esito testiIn(LettoreJson& l, std::vector<std::string>& campo, bool conserva) {
  if (l.prossimo() != '[') return altroTipo(l);
  campo.clear();
  if (l.fidato()) {
    std::string voce;
    l.stringheFidate(
        [&](std::string_view vista) {
          if (conserva) campo.emplace_back(vista);
          return true;
        },
        voce);
    return Esito::valido;
  }
  bool buono = true;
  l.lista([&] {
    if (l.prossimo() == '"') {
      if (conserva) {
        campo.push_back(l.stringa());
      } else {
        l.saltaStringa();
      }
    } else {
      l.salta();
      buono = false;
    }
  });
  return buono ? Esito::valido : Esito::invalido;
}

// In a checked text, past the entries that can still be kept, a list whose end is known is left there, and
// so is a list known not to hold what is looked for. Whether the list was passed so (`fine` is then set).
bool saltaNota(Lettura& x, std::vector<std::string>& campo, std::size_t& fine) {
  auto& l = x.l;
  if (x.primi != SIZE_MAX || x.vuote != nullptr) fine = l.fineNota(x.liste).value_or(SIZE_MAX);
  if (fine == SIZE_MAX) return false;
  bool vuota = x.vuote != nullptr && std::binary_search(x.vuote->begin(), x.vuote->end(), l.posizione());
  if (x.primi == 0 || vuota) return l.vaiA(fine), true;
  // Looking for a plain text: written as it stands, composed or decomposed, it is found without walking
  // the entries, and a list of ASCII entries without escapes holds no other way of writing it.
  if (x.cercato == nullptr) return false;
  if (l.scrittaEsatta(fine, *x.cercato) || (x.scomposto != nullptr && l.scrittaEsatta(fine, *x.scomposto))) {
    campo.push_back(*x.cercato);
    return l.vaiA(fine), true;
  }
  if (l.soloAscii(fine)) return l.vaiA(fine), true;
  return false;
}

// A session's file list: in a filtered read only the entries the filter accepts are kept, so that the
// thousands it rejects cost no memory.
Esito fileSessioneIn(Lettura& x, std::vector<std::string>& campo) {
  auto& l = x.l;
  if (x.filtro == nullptr || x.leggero) return testi(x, campo);
  if (l.prossimo() != '[') return altroTipo(l);
  campo.clear();
  std::string voce;
  if (l.fidato()) {               // checked already: every entry is a string
    std::size_t fine = SIZE_MAX;  // unknown
    if (saltaNota(x, campo, fine)) return Esito::valido;
    bool finita = l.stringheFidate(
        [&](std::string_view vista) {
          if ((*x.filtro)(campo.size(), vista)) campo.emplace_back(vista);
          return fine == SIZE_MAX || campo.size() < x.primi;
        },
        voce);
    if (!finita) l.vaiA(fine);
    return Esito::valido;
  }
  bool buono = true;
  l.lista([&] {
    if (l.prossimo() != '"') {
      l.salta();
      buono = false;
      return;
    }
    auto vista = l.stringaVista(voce);  // thousands are turned away: none is copied for that
    if ((*x.filtro)(campo.size(), vista)) campo.emplace_back(vista);
  });
  return buono ? Esito::valido : Esito::invalido;
}

// The same list checked for the index: its entries kept as views, with their composed forms.
Esito fileRiassunto(LettoreJson& l, std::vector<VoceForma>& voci, std::deque<std::string>& tenute) {
  if (l.prossimo() != '[') return altroTipo(l);
  voci.clear();  // a repeated key: the last list counts
  bool buono = true;
  std::string riserva;
  l.lista([&] {
    if (l.prossimo() != '"') {
      l.salta();
      buono = false;
      return;
    }
    auto vista = l.stringaVista(riserva);
    if (vista.data() == riserva.data()) vista = tenute.emplace_back(riserva);
    auto forma = eAscii(vista) ? vista : std::string_view(tenute.emplace_back(nfc(vista)));
    voci.push_back({vista, forma});
  });
  return buono ? Esito::valido : Esito::invalido;
}

}  // namespace

Esito altroTipo(LettoreJson& l) {
  if (l.prossimo() == 'n') {
    l.nullo();
    return Esito::assente;
  }
  l.salta();
  return Esito::invalido;
}

Esito testo(LettoreJson& l, std::string& campo) {
  if (l.prossimo() != '"') return altroTipo(l);
  campo = l.stringa();
  return Esito::valido;
}

Esito testoFacoltativo(LettoreJson& l, std::string& campo) {
  if (l.prossimo() == '"') return testo(l, campo);
  l.salta();
  return Esito::valido;
}

Esito booleano(LettoreJson& l, bool& campo) {
  char c = l.prossimo();
  if (c != 't' && c != 'f') return altroTipo(l);
  campo = l.booleano();
  return Esito::valido;
}

Esito reale(LettoreJson& l, double& campo) {
  if (!eNumero(l.prossimo())) return altroTipo(l);
  campo = l.numero().comeReale();
  return Esito::valido;
}

Esito booleanoFacoltativo(LettoreJson& l, bool& campo) {
  char c = l.prossimo();
  if (c == 't' || c == 'f') return booleano(l, campo);
  l.salta();
  return Esito::valido;
}

Esito realeFacoltativo(LettoreJson& l, double& campo) {
  if (!eNumero(l.prossimo())) {
    l.salta();
    return Esito::valido;
  }
  auto valore = l.numero().comeReale();
  if (std::isfinite(valore)) campo = valore;
  return Esito::valido;
}

Esito intero(LettoreJson& l, std::int64_t& campo, std::int64_t minimo, std::int64_t massimo) {
  return interoIn(l, campo, minimo, massimo);
}

Esito intero(LettoreJson& l, std::int32_t& campo, std::int64_t minimo, std::int64_t massimo) {
  return interoIn(l, campo, minimo, massimo);
}

Esito stato(LettoreJson& l, StatoSessione& campo) {
  std::string nome;
  auto esito = testo(l, nome);
  if (esito != Esito::valido) return esito;
  auto trovato = statoDaNome(nome);
  if (!trovato) return Esito::invalido;
  campo = *trovato;
  return Esito::valido;
}

Esito testi(Lettura& x, std::vector<std::string>& campo) { return testiIn(x.l, campo, !x.leggero); }

Esito testiSempre(Lettura& x, std::vector<std::string>& campo) { return testiIn(x.l, campo, true); }

Esito fileSessione(Lettura& x, std::vector<std::string>& campo, std::size_t quale) {
  auto& l = x.l;
  auto inizio = (l.prossimo(), l.posizione());
  auto nota = [&] {
    x.inCorso->liste.emplace_back(inizio - x.inizioProgetto, l.posizione() - x.inizioProgetto);
  };
  if (x.inCorso == nullptr || !x.riassumi) {
    auto esito = fileSessioneIn(x, campo);
    if (x.inCorso != nullptr) nota();
    return esito;
  }
  auto& voci = x.voci.voci[quale];
  auto esito = fileRiassunto(l, voci, x.voci.tenute);
  nota();
  x.inCorso->filtri.push_back(filtroVoci(esito == Esito::valido ? voci : std::vector<VoceForma>{}));
  return esito;
}

}  // namespace tesmo::campi
