#include "panel/spesa.hpp"

#include <algorithm>
#include <cmath>

#include "registry/parole.hpp"

namespace tesmo::Pannello {

namespace {

constexpr std::size_t kModelli = 3;

std::string quota(double spesa, double budget) {
  return std::to_string(static_cast<long long>(std::floor(std::min(spesa / budget * 100, 1e9)))) + "%";
}

}  // namespace

std::string spesaBreve(const ProgettoRegistro& p) {
  auto testo = dollari(p.spesaOggi);
  return p.budget > 0 ? testo + " / " + dollari(p.budget) : testo;
}

std::vector<std::string> righeSpesa(const ProgettoRegistro& p, const Spesa::Voce* voce) {
  std::vector<std::string> righe;
  std::string prima = "Spesa oggi (UTC): " + dollari(p.spesaOggi);
  if (p.budget > 0) {
    prima += " di " + dollari(p.budget) + " (" + quota(p.spesaOggi, p.budget) + ")";
    if (p.spesaOggi > p.budget)
      prima +=
          p.budgetDuro ? ": budget superato, modifiche e comandi fermi fino a domani" : ": budget superato";
  } else {
    prima += ", nessun budget";
  }
  righe.push_back(prima);
  std::vector<std::string> rami;
  double diSessioni = 0;
  for (const auto& s : p.sessioni) {
    if (s.spesa == 0) continue;
    diSessioni += s.spesa;
    rami.push_back((s.ramo.empty() ? std::string("(senza ramo)") : s.ramo) + " " + dollari(s.spesa));
  }
  // What no agent's worktree holds: the main checkout, the extra folders.
  if (!rami.empty() && p.spesaOggi - diSessioni >= 0.005)
    rami.push_back("fuori dai worktree " + dollari(p.spesaOggi - diSessioni));
  if (!rami.empty())
    righe.push_back("  Per ramo: " + [&] {
      std::string t;
      for (const auto& r : rami) t += (t.empty() ? "" : " · ") + r;
      return t;
    }());
  if (voce == nullptr) return righe;
  std::vector<std::pair<double, std::string>> modelli;
  for (const auto& [m, c] : voce->perModello) {
    if (c > 0) modelli.emplace_back(c, m);
  }
  std::sort(modelli.begin(), modelli.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  if (!modelli.empty()) {
    std::string t;
    for (std::size_t i = 0; i < modelli.size() && i < kModelli; ++i) {
      auto token =
          voce->tokenPerModello.count(modelli[i].second) ? voce->tokenPerModello.at(modelli[i].second) : 0;
      t += (t.empty() ? "" : " · ") + modelli[i].second + " " + dollari(modelli[i].first) + " (" +
           std::to_string(token) + " token)";
    }
    righe.push_back("  Modelli: " + t);
  }
  for (const auto& [m, token] : voce->senzaPrezzo)
    righe.push_back("  modello senza prezzo: " + m + " (" + std::to_string(token) + " token)");
  return righe;
}

}  // namespace tesmo::Pannello
