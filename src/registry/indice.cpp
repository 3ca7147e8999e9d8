#include "registry/indice.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "base/dove.hpp"
#include "base/mappa.hpp"
#include "base/texto.hpp"

namespace tesmo {

IndiceRegistro indicizza(std::string_view testo, const Identita& identita) {
  IndiceRegistro indice;
  indice.identita = identita;
  Intervalli dove;
  auto registro = decodificaLeggera(testo, dove);
  if (!registro) return indice;
  indice.valido = true;
  indice.aggiornato = registro->aggiornato;
  for (auto& [chiave, progetto] : registro->progetti) {
    IndiceRegistro::Voce voce{chiave, dove.at(chiave).inizio,       dove.at(chiave).fine,
                              {},     std::move(progetto.cartelle), std::move(dove.at(chiave).liste)};
    for (auto& s : progetto.sessioni) voce.radici.push_back(std::move(s.radice));
    indice.progetti.push_back(std::move(voce));
  }
  return indice;
}

// The index's text: a header line, then numbers and length-prefixed strings, one per line, so that any
// byte a path may hold (a newline included) comes back as it was.
namespace {

constexpr std::string_view kIntestazione = "tesmo-indice-registro 2\n";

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
    std::string liste;  // one field, so that a reader passes over another project's at once
    for (const auto& [a, b] : voce.liste) liste += std::to_string(a) + ' ' + std::to_string(b) + ' ';
    testo(uscita, liste);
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

// Pairs of offsets written as "a b a b ", ascending.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> numeri(std::string_view testo) {
  std::vector<std::pair<std::size_t, std::size_t>> coppie;
  std::size_t n[2] = {0, 0};
  int quale = 0;
  for (const char* p = testo.data(); p < testo.data() + testo.size();) {
    auto [dopo, errore] = std::from_chars(p, testo.data() + testo.size(), n[quale]);
    if (errore != std::errc() || dopo == testo.data() + testo.size() || *dopo != ' ') return std::nullopt;
    p = dopo + 1;
    if (quale == 1) {
      if (!coppie.empty() && coppie.back().first >= n[0]) return std::nullopt;
      coppie.emplace_back(n[0], n[1]);
    }
    quale = 1 - quale;
  }
  if (quale != 0) return std::nullopt;
  return coppie;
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
  if (!(Identita{*dispositivo, *inode, *dimensione, *modificato, *cambiato} == identita)) return std::nullopt;
  Testata t{*valido == 1, 0, *quanti};
  const auto* fine = aggiornato->data() + aggiornato->size();
  auto [dove, errore] = std::from_chars(aggiornato->data(), fine, t.aggiornato);
  if (aggiornato->empty() || errore != std::errc() || dove != fine) return std::nullopt;
  return t;
}

}  // namespace

LetturaIndice daIndice(std::string_view testoIndice, const Identita& identita, const std::string& percorso,
                       const Registro::Scelta& scegli, const Tratto& tratto) {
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
    std::size_t inizio, fine;
    std::string_view liste;
  };
  std::map<std::string_view, Dove> intervalli;
  std::vector<std::string_view> radici, cartelle;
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
        !elenco(cartelle)) {
      return {};
    }
    auto liste = l.testo();
    if (!liste) return {};
    auto sotto = [&](std::string_view c) { return cercato.sotto(c); };
    if (!sotto(*chiave) && std::none_of(radici.begin(), radici.end(), sotto) &&
        std::none_of(cartelle.begin(), cartelle.end(), sotto)) {
      continue;
    }
    auto& progetto = registro.progetti[std::string(*chiave)];
    progetto.sessioni.resize(radici.size());
    for (std::size_t i = 0; i < radici.size(); ++i) progetto.sessioni[i].radice = radici[i];
    progetto.cartelle.assign(cartelle.begin(), cartelle.end());
    intervalli[*chiave] = {*inizio, *fine, *liste};
  }
  if (!l.finito()) return {};
  auto scelto = scegli(registro);
  auto it = scelto ? intervalli.find(scelto->chiave) : intervalli.end();
  if (it == intervalli.end()) return {Esito::letto, std::move(registro)};
  auto testo = tratto(it->second.inizio, it->second.fine);
  if (!testo) return {};
  auto liste = numeri(it->second.liste);
  if (!liste) return {};
  auto progetto = decodificaProgetto(*testo, *scelto, &*liste);  // only checked texts are indexed
  if (!progetto) return {};
  registro.progetti[scelto->chiave] = std::move(*progetto);
  return {Esito::letto, std::move(registro)};
}

namespace {

std::string percorsoIndice() { return Dove::base() + "/registro.indice"; }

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
// `rinominato`: the caller has just put this file in place by renaming it (a new inode): no earlier
// version can share its identity.
std::optional<Registro> daCapo(const Registro::Scelta& scegli, const std::string& percorso, bool rinominato) {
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
  bool quieto = rinominato || fermo(file->identita().modificato);
  if (quieto && identitaDi(Dove::registro()) == file->identita()) {
    scriviAtomico(percorsoIndice(), indice, 0644, false);  // a lost index is only made again
  }
  return std::move(letto.registro);
}

}  // namespace

void Registro::indicizzaFile() {
  daCapo([](const Registro&) -> std::optional<Registro::Scelto> { return std::nullopt; }, "", true);
}

std::optional<Registro> Registro::leggiScelto(const Scelta& scegli, const std::string& percorso) {
  auto aperto = apriRegolare(Dove::registro());
  if (!aperto) return std::nullopt;
  LetturaIndice letto;
  std::optional<FileMappato> registro;
  // An index is smaller than twice its file: anything larger (a file put there by hand) is not even read.
  if (auto apertoIndice = apriRegolare(percorsoIndice())) {
    auto indice = apertoIndice->dimensione <= 2 * aperto->dimensione + 4096
                      ? FileMappato::tratto(*apertoIndice, 0, apertoIndice->dimensione)
                      : std::nullopt;
    ::close(apertoIndice->fd);
    if (indice) {
      letto = daIndice(indice->testo(), aperto->identita, percorso, scegli, trattoDi(*aperto, registro));
      if ((registro && registro->troncato()) || indice->troncato()) letto = {};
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
  return daCapo(scegli, percorso, false);
}

}  // namespace tesmo
