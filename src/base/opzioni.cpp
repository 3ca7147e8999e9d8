#include "base/opzioni.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tesmo {

std::optional<double> numeroIntero(const std::string& testo, bool soloCifre) {
  if (testo.empty() || testo.size() > 32 || std::isspace(static_cast<unsigned char>(testo[0])))
    return std::nullopt;
  // Decimal only: strtod would also read hexadecimal, "inf" and "nan".
  if (testo.find_first_not_of(soloCifre ? "0123456789" : "0123456789.eE+-") != std::string::npos)
    return std::nullopt;
  try {
    std::size_t letti = 0;
    double n = std::stod(testo, &letti);
    if (letti == testo.size() && std::isfinite(n) && n >= 0) return n;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

namespace {

std::string numeroCome(double n) {
  char testo[32];
  std::snprintf(testo, sizeof testo, "%.15g", n);
  return testo;
}

// What is wrong with the value of `o`, or nothing.
std::optional<std::string> sbagliato(const Opzione& o, const std::string& valore) {
  if (o.valore == Opzione::Valore::testo) return std::nullopt;
  auto n = numeroIntero(valore, o.valore == Opzione::Valore::intero);
  if (n && *n >= o.minimo && *n <= o.massimo) return std::nullopt;
  auto cosa =
      o.valore == Opzione::Valore::intero ? std::string("un numero intero") : std::string("un numero");
  if (o.massimo < 1e15) cosa += " da " + numeroCome(o.minimo) + " a " + numeroCome(o.massimo);
  return std::string(o.nome) + " vuole " + cosa + ": " + valore;
}

}  // namespace

std::optional<std::string> leggiOpzioni(const std::vector<std::string>& parole, std::size_t da,
                                        const std::vector<Opzione>& tabella,
                                        std::vector<std::string>& libere) {
  for (std::size_t i = da; i < parole.size(); ++i) {
    const auto& parola = parole[i];
    if (parola.size() < 2 || parola[0] != '-') {
      libere.push_back(parola);
      continue;
    }
    auto o = std::find_if(tabella.begin(), tabella.end(), [&](const Opzione& x) { return x.nome == parola; });
    if (o == tabella.end()) return "opzione sconosciuta: " + parola;
    if (o->valore == Opzione::Valore::nessuno) {
      o->usa("");
      continue;
    }
    if (i + 1 >= parole.size()) {
      return parola + (o->valore == Opzione::Valore::testo ? " vuole un valore" : " vuole un numero");
    }
    const auto& valore = parole[++i];
    // "--verifica --senza-guardia-git" forgot the value: the next option is not taken as one.
    bool opzione =
        std::any_of(tabella.begin(), tabella.end(), [&](const Opzione& x) { return x.nome == valore; });
    if (o->valore == Opzione::Valore::testo && opzione) return parola + " vuole un valore";
    if (auto problema = sbagliato(*o, valore)) return problema;
    o->usa(valore);
  }
  return std::nullopt;
}

}  // namespace tesmo
