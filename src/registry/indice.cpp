#include "registry/indice.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/dove.hpp"
#include "base/mappa.hpp"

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
    IndiceRegistro::Voce voce{
        chiave, dove.at(chiave).first, dove.at(chiave).second, {}, std::move(progetto.cartelle)};
    for (auto& s : progetto.sessioni) voce.radici.push_back(std::move(s.radice));
    indice.progetti.push_back(std::move(voce));
  }
  return indice;
}

// The index's text: a header line, then numbers and length-prefixed strings, one per line, so that any
// byte a path may hold (a newline included) comes back as it was.
namespace {

constexpr std::string_view kIntestazione = "tesmo-indice-registro 1\n";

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
  std::optional<std::string> testo() {
    auto n = numero();
    if (!n || *n > t_.size() - i_ || i_ + *n >= t_.size() || t_[i_ + *n] != '\n') return std::nullopt;
    std::string valore(t_.substr(i_, *n));
    i_ += *n + 1;
    return valore;
  }
  std::optional<std::vector<std::string>> testi() {
    auto n = numero();
    if (!n || *n > t_.size() - i_) return std::nullopt;  // each takes at least one byte
    std::vector<std::string> valori;
    for (std::uint64_t k = 0; k < *n; ++k) {
      auto t = testo();
      if (!t) return std::nullopt;
      valori.push_back(std::move(*t));
    }
    return valori;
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
  }
  return uscita;
}

std::optional<IndiceRegistro> indiceDa(std::string_view t) {
  if (t.substr(0, kIntestazione.size()) != kIntestazione) return std::nullopt;
  Lettura l(t.substr(kIntestazione.size()));
  IndiceRegistro indice;
  auto& id = indice.identita;
  auto dispositivo = l.numero(), inode = l.numero(), dimensione = l.numero();
  auto modificato = l.intero(), cambiato = l.intero();
  auto valido = l.numero();
  auto aggiornato = l.testo();
  auto quanti = l.numero();
  if (!dispositivo || !inode || !dimensione || !modificato || !cambiato || !valido || *valido > 1 ||
      !aggiornato || !quanti) {
    return std::nullopt;
  }
  id = {*dispositivo, *inode, *dimensione, *modificato, *cambiato};
  indice.valido = *valido == 1;
  const auto* fine = aggiornato->data() + aggiornato->size();
  auto [dove, errore] = std::from_chars(aggiornato->data(), fine, indice.aggiornato);
  if (aggiornato->empty() || errore != std::errc() || dove != fine) return std::nullopt;
  for (std::uint64_t k = 0; k < *quanti; ++k) {
    IndiceRegistro::Voce voce;
    auto chiave = l.testo();
    auto inizio = l.numero(), termine = l.numero();
    if (!chiave || !inizio || !termine || *inizio > *termine || *termine > id.dimensione) return std::nullopt;
    auto radici = l.testi();
    if (!radici) return std::nullopt;
    auto cartelle = l.testi();
    if (!cartelle) return std::nullopt;
    indice.progetti.push_back(
        {std::move(*chiave), *inizio, *termine, std::move(*radici), std::move(*cartelle)});
  }
  if (!l.finito()) return std::nullopt;
  return indice;
}

std::optional<Registro> daIndice(const IndiceRegistro& indice, const Registro::Scelta& scegli,
                                 const Tratto& tratto) {
  if (!indice.valido) return std::nullopt;
  Registro registro;
  registro.aggiornato = indice.aggiornato;
  for (const auto& voce : indice.progetti) {
    auto& progetto = registro.progetti[voce.chiave];
    progetto.cartelle = voce.cartelle;
    progetto.sessioni.resize(voce.radici.size());
    for (std::size_t i = 0; i < voce.radici.size(); ++i) progetto.sessioni[i].radice = voce.radici[i];
  }
  auto scelto = scegli(registro);
  if (!scelto) return registro;
  const IndiceRegistro::Voce* voce = nullptr;
  for (const auto& v : indice.progetti) {
    if (v.chiave == scelto->chiave) voce = &v;
  }
  if (voce == nullptr) return registro;
  auto testo = tratto(voce->inizio, voce->fine);
  if (!testo) return std::nullopt;
  auto progetto = decodificaProgetto(*testo, &scelto->tieni, true);  // only checked texts are indexed
  if (!progetto) return std::nullopt;
  registro.progetti[scelto->chiave] = std::move(*progetto);
  return registro;
}

namespace {

std::string percorsoIndice() { return Dove::base() + "/registro.indice"; }

// The stored index, when it describes exactly this version of the registry.
std::optional<IndiceRegistro> indiceSalvato(const Identita& identita) {
  auto testo = leggiFile(percorsoIndice());
  if (!testo) return std::nullopt;
  auto indice = indiceDa(*testo);
  if (!indice || !(indice->identita == identita)) return std::nullopt;
  return indice;
}

// Reads the registry whole, indexes it and keeps the index for the next reader of this version.
std::optional<Registro> daCapo(const Registro::Scelta& scegli) {
  auto file = FileMappato::apri(Dove::registro());
  if (!file) return std::nullopt;
  auto testo = file->testo();
  auto indice = indicizza(testo, file->identita());
  auto registro =
      daIndice(indice, scegli, [&](std::size_t inizio, std::size_t fine) -> std::optional<std::string_view> {
        return testo.substr(inizio, fine - inizio);
      });
  if (file->troncato()) return std::nullopt;
  // Kept only when the file did not change while it was read: the index must describe what it names.
  if (identitaDi(Dove::registro()) == file->identita()) {
    scriviAtomico(percorsoIndice(), codifica(indice), 0644, false);  // a lost index is only read again
  }
  return registro;
}

}  // namespace

std::optional<Registro> Registro::leggiScelto(const Scelta& scegli) {
  auto aperto = apriRegolare(Dove::registro());
  if (!aperto) return std::nullopt;
  int fd = aperto->fd;
  std::optional<IndiceRegistro> indice;
  if (aperto->dimensione <= kLimiteRegistro) indice = indiceSalvato(aperto->identita);
  if (!indice) {
    ::close(fd);
    return daCapo(scegli);
  }
  std::unique_ptr<char[]> letto;  // not cleared first: every byte of it is read over
  auto registro =
      daIndice(*indice, scegli, [&](std::size_t inizio, std::size_t fine) -> std::optional<std::string_view> {
        // Only the chosen project's part of the file is read.
        auto quanti = fine - inizio;
        letto.reset(new char[quanti == 0 ? 1 : quanti]);
        std::size_t fatti = 0;
        while (fatti < quanti) {
          auto n = ::pread(fd, letto.get() + fatti, quanti - fatti, static_cast<off_t>(inizio + fatti));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return std::nullopt;
          fatti += static_cast<std::size_t>(n);
        }
        return std::string_view(letto.get(), quanti);
      });
  ::close(fd);
  // A part that does not read or decode as the index says: the index is not trusted, the file is read whole.
  if (!registro && indice->valido) return daCapo(scegli);
  return registro;
}

}  // namespace tesmo
