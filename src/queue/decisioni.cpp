#include <algorithm>

#include "base/texto.hpp"
#include "queue/coda.hpp"

namespace tesmo::Coda {

namespace {

std::optional<double> dichiaratoDa(const Fatti& fatti, const std::string& ramo) {
  for (const auto& [nome, quando] : fatti.pronti) {
    if (nome == ramo) return quando;
  }
  return std::nullopt;
}

std::optional<std::string> testaDi(const Fatti& fatti, const std::string& ramo) {
  auto it = fatti.teste.find(ramo);
  if (it == fatti.teste.end()) return std::nullopt;
  return it->second;
}

bool nellaRaccolta(const Stato& stato, const std::string& ramo, const std::string& testa) {
  return std::any_of(stato.uniti.begin(), stato.uniti.end(),
                     [&](const Unito& u) { return u.ramo == ramo && u.testa == testa; });
}

void aggiungiRamo(std::vector<std::string>& rami, const std::string& ramo) {
  if (!ramo.empty() && !contiene(rami, ramo)) rami.push_back(ramo);
  ordina(rami);
}

}  // namespace

Riallineo riallinea(Stato& stato, const Fatti& fatti) {
  Riallineo r;
  for (const auto& [ramo, quando] : fatti.pronti) {
    if (fatti.arrivati.count(ramo) != 0) r.arrivati.push_back(ramo);
  }
  // A branch to fix is tried again once its tip moves or it is declared anew; one withdrawn or landed is
  // dropped.
  std::erase_if(stato.guasti, [&](const Guasto& g) {
    auto dichiarato = dichiaratoDa(fatti, g.ramo);
    return fatti.arrivati.count(g.ramo) != 0 || !dichiarato || *dichiarato != g.dichiarato ||
           testaDi(fatti, g.ramo) != g.testa;
  });
  bool ritirato = std::any_of(stato.uniti.begin(), stato.uniti.end(), [&](const Unito& u) {
    return fatti.arrivati.count(u.ramo) == 0 && (!dichiaratoDa(fatti, u.ramo) || !testaDi(fatti, u.ramo));
  });
  if (!fatti.testaRaccolta) {
    r.ripartiDa = fatti.testaTronco;
    stato.uniti.clear();
  } else if (fatti.troncoContieneRaccolta) {
    // A person took the collection into the trunk: everything in it has landed.
    if (*fatti.testaRaccolta != fatti.testaTronco) r.ripartiDa = fatti.testaTronco;
    stato.uniti.clear();
  } else if (!fatti.raccoltaContieneTronco || ritirato) {
    // The trunk went elsewhere, or a branch left the queue: rebuild from the trunk, merging the rest again.
    r.ripartiDa = fatti.testaTronco;
    r.perso = !stato.uniti.empty();
    stato.uniti.clear();
  }
  std::erase_if(stato.uniti, [&](const Unito& u) { return fatti.arrivati.count(u.ramo) != 0; });
  return r;
}

std::optional<std::string> candidato(const Stato& stato, const Fatti& fatti) {
  for (const auto& pronto : fatti.pronti) {
    // Named copies: lambdas cannot capture structured bindings on every compiler in use.
    const auto& ramo = pronto.first;
    const double quando = pronto.second;
    if (ramo == "tesmo/raccolta" || fatti.arrivati.count(ramo) != 0) continue;
    auto testa = testaDi(fatti, ramo);
    if (!testa || nellaRaccolta(stato, ramo, *testa)) continue;
    bool guasto = std::any_of(stato.guasti.begin(), stato.guasti.end(), [&](const Guasto& g) {
      return g.ramo == ramo && g.testa == *testa && g.dichiarato == quando;
    });
    if (guasto) continue;
    if (stato.inVerifica && stato.inVerifica->ramo == ramo) continue;
    return ramo;
  }
  return std::nullopt;
}

std::string conChi(const std::vector<Unito>& uniti,
                   const std::map<std::string, std::vector<std::string>>& toccati,
                   const std::vector<std::string>& file, const std::string& tronco) {
  for (const auto& u : uniti) {
    auto it = toccati.find(u.ramo);
    if (it == toccati.end()) continue;
    for (const auto& f : it->second) {
      if (contiene(file, f)) return u.ramo;
    }
  }
  return tronco;
}

void scontro(Stato& stato, const std::string& ramo, const std::string& testa, double dichiarato,
             const Scontro& s, double ora) {
  std::erase_if(stato.guasti, [&](const Guasto& g) { return g.ramo == ramo; });
  stato.guasti.push_back({ramo, s, testa, dichiarato});
  for (const auto& file : s.file) {
    auto it = std::find_if(stato.cicatrici.begin(), stato.cicatrici.end(),
                           [&](const Cicatrice& c) { return c.file == file; });
    if (it == stato.cicatrici.end())
      it = stato.cicatrici.insert(stato.cicatrici.end(), Cicatrice{file, 0, ora, {}});
    it->volte += 1;
    it->ultimo = ora;
    aggiungiRamo(it->rami, ramo);
    aggiungiRamo(it->rami, s.con);
  }
  std::sort(stato.cicatrici.begin(), stato.cicatrici.end(),
            [](const Cicatrice& a, const Cicatrice& b) { return minore(a.file, b.file); });
}

void unisci(Stato& stato, const std::string& ramo, const std::string& testa) {
  std::erase_if(stato.guasti, [&](const Guasto& g) { return g.ramo == ramo; });
  for (auto& u : stato.uniti) {
    if (u.ramo == ramo) {
      u.testa = testa;
      return;
    }
  }
  stato.uniti.push_back({ramo, testa});
}

Conclusione concludi(Stato& stato, const Fatti& fatti) {
  if (!stato.inVerifica || !stato.inVerifica->esito) return Conclusione::scartata;
  auto v = std::move(*stato.inVerifica);
  stato.inVerifica.reset();
  stato.verifica = *v.esito;
  bool valida = fatti.testaRaccolta == v.base && testaDi(fatti, v.ramo) == v.testa &&
                dichiaratoDa(fatti, v.ramo) == v.dichiarato && fatti.arrivati.count(v.ramo) == 0;
  if (!valida) return Conclusione::scartata;
  if (v.esito->esito == kRiuscita) return Conclusione::riuscita;
  scontro(stato, v.ramo, v.testa, v.dichiarato, Scontro{"", {}}, v.esito->quando);
  return Conclusione::fallita;
}

std::vector<std::string> uniti(const Stato& stato, const Fatti& fatti) {
  std::vector<std::string> rami;
  for (const auto& u : stato.uniti) {
    if (testaDi(fatti, u.ramo) == u.testa) rami.push_back(u.ramo);
  }
  return rami;
}

std::map<std::string, Scontro> daSistemare(const Stato& stato) {
  std::map<std::string, Scontro> rami;
  for (const auto& g : stato.guasti) rami[g.ramo] = g.scontro;
  return rami;
}

}  // namespace tesmo::Coda
