#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/texto.hpp"
#include "settings/impostazioni.hpp"

namespace tesmo::RegoleFile {

namespace {

// The quoted strings of a value, in order; the other quote kind, "\" and "#" are ordinary inside.
std::vector<std::string> stringheTraVirgolette(std::string_view valore) {
  std::vector<std::string> risultato;
  char aperta = 0;
  std::string raccolto;
  for (char c : valore) {
    if (aperta == 0) {
      if (c == '"' || c == '\'') {
        aperta = c;
        raccolto.clear();
      }
    } else if (c == aperta) {
      risultato.push_back(raccolto);
      aperta = 0;
    } else {
      raccolto += c;
    }
  }
  return risultato;
}

// A C-locale floating-point number that takes up the whole text. Infinities, NaN and numbers too large for a
// double are no number: a budget must be one that can be compared and stored.
std::optional<double> numeroIntero(const std::string& testo) {
  if (testo.empty()) return std::nullopt;
  double valore = 0;
  auto [fine, errore] = numeroDa(testo.data(), testo.data() + testo.size(), valore);
  if (fine == testo.data() + testo.size() && errore == std::errc()) {
    return std::isfinite(valore) ? std::optional(valore) : std::nullopt;
  }
  // from_chars takes neither a leading "+" nor hexadecimal; strtod in the C locale does.
  char* fineStrtod = nullptr;
  errno = 0;
  valore = std::strtod(testo.c_str(), &fineStrtod);
  if (fineStrtod == testo.c_str() + testo.size() && std::isfinite(valore)) return valore;
  return std::nullopt;
}

std::optional<double> leggiBudget(std::string_view valore) {
  for (const auto& pezzo : dividi(valore, '#')) return numeroIntero(rifilaSpazi(pezzo));
  return std::nullopt;
}

// A bare true or false before any comment; anything else sets nothing.
std::optional<bool> leggiSiNo(std::string_view valore) {
  for (const auto& pezzo : dividi(valore, '#')) {
    auto parola = rifilaSpazi(pezzo);
    if (parola == "true") return true;
    if (parola == "false") return false;
    return std::nullopt;
  }
  return std::nullopt;
}

std::string senzaVirgolette(std::string testo) {
  for (auto& c : testo) {
    if (c == '"') c = '\'';
  }
  return testo;
}

std::string elenco(const std::vector<std::string>& voci) {
  std::string risultato = "[";
  for (std::size_t i = 0; i < voci.size(); ++i) {
    if (i > 0) risultato += ", ";
    risultato += '"';
    risultato += senzaVirgolette(voci[i]);
    risultato += '"';
  }
  risultato += ']';
  return risultato;
}

// The shortest text that reads back as the same double, ".0" after a whole number.
std::string testoNumero(double valore) {
  char buffer[64];
  auto [fine, errore] = std::to_chars(buffer, buffer + sizeof buffer, valore);
  std::string testo(buffer, errore == std::errc() ? fine : buffer);
  if (testo.find_first_of(".eEn") == std::string::npos) testo += ".0";
  return testo;
}

}  // namespace

Regole leggi(std::string_view testo) {
  Regole regole;
  for (const auto& riga : dividi(testo, '\n')) {
    auto uguale = riga.find('=');
    if (uguale == std::string::npos) continue;
    if (rifilaSpazi(riga).rfind('#', 0) == 0) continue;
    auto chiave = rifilaSpazi(std::string_view(riga).substr(0, uguale));
    auto valore = rifilaSpazi(std::string_view(riga).substr(uguale + 1));
    if (chiave == "verifica") {
      auto trovate = stringheTraVirgolette(valore);
      regole.verifica = trovate.empty() ? std::nullopt : std::optional(trovate.front());
    } else if (chiave == "riservati") {
      regole.riservati = stringheTraVirgolette(valore);
    } else if (chiave == "protetti") {
      regole.protetti = stringheTraVirgolette(valore);
    } else if (chiave == "ambienteVerifica") {
      regole.ambienteVerifica = stringheTraVirgolette(valore);
    } else if (chiave == "budget") {
      regole.budget = leggiBudget(valore);
    } else if (chiave == "budgetDuro") {
      regole.budgetDuro = leggiSiNo(valore);
    }
  }
  return regole;
}

std::string scrivi(const ImpostazioniProgetto& s) {
  std::string testo = "# Regole di Tesmo per questo progetto. Valgono per chiunque lo apra con Tesmo.\n\n";
  std::vector<std::string> righe;
  if (!s.verifica.empty()) {
    righe.push_back("verifica = \"" + senzaVirgolette(s.verifica) + "\"    # si lancia dopo ogni unione");
  }
  if (!s.riservati.empty())
    righe.push_back("riservati = " + elenco(s.riservati) + "    # comandi da lanciare uno alla volta");
  if (!s.protetti.empty())
    righe.push_back("protetti = " + elenco(s.protetti) + "    # rami che non si potano");
  if (s.budget > 0 && std::isfinite(s.budget))
    righe.push_back("budget = " + testoNumero(s.budget) + "    # dollari al giorno");
  if (!s.ambienteVerifica.empty())
    righe.push_back("ambienteVerifica = " + elenco(s.ambienteVerifica) +
                    "    # variabili che la verifica riceve oltre a PATH, HOME e poche altre");
  if (s.budgetDuro) righe.push_back("budgetDuro = true    # oltre il budget niente modifiche né comandi");
  for (const auto& riga : righe) testo += riga + "\n";
  return testo;
}

}  // namespace tesmo::RegoleFile
