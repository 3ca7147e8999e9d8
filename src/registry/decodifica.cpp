// Decodes the registry straight from its text into the records, by the same rules as a document
// decode: the last occurrence of a key decides, null counts as missing, any broken rule rejects the file.
#include <algorithm>
#include <array>
#include <cmath>
#include <deque>

#include "base/texto.hpp"
#include "registry/indice.hpp"
#include "registry/lettore.hpp"
#include "registry/registro.hpp"

namespace tesmo {

namespace {

enum class Esito { assente, valido, invalido };

template <typename T>
struct Campo {
  const char* nome;
  bool richiesto;
  Esito (*leggi)(LettoreJson&, T&);
};

// A value of another type is read past (it must still be JSON) and marks the member invalid.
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

// A string the reader may do without: any other value is passed over, as a key it does not know.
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

bool eNumero(char c) { return c == '-' || (c >= '0' && c <= '9'); }

Esito reale(LettoreJson& l, double& campo) {
  if (!eNumero(l.prossimo())) return altroTipo(l);
  campo = l.numero().comeReale();
  return Esito::valido;
}

// A whole number within [minimo, massimo]: 5.0 counts as whole, 5.5 does not.
template <typename I>
Esito intero(LettoreJson& l, I& campo, std::int64_t minimo, std::int64_t massimo) {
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

Esito testi(LettoreJson& l, std::vector<std::string>& campo, bool conserva) {
  if (l.prossimo() != '[') return altroTipo(l);
  campo.clear();
  if (l.fidato) {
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

// A list of strings, checked but not kept in light mode.
Esito testi(LettoreJson& l, std::vector<std::string>& campo) { return testi(l, campo, !l.leggero); }

// While a project is read for the index: where its file lists lie (from the project's start) and, when
// asked, what each list may hold and each session's summary.
thread_local DoveProgetto* inCorso = nullptr;
thread_local std::size_t inizioProgetto = 0;
thread_local bool riassumi = false;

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
thread_local VociSessione vociSessione;

// A session's file list: in a filtered read only the entries the filter accepts are kept, so that the
// thousands it rejects cost no memory.
Esito fileSessioneIn(LettoreJson& l, std::vector<std::string>& campo) {
  if (l.filtro == nullptr || l.leggero) return testi(l, campo);
  if (l.prossimo() != '[') return altroTipo(l);
  campo.clear();
  std::string voce;
  if (l.fidato) {
    // Checked already: every entry is a string. Past the entries that can still be kept, a list whose end
    // is known is left there, and so is a list known not to hold what is looked for.
    std::size_t fine = SIZE_MAX;  // unknown
    if (l.primi != SIZE_MAX || l.vuote != nullptr) fine = l.fineNota().value_or(SIZE_MAX);
    bool vuota = l.vuote != nullptr && std::binary_search(l.vuote->begin(), l.vuote->end(), l.posizione());
    if (fine != SIZE_MAX && (l.primi == 0 || vuota)) {
      l.vaiA(fine);
      return Esito::valido;
    }
    // Looking for a plain text: written as it stands, composed or decomposed, it is found without walking
    // the entries, and a list of ASCII entries without escapes holds no other way of writing it.
    if (fine != SIZE_MAX && l.cercato != nullptr) {
      if (l.scrittaEsatta(fine, *l.cercato) ||
          (l.scomposto != nullptr && l.scrittaEsatta(fine, *l.scomposto))) {
        campo.push_back(*l.cercato);
        l.vaiA(fine);
        return Esito::valido;
      }
      if (l.soloAscii(fine)) {
        l.vaiA(fine);
        return Esito::valido;
      }
    }
    bool finita = l.stringheFidate(
        [&](std::string_view vista) {
          if ((*l.filtro)(campo.size(), vista)) campo.emplace_back(vista);
          return fine == SIZE_MAX || campo.size() < l.primi;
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
    if ((*l.filtro)(campo.size(), vista)) campo.emplace_back(vista);
  });
  return buono ? Esito::valido : Esito::invalido;
}

// The same list checked for the index: its entries kept as views, with their composed forms.
Esito fileRiassunto(LettoreJson& l, std::vector<VoceForma>& voci) {
  if (l.prossimo() != '[') return altroTipo(l);
  voci.clear();  // a repeated key: the last list counts
  auto& tenute = vociSessione.tenute;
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

Esito fileSessione(LettoreJson& l, std::vector<std::string>& campo, std::size_t quale) {
  auto inizio = (l.prossimo(), l.posizione());
  if (inCorso == nullptr || !riassumi) {
    auto esito = fileSessioneIn(l, campo);
    if (inCorso != nullptr)
      inCorso->liste.emplace_back(inizio - inizioProgetto, l.posizione() - inizioProgetto);
    return esito;
  }
  auto& voci = vociSessione.voci[quale];
  auto esito = fileRiassunto(l, voci);
  inCorso->liste.emplace_back(inizio - inizioProgetto, l.posizione() - inizioProgetto);
  inCorso->filtri.push_back(filtroVoci(esito == Esito::valido ? voci : std::vector<VoceForma>{}));
  return esito;
}

// A list of strings that the project lookup needs, kept in every mode.
Esito testiSempre(LettoreJson& l, std::vector<std::string>& campo) { return testi(l, campo, true); }

template <typename T, std::size_t N>
std::optional<T> record(LettoreJson& l, const std::array<Campo<T>, N>& campi) {
  if (l.prossimo() != '{') {
    l.salta();
    return std::nullopt;
  }
  T valore{};
  std::array<Esito, N> esiti{};
  l.oggetto([&](const std::string& chiave) {
    for (std::size_t i = 0; i < N; ++i) {
      if (chiave == campi[i].nome) {
        esiti[i] = campi[i].leggi(l, valore);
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
Esito lista(LettoreJson& l, std::vector<T>& campo, const std::array<Campo<T>, N>& campi, Dopo dopo = {}) {
  if (l.prossimo() != '[') return altroTipo(l);
  campo.clear();
  bool buono = true;
  l.lista([&] {
    auto elemento = record(l, campi);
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
Esito facoltativo(LettoreJson& l, std::optional<T>& campo, const std::array<Campo<T>, N>& campi) {
  if (l.prossimo() == 'n') {
    l.nullo();
    campo.reset();
    return Esito::valido;
  }
  if (l.prossimo() != '{') return altroTipo(l);
  campo = record(l, campi);
  return campo ? Esito::valido : Esito::invalido;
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

constexpr std::int64_t kMin64 = INT64_MIN, kMax64 = INT64_MAX;

const std::array<Campo<Scontro>, 2> kScontro{{
    {"con", true, [](LettoreJson& l, Scontro& s) { return testo(l, s.con); }},
    {"file", true, [](LettoreJson& l, Scontro& s) { return testi(l, s.file); }},
}};

const std::array<Campo<Sessione>, 12> kSessione{{
    {"id", true, [](LettoreJson& l, Sessione& s) { return testo(l, s.id); }},
    {"ramo", true, [](LettoreJson& l, Sessione& s) { return testo(l, s.ramo); }},
    {"cartella", true, [](LettoreJson& l, Sessione& s) { return testo(l, s.cartella); }},
    {"radice", true, [](LettoreJson& l, Sessione& s) { return testo(l, s.radice); }},
    {"stato", true, [](LettoreJson& l, Sessione& s) { return stato(l, s.stato); }},
    {"eta", true, [](LettoreJson& l, Sessione& s) { return intero(l, s.eta, kMin64, kMax64); }},
    {"file", true, [](LettoreJson& l, Sessione& s) { return fileSessione(l, s.file, 0); }},
    {"sporchi", true, [](LettoreJson& l, Sessione& s) { return fileSessione(l, s.sporchi, 1); }},
    {"nota", true, [](LettoreJson& l, Sessione& s) { return testo(l, s.nota); }},
    {"scontro", false, [](LettoreJson& l, Sessione& s) { return facoltativo(l, s.scontro, kScontro); }},
    {"remoto", true, [](LettoreJson& l, Sessione& s) { return testo(l, s.remoto); }},
    {"avviso", false, [](LettoreJson& l, Sessione& s) { return testoFacoltativo(l, s.avviso); }},
}};

const std::array<Campo<Sovrapposizione>, 2> kSovrapposizione{{
    {"file", true, [](LettoreJson& l, Sovrapposizione& s) { return testo(l, s.file); }},
    {"rami", true, [](LettoreJson& l, Sovrapposizione& s) { return testi(l, s.rami); }},
}};

const std::array<Campo<ScontroPrevisto>, 2> kPrevisto{{
    {"rami", true, [](LettoreJson& l, ScontroPrevisto& s) { return testi(l, s.rami); }},
    {"file", true, [](LettoreJson& l, ScontroPrevisto& s) { return testi(l, s.file); }},
}};

const std::array<Campo<Cicatrice>, 4> kCicatrice{{
    {"file", true, [](LettoreJson& l, Cicatrice& c) { return testo(l, c.file); }},
    {"volte", true, [](LettoreJson& l, Cicatrice& c) { return intero(l, c.volte, kMin64, kMax64); }},
    {"ultimo", true, [](LettoreJson& l, Cicatrice& c) { return reale(l, c.ultimo); }},
    {"rami", true, [](LettoreJson& l, Cicatrice& c) { return testi(l, c.rami); }},
}};

const std::array<Campo<Lanterna>, 4> kLanterna{{
    {"ramo", true, [](LettoreJson& l, Lanterna& x) { return testo(l, x.ramo); }},
    {"cosa", true, [](LettoreJson& l, Lanterna& x) { return testo(l, x.cosa); }},
    {"quando", true, [](LettoreJson& l, Lanterna& x) { return reale(l, x.quando); }},
    {"pid", true, [](LettoreJson& l, Lanterna& x) { return intero(l, x.pid, INT32_MIN, INT32_MAX); }},
}};

const std::array<Campo<Prenotazione>, 3> kPrenotazione{{
    {"ramo", true, [](LettoreJson& l, Prenotazione& p) { return testo(l, p.ramo); }},
    {"file", true, [](LettoreJson& l, Prenotazione& p) { return testi(l, p.file); }},
    {"quando", true, [](LettoreJson& l, Prenotazione& p) { return reale(l, p.quando); }},
}};

const std::array<Campo<Verifica>, 4> kVerifica{{
    {"comando", true, [](LettoreJson& l, Verifica& v) { return testo(l, v.comando); }},
    {"esito", true, [](LettoreJson& l, Verifica& v) { return testo(l, v.esito); }},
    {"quando", true, [](LettoreJson& l, Verifica& v) { return reale(l, v.quando); }},
    {"uscita", true, [](LettoreJson& l, Verifica& v) { return testo(l, v.uscita); }},
}};

// The sessions; for the index, each one's summary too (of its last `file` and `sporchi`).
Esito sessioni(LettoreJson& l, ProgettoRegistro& p) {
  if (inCorso == nullptr || !riassumi) return lista(l, p.sessioni, kSessione);
  inCorso->riassunti.clear();  // a repeated key: the last list counts
  vociSessione.svuota();
  return lista(l, p.sessioni, kSessione, [] {
    inCorso->riassunti.push_back(primiToccati(vociSessione.voci[0], vociSessione.voci[1], kPrimiNomi));
    vociSessione.svuota();
  });
}

const std::array<Campo<ProgettoRegistro>, 17> kProgetto{{
    {"nome", true, [](LettoreJson& l, ProgettoRegistro& p) { return testo(l, p.nome); }},
    {"tronco", true, [](LettoreJson& l, ProgettoRegistro& p) { return testo(l, p.tronco); }},
    {"guardia", true, [](LettoreJson& l, ProgettoRegistro& p) { return booleano(l, p.guardia); }},
    {"sessioni", true, sessioni},
    {"sovrapposizioni", true,
     [](LettoreJson& l, ProgettoRegistro& p) { return lista(l, p.sovrapposizioni, kSovrapposizione); }},
    {"coda", true, [](LettoreJson& l, ProgettoRegistro& p) { return testi(l, p.coda); }},
    {"raccolta", true, [](LettoreJson& l, ProgettoRegistro& p) { return testi(l, p.raccolta); }},
    {"previsti", true, [](LettoreJson& l, ProgettoRegistro& p) { return lista(l, p.previsti, kPrevisto); }},
    {"cicatrici", true,
     [](LettoreJson& l, ProgettoRegistro& p) { return lista(l, p.cicatrici, kCicatrice); }},
    {"riservati", true, [](LettoreJson& l, ProgettoRegistro& p) { return testi(l, p.riservati); }},
    {"semaforo", false,
     [](LettoreJson& l, ProgettoRegistro& p) { return facoltativo(l, p.semaforo, kLanterna); }},
    {"prenotazioni", true,
     [](LettoreJson& l, ProgettoRegistro& p) { return lista(l, p.prenotazioni, kPrenotazione); }},
    {"verifica", false,
     [](LettoreJson& l, ProgettoRegistro& p) { return facoltativo(l, p.verifica, kVerifica); }},
    {"budget", true, [](LettoreJson& l, ProgettoRegistro& p) { return reale(l, p.budget); }},
    {"spesaOggi", true, [](LettoreJson& l, ProgettoRegistro& p) { return reale(l, p.spesaOggi); }},
    {"cartelle", true, [](LettoreJson& l, ProgettoRegistro& p) { return testiSempre(l, p.cartelle); }},
    {"inVerifica", false, [](LettoreJson& l, ProgettoRegistro& p) { return testi(l, p.inVerifica); }},
}};

// Where each project's value lies in the text, for the second pass of a light read.
thread_local Intervalli* intervalli = nullptr;

Esito progetti(LettoreJson& l, Registro& r) {
  if (l.prossimo() != '{') return altroTipo(l);
  r.progetti.clear();
  std::map<std::string, bool> validi;  // a repeated key: its last value decides
  l.oggetto([&](const std::string& chiave) {
    auto inizio = (l.prossimo(), l.posizione());
    DoveProgetto dove;
    struct Annota {  // set while this project is read, cleared however the reading ends
      explicit Annota(DoveProgetto* d) { inCorso = d; }
      ~Annota() { inCorso = nullptr; }
    } annota(intervalli != nullptr ? &dove : nullptr);
    inizioProgetto = inizio;
    auto progetto = record(l, kProgetto);
    if (intervalli != nullptr) {
      dove.inizio = inizio, dove.fine = l.posizione();
      (*intervalli)[chiave] = std::move(dove);
    }
    validi[chiave] = progetto.has_value();
    if (progetto) {
      r.progetti[chiave] = std::move(*progetto);
    } else {
      r.progetti.erase(chiave);
    }
  });
  for (const auto& [chiave, valido] : validi) {
    if (!valido) return Esito::invalido;
  }
  return Esito::valido;
}

const std::array<Campo<Registro>, 2> kRegistro{{
    {"aggiornato", true, [](LettoreJson& l, Registro& r) { return reale(l, r.aggiornato); }},
    {"progetti", true, progetti},
}};

std::optional<Registro> decodificaCon(std::string_view testoFile, bool leggero) {
  try {
    LettoreJson lettore(testoFile);
    lettore.leggero = leggero;
    if (lettore.prossimo() != '{') {
      lettore.salta();  // a list or a scalar is valid JSON but no registry
      lettore.fine();
      return std::nullopt;
    }
    auto registro = record(lettore, kRegistro);
    lettore.fine();
    return registro;
  } catch (const ErroreSintassi&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<Registro> Registro::decodifica(std::string_view testoFile) {
  return decodificaCon(testoFile, false);
}

std::optional<Registro> decodificaLeggera(std::string_view testoFile, Intervalli& dove, bool riassunti) {
  intervalli = &dove;
  riassumi = riassunti;
  auto registro = decodificaCon(testoFile, true);
  intervalli = nullptr;
  riassumi = false;
  vociSessione.svuota();
  return registro;
}

std::optional<ProgettoRegistro> decodificaProgetto(
    std::string_view testo, const Registro::Scelto& scelto,
    const std::vector<std::pair<std::size_t, std::size_t>>* liste, const std::vector<std::size_t>* vuote) {
  try {
    LettoreJson lettore(testo);
    lettore.fidato = liste != nullptr;
    lettore.liste = liste;
    lettore.vuote = liste != nullptr ? vuote : nullptr;
    std::string scomposto;
    if (scelto.cercato && scelto.primi == 1 && LettoreJson::semplice(*scelto.cercato)) {
      lettore.cercato = &*scelto.cercato;
      scomposto = nfd(*scelto.cercato);
      if (scomposto != *scelto.cercato && LettoreJson::semplice(scomposto)) lettore.scomposto = &scomposto;
    }
    if (scelto.tieni) {
      lettore.filtro = &scelto.tieni;
      lettore.primi = scelto.primi;
    }
    auto progetto = record(lettore, kProgetto);
    lettore.fine();
    return progetto;
  } catch (const ErroreSintassi&) {
    return std::nullopt;
  }
}

std::optional<Registro> Registro::decodificaPer(std::string_view testoFile, const Scelta& scegli) {
  Intervalli dove;
  auto registro = decodificaLeggera(testoFile, dove);
  if (!registro) return std::nullopt;
  auto scelto = scegli(*registro);
  auto it = scelto ? dove.find(scelto->chiave) : dove.end();
  if (it == dove.end()) return registro;
  // The whole file is already known to be valid: only the chosen project is read again.
  auto progetto =
      decodificaProgetto(testoFile.substr(it->second.inizio, it->second.fine - it->second.inizio), *scelto);
  if (!progetto) return std::nullopt;
  registro->progetti[scelto->chiave] = std::move(*progetto);
  return registro;
}

}  // namespace tesmo

namespace tesmo {

std::optional<Lanterna> lanternaDa(std::string_view testoFile) {
  try {
    LettoreJson lettore(testoFile);
    auto lanterna = record(lettore, kLanterna);
    lettore.fine();
    return lanterna;
  } catch (const ErroreSintassi&) {
    return std::nullopt;
  }
}

}  // namespace tesmo
