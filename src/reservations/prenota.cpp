#include <climits>
#include <cstdlib>

#include "base/git.hpp"
#include "base/texto.hpp"
#include "reservations/prenotazioni.hpp"
#include "settings/impostazioni.hpp"

namespace tesmo {

namespace {

// The entries of `voci` the branch did not hold in `prima`: what a refused request takes back.
std::vector<std::string> nuoveDi(const std::vector<Prenotazione>& prima, const std::string& ramo,
                                 const std::vector<std::string>& voci) {
  std::vector<std::string> nuove;
  for (const auto& p : prima) {
    if (!uguali(p.ramo, ramo)) continue;
    for (const auto& v : voci) {
      if (!contiene(p.file, v)) nuove.push_back(v);
    }
    return nuove;
  }
  return voci;
}

}  // namespace

std::optional<std::string> vocePrenotabile(const std::string& voce, const std::string& cartella,
                                           const std::string& radice) {
  if (voce.empty()) return std::nullopt;
  auto assoluto = pulisciPercorso(voce.front() == '/' ? voce : cartella + "/" + voce);
  auto base = pulisciPercorso(radice) + "/";
  if (!assoluto.starts_with(base)) {
    // A path through a symbolic link ($PWD can be one): its folder as the file system resolves it.
    auto barra = assoluto.find_last_of('/', assoluto.size() - 2);
    char risolto[PATH_MAX];
    if (barra == std::string::npos || ::realpath(assoluto.substr(0, barra + 1).c_str(), risolto) == nullptr)
      return std::nullopt;
    assoluto = pulisciPercorso(std::string(risolto) + assoluto.substr(barra));
    if (!assoluto.starts_with(base)) return std::nullopt;
  }
  auto relativo = assoluto.substr(base.size());
  if (relativo.empty()) return std::nullopt;  // the worktree itself
  // "." or ".." at the end name a folder: the entry covers it whole.
  auto ultimo = voce.substr(voce.find_last_of('/') == std::string::npos ? 0 : voce.find_last_of('/') + 1);
  if ((ultimo == "." || ultimo == "..") && relativo.back() != '/') relativo += '/';
  return relativo;
}

Uscita prenotaTesto(const std::optional<std::vector<std::string>>& file, Richiesta* fatta) {
  auto cartella = cartellaCorrente();
  auto qui = doveSono(cartella);
  if (!qui) return {1, "Tesmo: questa cartella non è un progetto Git."};
  if (!Impostazioni::leggi(qui->progetto).guardia)
    return {1, "Tesmo: la guardia non è accesa su questo progetto."};
  if (!file) {
    if (auto fatto = Prenotazioni::libera(qui->progetto, qui->ramo); !fatto.ok())
      return {1, "Tesmo: " + fatto.perche()};
    if (fatta != nullptr) *fatta = {qui->progetto, qui->ramo, {}, true};
    return {0, "Tesmo: i file di " + qui->ramo + " sono liberi."};
  }
  if (file->empty())
    return {1, "Tesmo: dimmi quali file. Esempio: tesmo prenota Sources/Ricerca.swift Docs/"};
  // Entries are stored relative to the worktree's root, whatever folder they were named from, so that the
  // warden compares like with like.
  auto radice = Git::run({.cartella = cartella, .argomenti = {"rev-parse", "--show-toplevel"}, .limite = 5});
  std::vector<std::string> voci;
  for (const auto& voce : *file) {
    if (!eUtf8(voce))
      return {1, "Tesmo: i nomi dei file devono essere testo UTF-8. Non ho prenotato niente."};
    auto relativa = radice.ok ? vocePrenotabile(voce, cartella, radice.out) : std::nullopt;
    if (!relativa) {
      return {1, "Tesmo: " + voce + " non è un file di questo worktree (" +
                     (radice.ok ? radice.out : cartella) + "). Non ho prenotato niente."};
    }
    voci.push_back(std::move(*relativa));
  }
  auto ora = adesso();
  auto prima = Prenotazioni::elenco(qui->progetto, ora);
  auto esito = Prenotazioni::prenota(qui->progetto, qui->ramo, voci, ora);
  if (const auto* occupato = std::get_if<Occupato>(&esito)) {
    return {1, "Tesmo: " + occupato->file + " è già prenotato dal ramo " + occupato->ramo +
                   ". Non ho prenotato niente: scegli altri file."};
  }
  if (const auto* fallito = std::get_if<NonScritto>(&esito)) return {1, "Tesmo: " + fallito->motivo};
  if (fatta != nullptr) *fatta = {qui->progetto, qui->ramo, nuoveDi(prima, qui->ramo, voci)};
  return {0, "Tesmo: prenotati per " + qui->ramo + ": " + unisci(voci, ", ") +
                 ". Gli altri agenti non possono scriverli."};
}

}  // namespace tesmo
