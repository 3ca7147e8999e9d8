#include "registry/indice.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "base/dove.hpp"
#include "base/mappa.hpp"
#include "base/texto.hpp"

namespace tesmo {

namespace {

// Four bits of the filter for one composed form (double hashing from one 64-bit hash).
template <typename Bit>
void bitDi(std::string_view forma, std::size_t bit, Bit&& bitto) {
  auto h = impronta(forma);
  h ^= h >> 31, h *= 0x7fb5d329728ea185ULL, h ^= h >> 27, h *= 0x81dadef4bc2dd44dULL, h ^= h >> 33;
  auto passo = (h >> 32) | 1;
  for (int i = 0; i < 4; ++i, h += passo) bitto(h % bit);
}

}  // namespace

std::string filtroVoci(const std::vector<VoceForma>& voci) {
  // Ten bits an entry and four probes: about one false "may hold" in a hundred.
  std::string filtro((voci.size() * 10 + 7) / 8, '\0');
  for (const auto& v : voci) {
    bitDi(v.forma, filtro.size() * 8,
          [&](std::uint64_t b) { filtro[b / 8] = static_cast<char>(filtro[b / 8] | (1 << (b % 8))); });
  }
  return filtro;
}

bool puoTenere(std::string_view filtro, std::string_view forma) {
  if (filtro.empty()) return false;
  bool tutti = true;
  bitDi(forma, filtro.size() * 8,
        [&](std::uint64_t b) { tutti = tutti && (filtro[b / 8] >> (b % 8) & 1) != 0; });
  return tutti;
}

IndiceRegistro indicizza(std::string_view testo, const Identita& identita) {
  IndiceRegistro indice;
  indice.identita = identita;
  Intervalli dove;
  auto registro = decodificaLeggera(testo, dove, true);
  if (!registro) return indice;
  indice.valido = true;
  indice.aggiornato = registro->aggiornato;
  for (auto& [chiave, progetto] : registro->progetti) {
    auto& d = dove.at(chiave);
    IndiceRegistro::Voce voce{chiave,
                              d.inizio,
                              d.fine,
                              {},
                              std::move(progetto.cartelle),
                              {},
                              std::move(d.liste),
                              std::move(d.filtri),
                              std::move(d.riassunti)};
    for (auto& s : progetto.sessioni) voce.radici.push_back(std::move(s.radice));
    // Composed here once, so that finding the projects of a path compares bytes.
    bool diverse = false;
    auto forma = [&](const std::string& t) {
      voce.forme.push_back(nfc(t));
      diverse = diverse || voce.forme.back() != t;
    };
    forma(chiave);
    for (const auto* elenco : {&voce.radici, &voce.cartelle}) {
      for (const auto& t : *elenco) forma(t);
    }
    if (!diverse) voce.forme.clear();
    indice.progetti.push_back(std::move(voce));
  }
  return indice;
}

// The index's text: a header line, then numbers and length-prefixed strings, one per line, so that any
// byte a path may hold (a newline included) comes back as it was.
namespace {

constexpr std::string_view kIntestazione = "tesmo-indice-registro 3\n";

void numero(std::string& uscita, std::uint64_t n) { uscita += std::to_string(n) + "\n"; }

void testo(std::string& uscita, std::string_view t) {
  numero(uscita, t.size());
  uscita.append(t);
  uscita += '\n';
}

void testi(std::string& uscita, const std::vector<std::string>& t) {
  numero(uscita, t.size());
  for (const auto& x : t) testo(uscita, x);
}

class Lettura {
 public:
  explicit Lettura(std::string_view t) : t_(t) {}

  std::optional<std::uint64_t> numero() {
    auto fine = t_.find('\n', i_);
    if (fine == std::string_view::npos) return std::nullopt;
    std::uint64_t n = 0;
    auto [p, errore] = std::from_chars(t_.data() + i_, t_.data() + fine, n);
    if (errore != std::errc() || p != t_.data() + fine) return std::nullopt;
    i_ = fine + 1;
    return n;
  }
  std::optional<std::int64_t> intero() {
    auto n = numero();
    if (!n) return std::nullopt;
    return static_cast<std::int64_t>(*n);
  }
  std::optional<std::string_view> testo() {
    auto n = numero();
    if (!n || *n > t_.size() - i_ || i_ + *n >= t_.size() || t_[i_ + *n] != '\n') return std::nullopt;
    auto valore = t_.substr(i_, *n);
    i_ += *n + 1;
    return valore;
  }
  bool finito() const { return i_ == t_.size(); }

 private:
  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

std::string codifica(const IndiceRegistro& indice) {
  std::string uscita(kIntestazione);
  const auto& id = indice.identita;
  for (auto n : {id.dispositivo, id.inode, id.dimensione, static_cast<std::uint64_t>(id.modificato),
                 static_cast<std::uint64_t>(id.cambiato)}) {
    numero(uscita, n);
  }
  numero(uscita, indice.valido ? 1 : 0);
  char reale[40];  // the shortest text that reads back as the same number, whatever the locale
  auto scritto = std::to_chars(reale, reale + sizeof reale, indice.aggiornato);
  testo(uscita, std::string_view(reale, static_cast<std::size_t>(scritto.ptr - reale)));
  numero(uscita, indice.progetti.size());
  for (const auto& voce : indice.progetti) {
    testo(uscita, voce.chiave);
    numero(uscita, voce.inizio);
    numero(uscita, voce.fine);
    testi(uscita, voce.radici);
    testi(uscita, voce.cartelle);
    testi(uscita, voce.forme);
    // One field each, so that a reader passes over another project's at once.
    std::string liste, filtri, riassunti;
    for (std::size_t i = 0; i < voce.liste.size(); ++i) {
      const auto& [a, b] = voce.liste[i];
      liste +=
          std::to_string(a) + ' ' + std::to_string(b) + ' ' + std::to_string(voce.filtri[i].size()) + ' ';
      filtri += voce.filtri[i];
    }
    numero(riassunti, voce.riassunti.size());
    for (const auto& r : voce.riassunti) {
      numero(riassunti, r.tutti);
      testi(riassunti, r.primi);
    }
    testo(uscita, liste);
    testo(uscita, filtri);
    testo(uscita, riassunti);
  }
  return uscita;
}

namespace {

// The header of an index: whether it describes the file of `identita`, and what it says of it.
struct Testata {
  bool valido = false;
  double aggiornato = 0;
  std::uint64_t progetti = 0;
};

// The lists of the chosen project: where each lies (ascending) and its filter.
struct Liste {
  std::vector<std::pair<std::size_t, std::size_t>> dove;
  std::vector<std::string_view> filtri;
};

// Written as "inizio fine byte " per list, the filters' bytes one after the other.
std::optional<Liste> liste(std::string_view testo, std::string_view filtri) {
  Liste l;
  std::size_t n[3] = {0, 0, 0};
  int quale = 0;
  for (const char* p = testo.data(); p < testo.data() + testo.size();) {
    auto [dopo, errore] = std::from_chars(p, testo.data() + testo.size(), n[quale]);
    if (errore != std::errc() || dopo == testo.data() + testo.size() || *dopo != ' ') return std::nullopt;
    p = dopo + 1;
    if (quale == 2) {
      if ((!l.dove.empty() && l.dove.back().first >= n[0]) || n[2] > filtri.size()) return std::nullopt;
      l.dove.emplace_back(n[0], n[1]);
      l.filtri.push_back(filtri.substr(0, n[2]));
      filtri.remove_prefix(n[2]);
    }
    quale = (quale + 1) % 3;
  }
  if (quale != 0 || !filtri.empty()) return std::nullopt;
  return l;
}

std::optional<std::vector<Toccati>> riassunti(std::string_view testo) {
  Lettura l(testo);
  auto n = l.numero();
  if (!n || *n > testo.size()) return std::nullopt;
  std::vector<Toccati> tutti(*n);
  for (auto& t : tutti) {
    auto quanti = l.numero(), primi = l.numero();
    if (!quanti || !primi || *primi > kPrimiNomi) return std::nullopt;
    t.tutti = *quanti;
    for (std::uint64_t k = 0; k < *primi; ++k) {
      auto nome = l.testo();
      if (!nome) return std::nullopt;
      t.primi.emplace_back(*nome);
    }
  }
  if (!l.finito()) return std::nullopt;
  return tutti;
}

std::optional<Testata> testata(Lettura& l, const Identita& identita) {
  auto dispositivo = l.numero(), inode = l.numero(), dimensione = l.numero();
  auto modificato = l.intero(), cambiato = l.intero();
  auto valido = l.numero();
  auto aggiornato = l.testo();
  auto quanti = l.numero();
  if (!dispositivo || !inode || !dimensione || !modificato || !cambiato || !valido || *valido > 1 ||
      !aggiornato || !quanti) {
    return std::nullopt;
  }
  // Not the change time: the writer indexes its file before the rename that moves it.
  if (!(Identita{*dispositivo, *inode, *dimensione, *modificato, identita.cambiato} == identita))
    return std::nullopt;
  Testata t{*valido == 1, 0, *quanti};
  const auto* fine = aggiornato->data() + aggiornato->size();
  auto [dove, errore] = numeroDa(aggiornato->data(), fine, t.aggiornato);
  if (aggiornato->empty() || errore != std::errc() || dove != fine) return std::nullopt;
  return t;
}

}  // namespace

LetturaIndice daIndice(std::string_view testoIndice, const Identita& identita, const std::string& percorso,
                       const LetturaRegistro::Scelta& scegli, const Tratto& tratto) {
  using Esito = LetturaIndice::Esito;
  if (testoIndice.substr(0, kIntestazione.size()) != kIntestazione) return {};
  Lettura l(testoIndice.substr(kIntestazione.size()));
  auto t = testata(l, identita);
  if (!t) return {};
  if (!t->valido) return {Esito::respinto, std::nullopt};
  // Only the projects holding the path are built: the others cannot be the one it belongs to.
  const Canonico cercato(percorso);
  Registro registro;
  registro.aggiornato = t->aggiornato;
  struct Dove {
    std::size_t inizio, fine, sessioni;
    std::string_view liste, filtri, riassunti;
  };
  std::map<std::string_view, Dove> intervalli;
  std::vector<std::string_view> radici, cartelle, forme;
  auto elenco = [&](std::vector<std::string_view>& uscita) {
    uscita.clear();
    auto n = l.numero();
    for (std::uint64_t k = 0; n && k < *n; ++k) {
      auto voce = l.testo();
      if (!voce) return false;
      uscita.push_back(*voce);
    }
    return n.has_value();
  };
  for (std::uint64_t k = 0; k < t->progetti; ++k) {
    auto chiave = l.testo();
    auto inizio = l.numero(), fine = l.numero();
    if (!chiave || !inizio || !fine || *inizio > *fine || *fine > identita.dimensione || !elenco(radici) ||
        !elenco(cartelle) || !elenco(forme) ||
        (!forme.empty() && forme.size() != 1 + radici.size() + cartelle.size())) {
      return {};
    }
    auto liste = l.testo(), filtri = l.testo(), riassunti = l.testo();
    if (!liste || !filtri || !riassunti) return {};
    auto sotto = [&](std::string_view c) { return cercato.sotto(c); };
    auto sottoComposto = [&](std::string_view c) { return cercato.sottoComposto(c); };
    bool tiene = forme.empty() ? sotto(*chiave) || std::any_of(radici.begin(), radici.end(), sotto) ||
                                     std::any_of(cartelle.begin(), cartelle.end(), sotto)
                               : std::any_of(forme.begin(), forme.end(), sottoComposto);
    if (!tiene) continue;
    auto& progetto = registro.progetti[std::string(*chiave)];
    progetto.sessioni.resize(radici.size());
    for (std::size_t i = 0; i < radici.size(); ++i) progetto.sessioni[i].radice = radici[i];
    progetto.cartelle.assign(cartelle.begin(), cartelle.end());
    intervalli[*chiave] = {*inizio, *fine, radici.size(), *liste, *filtri, *riassunti};
  }
  if (!l.finito()) return {};
  auto scelto = scegli(registro);
  auto it = scelto ? intervalli.find(scelto->chiave) : intervalli.end();
  if (it == intervalli.end()) return {Esito::letto, std::move(registro)};
  const auto& dove = it->second;
  auto elenchi = liste(dove.liste, dove.filtri);
  auto sommari = riassunti(dove.riassunti);
  if (!elenchi || !sommari || sommari->size() != dove.sessioni) return {};
  auto scelta = *scelto;
  if (scelta.riassunti) {
    // The summaries say all the briefing needs of the lists: none is read.
    *scelta.riassunti = {true, scelta.chiave, std::move(*sommari)};
    scelta.tieni = [](std::size_t, std::string_view) { return false; };
    scelta.primi = 0;
  }
  std::vector<std::size_t> vuote;
  for (std::size_t i = 0; scelta.cercato && i < elenchi->dove.size(); ++i) {
    if (!puoTenere(elenchi->filtri[i], *scelta.cercato)) vuote.push_back(elenchi->dove[i].first);
  }
  auto testo = tratto(dove.inizio, dove.fine);
  if (!testo) return {};
  // Only checked texts are indexed.
  auto progetto = decodificaProgetto(*testo, scelta, &elenchi->dove, &vuote);
  if (!progetto) return {};
  registro.progetti[scelto->chiave] = std::move(*progetto);
  return {Esito::letto, std::move(registro)};
}

namespace {

std::string percorsoIndice() { return Dove::base() + "/registro.indice"; }

// The index file holds the index of the newest version and that of the one before it, so that a reader
// that opened the previous file while the writer replaced both still finds its own. A file holding one
// index alone is read as well.
constexpr std::string_view kCoppia = "tesmo-indici 1\n";

std::vector<std::string_view> sezioni(std::string_view file) {
  if (file.substr(0, kCoppia.size()) != kCoppia) return {file};
  std::vector<std::string_view> tutte;
  Lettura l(file.substr(kCoppia.size()));
  while (!l.finito() && tutte.size() < 2) {
    auto sezione = l.testo();
    if (!sezione) break;
    tutte.push_back(*sezione);
  }
  return tutte;
}

// Keeps `nuovo` first and the newest index the file held before it second. A lost index is only made
// again, so nothing is flushed.
void tieni(const std::string& nuovo) {
  std::string coppia(kCoppia);
  testo(coppia, nuovo);
  auto prima = leggiMio(percorsoIndice(), 4 * nuovo.size() + 8192);  // anything larger is not an index
  if (auto vecchie = prima ? sezioni(*prima) : std::vector<std::string_view>{};
      !vecchie.empty() && vecchie.front() != nuovo) {
    testo(coppia, vecchie.front());
  }
  scriviAtomico(percorsoIndice(), coppia, 0600, false);
}

// The part of the file between two offsets, mapped; the mapping is kept by `tenuto` while it is read.
Tratto trattoDi(const Aperto& aperto, std::optional<FileMappato>& tenuto) {
  return [&aperto, &tenuto](std::size_t inizio, std::size_t fine) -> std::optional<std::string_view> {
    tenuto.reset();
    auto mappato = FileMappato::tratto(aperto, inizio, fine);
    if (!mappato) return std::nullopt;
    return tenuto.emplace(std::move(*mappato)).testo();
  };
}

// Reads the registry whole, indexes it and keeps the index for the next reader of this version.
std::optional<Registro> daCapo(const LetturaRegistro::Scelta& scegli, const std::string& percorso) {
  auto file = FileMappato::apri(Dove::registro());
  if (!file) return std::nullopt;
  auto testo = file->testo();
  auto indice = codifica(indicizza(testo, file->identita()));
  auto letto = daIndice(indice, file->identita(), percorso, scegli,
                        [&](std::size_t inizio, std::size_t fine) -> std::optional<std::string_view> {
                          return testo.substr(inizio, fine - inizio);
                        });
  if (file->troncato()) return std::nullopt;
  // Kept only when the file did not change while it was read: the index must describe what it names.
  if (fermo(file->identita().modificato) && identitaDi(Dove::registro()) == file->identita()) tieni(indice);
  return std::move(letto.registro);
}

}  // namespace

void LetturaRegistro::indicizzaTesto(std::string_view testo, const Identita& identita) {
  tieni(codifica(indicizza(testo, identita)));
}

std::optional<Registro> LetturaRegistro::leggiScelto(const Scelta& scegli, const std::string& percorso) {
  if (Dove::problema()) return std::nullopt;  // another user's or a guessed data directory is not read
  auto aperto = apriRegolare(Dove::registro());
  if (!aperto) return std::nullopt;
  LetturaIndice letto;
  std::optional<FileMappato> registro;
  // An index is smaller than twice its file: anything much larger than two (a file put there by hand) is
  // not even read.
  if (auto apertoIndice = apriRegolare(percorsoIndice())) {
    auto indice = apertoIndice->dimensione <= 4 * aperto->dimensione + 8192
                      ? FileMappato::tratto(*apertoIndice, 0, apertoIndice->dimensione)
                      : std::nullopt;
    ::close(apertoIndice->fd);
    for (auto sezione : indice ? sezioni(indice->testo()) : std::vector<std::string_view>{}) {
      letto = daIndice(sezione, aperto->identita, percorso, scegli, trattoDi(*aperto, registro));
      if ((registro && registro->troncato()) || indice->troncato()) letto = {};
      if (letto.esito != LetturaIndice::Esito::inservibile) break;
    }
  }
  ::close(aperto->fd);
  switch (letto.esito) {
    case LetturaIndice::Esito::letto:
      return std::move(letto.registro);
    case LetturaIndice::Esito::respinto:
      return std::nullopt;
    case LetturaIndice::Esito::inservibile:
      break;
  }
  // No index of this version, or one that does not hold: the file is checked whole.
  return daCapo(scegli, percorso);
}

}  // namespace tesmo
