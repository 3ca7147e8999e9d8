#include "team/squadra.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "aiuto.hpp"
#include "base/dove.hpp"

namespace tesmo::Squadra {
namespace {

class SquadraDati : public ::testing::Test {
 protected:
  void SetUp() override {
    vecchia_ = Dove::base();
    Dove::base() = dati.percorso();
  }
  void TearDown() override { Dove::base() = vecchia_; }
  prova::Cartella dati;

 private:
  std::string vecchia_;
};

TEST_F(SquadraDati, IdentitaFattaUnaVoltaSola) {
  EXPECT_EQ(macchinaSalvata(), std::nullopt);
  auto prima = macchina("portatile");
  ASSERT_TRUE(prima);
  EXPECT_TRUE(idValido(prima->id));
  EXPECT_EQ(prima->nome, "portatile");
  // Later calls read it back, whatever name they offer.
  EXPECT_EQ(macchina("altro"), prima);
  EXPECT_EQ(macchinaSalvata(), prima);
  // A broken file is never replaced by a new identity: the team would take it for another machine.
  prova::scrivi(fileMacchina(), R"({"id":"0123","nome":"x"})");
  EXPECT_EQ(macchina(), std::nullopt);
  EXPECT_EQ(prova::leggi(fileMacchina()), R"({"id":"0123","nome":"x"})");
}

struct CasoPatto {
  const char* nome;
  Json salvato;
  Patto atteso;
};

const CasoPatto kPatti[] = {
    {"niente salvato", Json::object(), {}},
    {"tutto detto",
     {{"remoto", "squadra-1"}, {"spazio", "refs/heads/tesmo-squadra/v1"}, {"silenzio", 3}},
     {"squadra-1", "refs/heads/tesmo-squadra/v1", 3}},
    {"un secondo basta", {{"silenzio", 1}}, {"origin", "refs/tesmo/v1", 1}},
    {"meno di un secondo no", {{"silenzio", 0.5}}, {}},
    {"più di una settimana no", {{"silenzio", 8 * 86400}}, {}},
    {"un remoto che non è un nome", {{"remoto", "-x"}}, {}},
    {"uno spazio qualunque no", {{"spazio", "refs/altro"}}, {}},
    {"non un oggetto", Json::array(), {}},
};

TEST_F(SquadraDati, PattoSalvato) {
  for (const auto& caso : kPatti) {
    prova::scrivi(filePatti(), Json{{"/p", caso.salvato}}.dump());
    EXPECT_EQ(pattoSalvato("/p"), caso.atteso) << caso.nome;
    EXPECT_EQ(pattoSalvato("/altro"), Patto{}) << caso.nome;
  }
}

TEST_F(SquadraDati, RegistraERilegge) {
  Patto p{"squadra", std::string(kSpazioRami), 60};
  ASSERT_TRUE(registra("/p", p).ok());
  ASSERT_TRUE(registra("/q", Patto{}).ok());
  EXPECT_EQ(pattoSalvato("/p"), p);
  // The team counts only with the project's flag on in its settings.
  EXPECT_EQ(patto("/p"), std::nullopt);
}

}  // namespace
}  // namespace tesmo::Squadra
