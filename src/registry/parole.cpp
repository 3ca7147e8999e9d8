#include "registry/parole.hpp"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

#include "base/texto.hpp"

namespace tesmo {

std::string_view etichetta(StatoSessione stato) {
  switch (stato) {
    case StatoSessione::lavora:
      return "al lavoro";
    case StatoSessione::fermo:
      return "fermo";
    case StatoSessione::pronto:
      return "pronto";
    case StatoSessione::inCoda:
      return "in coda";
    case StatoSessione::unito:
      return "unito nella raccolta";
    case StatoSessione::daSistemare:
      return "da sistemare";
  }
  return nomeStato(stato);
}

std::string testoRamoProtetto(const std::string& ramo) {
  return "Tesmo: niente " + ramo +
         ". Il tronco e i rami protetti li crea, li muove e li cancella chi usa Tesmo, da Tesmo.";
}

std::string motivoDaSistemare(const Sessione& s) {
  if (!s.scontro || s.scontro->con.empty()) return "non supera la verifica dopo l'unione";
  if (s.scontro->file.empty()) return "porta il lavoro di " + s.scontro->con + ", che è uscito dalla coda";
  return "si scontra con " + s.scontro->con + " su " + unisci(s.scontro->file, ", ");
}

namespace {

std::function<std::string()>& daTrovare() {
  static std::function<std::string()> trova;
  return trova;
}

}  // namespace

void eseguibileDaTrovare(std::function<std::string()> trova) { daTrovare() = std::move(trova); }

std::string& eseguibileTesmo() {
  static std::string valore = "tesmo";
  static std::once_flag trovato;
  if (daTrovare()) std::call_once(trovato, [] { valore = daTrovare()(); });
  return valore;
}

std::string comandoDiff(const std::string& tronco, const std::string& ramo, const std::string& file,
                        std::string_view remoto) {
  return "git diff " + parolaShell(tronco) + "..." + std::string(remoto) + parolaShell(ramo) + " -- \"" +
         perVirgolette(file) + "\"";
}

std::optional<std::string> scontroPrevisto(const ProgettoRegistro& progetto, const std::string& ramo,
                                           const std::string& file) {
  for (const auto& previsto : progetto.previsti) {
    if (!contiene(previsto.rami, ramo) || !contiene(previsto.file, file)) continue;
    for (const auto& altro : previsto.rami) {
      if (!uguali(altro, ramo)) return altro;
    }
    return std::nullopt;  // an entry naming only the branch itself ends the search
  }
  return std::nullopt;
}

std::string primiNomi(const std::vector<std::string>& nomi, std::size_t quanti) {
  if (nomi.size() <= quanti) return unisci(nomi, ", ");
  std::vector<std::string> primi(nomi.begin(), nomi.begin() + static_cast<std::ptrdiff_t>(quanti));
  return unisci(primi, ", ") + " e altri " + std::to_string(nomi.size() - quanti);
}

std::string dollari(double importo) {
  char testo[64];
  std::snprintf(testo, sizeof testo, "$%.2f", std::isfinite(importo) ? importo : 0.0);
  return testo;
}

}  // namespace tesmo
