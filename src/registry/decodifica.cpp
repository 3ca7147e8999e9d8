// Decodes the registry straight from its text into the records, by the same rules as a document
// decode: the last occurrence of a key decides, null counts as missing, any broken rule rejects the file.
#include <array>

#include "base/texto.hpp"
#include "registry/campi.hpp"
#include "registry/indice.hpp"
#include "registry/lettore.hpp"
#include "registry/registro.hpp"

namespace tesmo {

namespace {

using namespace campi;

constexpr std::int64_t kMin64 = INT64_MIN, kMax64 = INT64_MAX;

const std::array<Campo<Scontro>, 2> kScontro{{
    {"con", true, [](Lettura& x, Scontro& s) { return testo(x.l, s.con); }},
    {"file", true, [](Lettura& x, Scontro& s) { return testi(x, s.file); }},
}};

const std::array<Campo<Sessione>, 13> kSessione{{
    {"id", true, [](Lettura& x, Sessione& s) { return testo(x.l, s.id); }},
    {"ramo", true, [](Lettura& x, Sessione& s) { return testo(x.l, s.ramo); }},
    {"cartella", true, [](Lettura& x, Sessione& s) { return testo(x.l, s.cartella); }},
    {"radice", true, [](Lettura& x, Sessione& s) { return testo(x.l, s.radice); }},
    {"stato", true, [](Lettura& x, Sessione& s) { return stato(x.l, s.stato); }},
    {"eta", true, [](Lettura& x, Sessione& s) { return intero(x.l, s.eta, kMin64, kMax64); }},
    {"file", true, [](Lettura& x, Sessione& s) { return fileSessione(x, s.file, 0); }},
    {"sporchi", true, [](Lettura& x, Sessione& s) { return fileSessione(x, s.sporchi, 1); }},
    {"nota", true, [](Lettura& x, Sessione& s) { return testo(x.l, s.nota); }},
    {"scontro", false, [](Lettura& x, Sessione& s) { return facoltativo(x, s.scontro, kScontro); }},
    {"remoto", true, [](Lettura& x, Sessione& s) { return testo(x.l, s.remoto); }},
    {"avviso", false, [](Lettura& x, Sessione& s) { return testoFacoltativo(x.l, s.avviso); }},
    {"spesa", false, [](Lettura& x, Sessione& s) { return realeFacoltativo(x.l, s.spesa); }},
}};

const std::array<Campo<Sovrapposizione>, 2> kSovrapposizione{{
    {"file", true, [](Lettura& x, Sovrapposizione& s) { return testo(x.l, s.file); }},
    {"rami", true, [](Lettura& x, Sovrapposizione& s) { return testi(x, s.rami); }},
}};

const std::array<Campo<ScontroPrevisto>, 2> kPrevisto{{
    {"rami", true, [](Lettura& x, ScontroPrevisto& s) { return testi(x, s.rami); }},
    {"file", true, [](Lettura& x, ScontroPrevisto& s) { return testi(x, s.file); }},
}};

const std::array<Campo<Cicatrice>, 4> kCicatrice{{
    {"file", true, [](Lettura& x, Cicatrice& c) { return testo(x.l, c.file); }},
    {"volte", true, [](Lettura& x, Cicatrice& c) { return intero(x.l, c.volte, kMin64, kMax64); }},
    {"ultimo", true, [](Lettura& x, Cicatrice& c) { return reale(x.l, c.ultimo); }},
    {"rami", true, [](Lettura& x, Cicatrice& c) { return testi(x, c.rami); }},
}};

const std::array<Campo<Lanterna>, 4> kLanterna{{
    {"ramo", true, [](Lettura& x, Lanterna& t) { return testo(x.l, t.ramo); }},
    {"cosa", true, [](Lettura& x, Lanterna& t) { return testo(x.l, t.cosa); }},
    {"quando", true, [](Lettura& x, Lanterna& t) { return reale(x.l, t.quando); }},
    {"pid", true, [](Lettura& x, Lanterna& t) { return intero(x.l, t.pid, INT32_MIN, INT32_MAX); }},
}};

const std::array<Campo<Prenotazione>, 3> kPrenotazione{{
    {"ramo", true, [](Lettura& x, Prenotazione& p) { return testo(x.l, p.ramo); }},
    {"file", true, [](Lettura& x, Prenotazione& p) { return testi(x, p.file); }},
    {"quando", true, [](Lettura& x, Prenotazione& p) { return reale(x.l, p.quando); }},
}};

const std::array<Campo<Verifica>, 4> kVerifica{{
    {"comando", true, [](Lettura& x, Verifica& v) { return testo(x.l, v.comando); }},
    {"esito", true, [](Lettura& x, Verifica& v) { return testo(x.l, v.esito); }},
    {"quando", true, [](Lettura& x, Verifica& v) { return reale(x.l, v.quando); }},
    {"uscita", true, [](Lettura& x, Verifica& v) { return testo(x.l, v.uscita); }},
}};

// The sessions; for the index, each one's summary too (of its last `file` and `sporchi`).
Esito sessioni(Lettura& x, ProgettoRegistro& p) {
  if (x.inCorso == nullptr || !x.riassumi) return lista(x, p.sessioni, kSessione);
  x.inCorso->riassunti.clear();  // a repeated key: the last list counts
  x.voci.svuota();
  return lista(x, p.sessioni, kSessione, [&x] {
    x.inCorso->riassunti.push_back(primiToccati(x.voci.voci[0], x.voci.voci[1], kPrimiNomi));
    x.voci.svuota();
  });
}

const std::array<Campo<ProgettoRegistro>, 19> kProgetto{{
    {"nome", true, [](Lettura& x, ProgettoRegistro& p) { return testo(x.l, p.nome); }},
    {"tronco", true, [](Lettura& x, ProgettoRegistro& p) { return testo(x.l, p.tronco); }},
    {"guardia", true, [](Lettura& x, ProgettoRegistro& p) { return booleano(x.l, p.guardia); }},
    {"sessioni", true, sessioni},
    {"sovrapposizioni", true,
     [](Lettura& x, ProgettoRegistro& p) { return lista(x, p.sovrapposizioni, kSovrapposizione); }},
    {"coda", true, [](Lettura& x, ProgettoRegistro& p) { return testi(x, p.coda); }},
    {"raccolta", true, [](Lettura& x, ProgettoRegistro& p) { return testi(x, p.raccolta); }},
    {"previsti", true, [](Lettura& x, ProgettoRegistro& p) { return lista(x, p.previsti, kPrevisto); }},
    {"cicatrici", true, [](Lettura& x, ProgettoRegistro& p) { return lista(x, p.cicatrici, kCicatrice); }},
    {"riservati", true, [](Lettura& x, ProgettoRegistro& p) { return testi(x, p.riservati); }},
    {"semaforo", false,
     [](Lettura& x, ProgettoRegistro& p) { return facoltativo(x, p.semaforo, kLanterna); }},
    {"prenotazioni", true,
     [](Lettura& x, ProgettoRegistro& p) { return lista(x, p.prenotazioni, kPrenotazione); }},
    {"verifica", false,
     [](Lettura& x, ProgettoRegistro& p) { return facoltativo(x, p.verifica, kVerifica); }},
    {"budget", true, [](Lettura& x, ProgettoRegistro& p) { return reale(x.l, p.budget); }},
    {"spesaOggi", true, [](Lettura& x, ProgettoRegistro& p) { return reale(x.l, p.spesaOggi); }},
    {"cartelle", true, [](Lettura& x, ProgettoRegistro& p) { return testiSempre(x, p.cartelle); }},
    {"inVerifica", false, [](Lettura& x, ProgettoRegistro& p) { return testi(x, p.inVerifica); }},
    {"protetti", false, [](Lettura& x, ProgettoRegistro& p) { return testi(x, p.protetti); }},
    {"budgetDuro", false,
     [](Lettura& x, ProgettoRegistro& p) { return booleanoFacoltativo(x.l, p.budgetDuro); }},
}};

Esito progetti(Lettura& x, Registro& r) {
  auto& l = x.l;
  if (l.prossimo() != '{') return altroTipo(l);
  r.progetti.clear();
  std::map<std::string, bool> validi;  // a repeated key: its last value decides
  l.oggetto([&](const std::string& chiave) {
    auto inizio = (l.prossimo(), l.posizione());
    DoveProgetto dove;
    x.inCorso = x.intervalli != nullptr ? &dove : nullptr;
    x.inizioProgetto = inizio;
    auto progetto = record(x, kProgetto);
    x.inCorso = nullptr;  // a broken text throws out of the whole reading, which then ends
    if (x.intervalli != nullptr) {
      dove.inizio = inizio, dove.fine = l.posizione();
      (*x.intervalli)[chiave] = std::move(dove);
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
    {"aggiornato", true, [](Lettura& x, Registro& r) { return reale(x.l, r.aggiornato); }},
    {"progetti", true, progetti},
}};

// The whole registry, with its notes for the index in `x` when it asks for them.
std::optional<Registro> decodificaCon(Lettura& x) {
  try {
    if (x.l.prossimo() != '{') {
      x.l.salta();  // a list or a scalar is valid JSON but no registry
      x.l.fine();
      return std::nullopt;
    }
    auto registro = record(x, kRegistro);
    x.l.fine();
    return registro;
  } catch (const ErroreSintassi&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<Registro> LetturaRegistro::decodifica(std::string_view testoFile) {
  LettoreJson lettore(testoFile);
  Lettura x(lettore);
  return decodificaCon(x);
}

std::optional<Registro> decodificaLeggera(std::string_view testoFile, Intervalli& dove, bool riassunti) {
  LettoreJson lettore(testoFile);
  Lettura x(lettore);
  x.leggero = true;
  x.intervalli = &dove;
  x.riassumi = riassunti;
  return decodificaCon(x);
}

std::optional<ProgettoRegistro> decodificaProgetto(
    std::string_view testo, const LetturaRegistro::Scelto& scelto,
    const std::vector<std::pair<std::size_t, std::size_t>>* liste, const std::vector<std::size_t>* vuote) {
  try {
    LettoreJson lettore(testo, liste != nullptr);
    Lettura x(lettore);
    x.liste = liste;
    x.vuote = liste != nullptr ? vuote : nullptr;
    std::string scomposto;
    if (scelto.cercato && scelto.primi == 1 && LettoreJson::semplice(*scelto.cercato)) {
      x.cercato = &*scelto.cercato;
      scomposto = nfd(*scelto.cercato);
      if (scomposto != *scelto.cercato && LettoreJson::semplice(scomposto)) x.scomposto = &scomposto;
    }
    if (scelto.tieni) {
      x.filtro = &scelto.tieni;
      x.primi = scelto.primi;
    }
    auto progetto = record(x, kProgetto);
    lettore.fine();
    return progetto;
  } catch (const ErroreSintassi&) {
    return std::nullopt;
  }
}

std::optional<Registro> LetturaRegistro::decodificaPer(std::string_view testoFile, const Scelta& scegli) {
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

std::optional<Lanterna> lanternaDa(std::string_view testoFile) {
  try {
    LettoreJson lettore(testoFile);
    Lettura x(lettore);
    auto lanterna = record(x, kLanterna);
    lettore.fine();
    return lanterna;
  } catch (const ErroreSintassi&) {
    return std::nullopt;
  }
}

}  // namespace tesmo
