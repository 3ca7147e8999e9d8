#include "registry/storia.hpp"

#include "base/dove.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"

namespace tesmo::Storia {

std::string file() { return Dove::base() + "/avvisi.json"; }

std::vector<AvvisoDetto> detti(const std::vector<Avviso>& avvisi, const std::vector<std::string>& progetti,
                               double quando) {
  std::vector<AvvisoDetto> risultato;
  for (const auto& a : avvisi) {
    // A key is "kind|project|…": the longest project that fits names it.
    std::string progetto;
    auto barra = a.chiave.find('|');
    for (const auto& p : progetti) {
      if (barra != std::string::npos && a.chiave.compare(barra + 1, p.size() + 1, p + "|") == 0 &&
          p.size() > progetto.size())
        progetto = p;
    }
    risultato.push_back({quando, progetto, a.titolo, a.testo});
  }
  return risultato;
}

std::vector<AvvisoDetto> leggi() {
  std::vector<AvvisoDetto> detti;
  auto tutto = Dove::leggiJSON(file());
  const auto* elenco = membro(tutto, "avvisi");
  if (elenco == nullptr || !elenco->is_array()) return detti;
  for (const auto& a : *elenco) {
    auto progetto = stringa(a, "progetto");
    auto titolo = stringa(a, "titolo");
    auto testo = stringa(a, "testo");
    const auto* quando = membro(a, "quando");
    if (!progetto || !titolo || !testo || quando == nullptr || !quando->is_number()) continue;
    detti.push_back({quando->get<double>(), *progetto, *titolo, *testo});
  }
  return detti;
}

void aggiungi(const std::vector<AvvisoDetto>& nuovi) {
  if (nuovi.empty()) return;
  auto tutti = leggi();
  tutti.insert(tutti.end(), nuovi.begin(), nuovi.end());
  if (tutti.size() > kQuanti) tutti.erase(tutti.begin(), tutti.end() - static_cast<long>(kQuanti));
  Json elenco = Json::array();
  for (const auto& a : tutti)
    elenco.push_back(
        {{"quando", a.quando}, {"progetto", a.progetto}, {"titolo", a.titolo}, {"testo", a.testo}});
  (void)Dove::scriviJSON(file(), {{"avvisi", elenco}}, false);
}

}  // namespace tesmo::Storia
