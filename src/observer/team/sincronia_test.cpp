#include "observer/team/sincronia.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "aiuto.hpp"
#include "base/dove.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"

namespace tesmo::Osservatore {
namespace {

const Squadra::Macchina kIo{"0123456789abcdef0123456789abcdef", "A"};
const std::string kDoc = "macchine/" + kIo.id;
constexpr double kOra = 1.8e9;

Sessione sessione(const std::string& ramo, std::int64_t eta) {
  Sessione s;
  s.id = "/w/" + ramo;
  s.ramo = ramo;
  s.cartella = s.radice = "/w/" + ramo;
  s.eta = eta;
  return s;
}

bool dice(const std::vector<std::string>& righe, const std::string& parte) {
  for (const auto& r : righe) {
    if (r.find(parte) != std::string::npos) return true;
  }
  return false;
}

// Passes driven by hand on a steady clock of the test's own, against real clones of one bare remote: when
// a pass fetches is the test's choice.
class SincroniaProva : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [k, v] : prova::ambiente(casa.percorso())) ::setenv(k.c_str(), v.c_str(), 1);
    vecchia_ = Dove::base();
    Dove::base() = casa / "dati";
  }
  void TearDown() override { Dove::base() = vecchia_; }

  // A bare remote under `nome` and a clone of it named `clone`, made once per remote.
  std::string clone(const std::string& nome, const std::string& clone) {
    auto remoto = casa / (nome + ".git");
    if (!prova::esiste(remoto)) {
      prova::nuovoRepo(casa / (nome + "-seme"), casa.percorso());
      prova::git(casa.percorso(), {"clone", "-q", "--bare", casa / (nome + "-seme"), remoto},
                 casa.percorso());
    }
    auto dove = casa / (nome + "-" + clone);
    prova::git(casa.percorso(), {"clone", "-q", remoto, dove}, casa.percorso());
    return dove;
  }

  std::vector<std::string> giro(Sincronia& s, const std::string& progetto, double monotono,
                                std::vector<Sessione> sessioni) {
    ProgettoRegistro entrata;
    entrata.sessioni = std::move(sessioni);
    return s.giro(progetto, Squadra::Patto{}, kIo, kOra, monotono, entrata);
  }

  // The commit of this machine's document on the remote `nome`, and the document.
  std::string scritto(const std::string& nome) const {
    auto u = prova::lancia({"/usr/bin/git", "rev-parse", "-q", "--verify", "refs/tesmo/v1/" + kDoc}, "",
                           casa / (nome + ".git"), prova::ambiente(casa.percorso()));
    return rifila(u.out);
  }
  std::optional<Squadra::Resoconto> resoconto(const std::string& nome) const {
    auto u = prova::lancia({"/usr/bin/git", "cat-file", "blob", "refs/tesmo/v1/" + kDoc + ":dati.json"}, "",
                           casa / (nome + ".git"), prova::ambiente(casa.percorso()));
    auto j = u.stato == 0 ? analizza(u.out) : std::nullopt;
    return j ? Squadra::resocontoDa(*j, kIo.id) : std::nullopt;
  }

  prova::Cartella casa;

 private:
  std::string vecchia_;
};

TEST_F(SincroniaProva, SoloLEtaCheCresceNonRiscriveIlDocumento) {
  auto p = clone("r", "a");
  Sincronia s;
  giro(s, p, 0, {sessione("ramo-a", 0)});
  auto primo = scritto("r");
  ASSERT_NE(primo, "");
  // Passes in which only the age went on, one of them with a fetch: nothing new until the heartbeat.
  giro(s, p, 2, {sessione("ramo-a", 2)});
  giro(s, p, 5, {sessione("ramo-a", 5)});
  EXPECT_EQ(scritto("r"), primo);
  giro(s, p, 1 + Squadra::kBattito, {sessione("ramo-a", 31)});
  auto battito = scritto("r");
  EXPECT_NE(battito, primo);
  // A real change goes out at once.
  giro(s, p, 2 + Squadra::kBattito, {sessione("ramo-a", 32), sessione("ramo-b", 0)});
  EXPECT_NE(scritto("r"), battito);
  auto r = resoconto("r");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sessioni.size(), 2u);
}

struct CasoCopia {
  const char* nome;
  const char* remoto;
  double dopo;  // when the first machine passes again: before its next fetch, or after
};

TEST_F(SincroniaProva, UnaCopiaDellIdentitaSiScopreDaEntrambeLeParti) {
  const std::string doppia = "un'altra macchina scrive come A (" + kIo.id + ")";
  for (const auto& caso :
       {CasoCopia{"scrive prima di scaricare", "uno", 1}, CasoCopia{"scarica prima", "due", 10}}) {
    auto a = clone(caso.remoto, "a");
    auto c = clone(caso.remoto, "c");
    Sincronia primo, copia;
    EXPECT_FALSE(dice(giro(primo, a, 0, {sessione("ramo-a", 0)}), doppia)) << caso.nome;
    // The copy, started later, takes the document it finds for its own and writes its sessions.
    EXPECT_FALSE(dice(giro(copia, c, 0, {sessione("ramo-c", 0)}), doppia)) << caso.nome;
    EXPECT_TRUE(dice(giro(primo, a, caso.dopo, {sessione("ramo-a", 0), sessione("ramo-a2", 0)}), doppia))
        << caso.nome;
    // What the first one left on the remote tells the copy too, at its next fetch.
    EXPECT_TRUE(dice(giro(copia, c, 20, {sessione("ramo-c", 0)}), doppia)) << caso.nome;
    auto resto = resoconto(caso.remoto);
    ASSERT_TRUE(resto) << caso.nome;
    EXPECT_TRUE(resto->sessioni.empty()) << caso.nome;
    // Stopped: no more writes from either.
    auto fermo = scritto(caso.remoto);
    giro(primo, a, 100, {sessione("ramo-a", 0)});
    giro(copia, c, 100, {sessione("ramo-c", 0)});
    EXPECT_EQ(scritto(caso.remoto), fermo) << caso.nome;
  }
}

}  // namespace
}  // namespace tesmo::Osservatore
