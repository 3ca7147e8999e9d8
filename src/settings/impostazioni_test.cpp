#include "settings/impostazioni.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/dove.hpp"
#include "base/json.hpp"
#include "dati.hpp"

namespace tesmo {
namespace {

TEST(Regole, Lettura) {
  EXPECT_EQ(RegoleFile::leggi(""), Regole{});
  EXPECT_EQ(RegoleFile::leggi("# verifica = \"x\"\n\n  # budget = 3"), Regole{});
  auto r = RegoleFile::leggi(
      "[sezione]\nverifica = \"make test\"   # dopo\nriservati = ['npm run build', \"make\"]  # \"extra\"\n"
      "protetti = [\nbudget = 12.5 # dollari al giorno\nVerifica = \"no\"\n\"budget\" = 3\n");
  EXPECT_EQ(r.verifica, "make test");
  EXPECT_EQ(r.riservati, (std::vector<std::string>{"npm run build", "make", "extra"}));
  EXPECT_EQ(r.protetti, std::vector<std::string>{});
  EXPECT_EQ(r.budget, 12.5);
  EXPECT_EQ(RegoleFile::leggi("verifica = \"\"").verifica, "");
  EXPECT_EQ(RegoleFile::leggi("verifica = \"a\"\nverifica = nulla").verifica, std::nullopt);
  EXPECT_EQ(RegoleFile::leggi("riservati = []").riservati, std::vector<std::string>{});
  EXPECT_EQ(RegoleFile::leggi("budget = \"5\"").budget, std::nullopt);
  EXPECT_EQ(RegoleFile::leggi("budget = cinque").budget, std::nullopt);
  EXPECT_EQ(RegoleFile::leggi("budget = 5\nbudget = 7x").budget, std::nullopt);
  EXPECT_EQ(RegoleFile::leggi("verifica = 'a \"b\" # c'").verifica, "a \"b\" # c");
  EXPECT_EQ(RegoleFile::leggi("verifica = \"aperta").verifica, std::nullopt);
  EXPECT_EQ(RegoleFile::leggi("budgetDuro = true # oltre il budget, fermi").budgetDuro, true);
  EXPECT_EQ(RegoleFile::leggi("budgetDuro = false").budgetDuro, false);
  EXPECT_EQ(RegoleFile::leggi("budgetDuro = \"true\"").budgetDuro, std::nullopt);
  EXPECT_EQ(RegoleFile::leggi("budgetDuro = true\nbudgetDuro = si").budgetDuro, std::nullopt);
  ImpostazioniProgetto duro;
  duro.budgetDuro = true;
  EXPECT_EQ(RegoleFile::leggi(RegoleFile::scrivi(duro)).budgetDuro, true);
}

TEST(Regole, ScritturaERilettura) {
  EXPECT_EQ(RegoleFile::scrivi({}),
            "# Regole di Tesmo per questo progetto. Valgono per chiunque lo apra con Tesmo.\n\n");
  ImpostazioniProgetto s;
  s.verifica = "make \"test\"";
  s.riservati = {"npm run build"};
  s.protetti = {"main", "rilascio"};
  s.budget = 5;
  auto testo = RegoleFile::scrivi(s);
  EXPECT_EQ(testo,
            "# Regole di Tesmo per questo progetto. Valgono per chiunque lo apra con Tesmo.\n\n"
            "verifica = \"make 'test'\"    # si lancia dopo ogni unione\n"
            "riservati = [\"npm run build\"]    # comandi da lanciare uno alla volta\n"
            "protetti = [\"main\", \"rilascio\"]    # rami che non si potano\n"
            "budget = 5.0    # dollari al giorno\n");
  auto r = RegoleFile::leggi(testo);
  EXPECT_EQ(r.verifica, "make 'test'");
  EXPECT_EQ(r.protetti, s.protetti);
  EXPECT_EQ(r.budget, 5.0);
  s.budget = 0.1;
  EXPECT_EQ(RegoleFile::leggi(RegoleFile::scrivi(s)).budget, 0.1);
  s.budget = 1e300;
  EXPECT_EQ(RegoleFile::leggi(RegoleFile::scrivi(s)).budget, 1e300);
}

// A budget that is not a finite number is no number: it leaves the field unset.
TEST(Regole, BudgetNonFinito) {
  struct Caso {
    const char* valore = "";
    std::optional<double> atteso{};
  };
  const Caso kCasi[] = {
      {.valore = "inf"},
      {.valore = "-inf"},
      {.valore = "infinity"},
      {.valore = "INF"},
      {.valore = "nan"},
      {.valore = "NaN # dollari"},
      {.valore = "1e999"},
      {.valore = "-1e999"},
      {.valore = "0x1p2000"},
      {.valore = "+1e400"},
      {.valore = "1e308", .atteso = 1e308},
      {.valore = "1e-999", .atteso = 0.0},
  };
  for (const auto& caso : kCasi) {
    EXPECT_EQ(RegoleFile::leggi(std::string("budget = ") + caso.valore).budget, caso.atteso) << caso.valore;
    // A non-finite value does not keep an earlier line's number either.
    EXPECT_EQ(RegoleFile::leggi(std::string("budget = 4\nbudget = ") + caso.valore).budget, caso.atteso)
        << caso.valore;
  }
  ImpostazioniProgetto s;
  s.budget = std::numeric_limits<double>::infinity();
  EXPECT_EQ(RegoleFile::scrivi(s), RegoleFile::scrivi({}));
}

class Impostazioni_ : public prova::ConDati {};

TEST_F(Impostazioni_, BudgetNonFinitoValeZero) {
  const std::string p = dati / "progetto";
  // A number too large for a double loses that value alone, not the whole file.
  prova::scrivi(Dove::config(),
                R"({"altro":1e999,"progetti":{")" + p +
                    R"(":{"guardia":true,"budget":1e999,"riservati":["make"],"verifica":"x 1e999"},
                                    "/b":{"guardia":true,"budget":-2e400}}})");
  auto letto = Impostazioni::leggi(p);
  EXPECT_TRUE(letto.guardia);
  EXPECT_EQ(letto.budget, 0);
  EXPECT_EQ(letto.riservati, std::vector<std::string>{"make"});
  EXPECT_EQ(letto.verifica, "x 1e999");
  EXPECT_EQ(Impostazioni::leggi("/b").budget, 0);
  EXPECT_EQ(Impostazioni::conGuardia(), (std::vector<std::string>{"/b", p}));
  // Writing one project keeps the others.
  EXPECT_TRUE(Impostazioni::registra("/c", {}).ok());
  EXPECT_TRUE(Impostazioni::leggi("/b").guardia);
  EXPECT_TRUE(Impostazioni::leggi(p).guardia);

  for (const char* regola : {"budget = inf\n", "budget = nan\n", "budget = 1e999\n"}) {
    prova::scrivi(p + "/tesmo.toml", regola);
    EXPECT_EQ(Impostazioni::leggi(p).budget, 0) << regola;
  }
}

TEST_F(Impostazioni_, Precedenze) {
  const std::string p = dati / "progetto";
  EXPECT_EQ(Impostazioni::leggi(p), ImpostazioniProgetto{});
  prova::scrivi(Dove::config(), Json{{"progetti",
                                      {{p,
                                        {{"guardia", true},
                                         {"protetti", {"b", "a", "b"}},
                                         {"riservati", {"vecchio"}},
                                         {"budget", 5},
                                         {"verifica", 3}}}}}}
                                    .dump());
  auto senzaRegole = Impostazioni::leggi(p);
  EXPECT_TRUE(senzaRegole.guardia);
  EXPECT_EQ(senzaRegole.protetti, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(senzaRegole.verifica, "");
  prova::scrivi(p + "/tesmo.toml", "protetti = [\"c\", \"a\"]\nriservati = [\"nuovo\"]\nbudget = 2\n");
  auto conRegole = Impostazioni::leggi(p);
  EXPECT_EQ(conRegole.protetti, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(conRegole.riservati, std::vector<std::string>{"nuovo"});
  EXPECT_EQ(conRegole.budget, 2);
  auto conBarra = Impostazioni::leggi(p + "/");
  EXPECT_FALSE(conBarra.guardia);
  EXPECT_EQ(conBarra.budget, 2);  // the rules file is still read
}

TEST_F(Impostazioni_, ElenchiConAltriTipi) {
  prova::scrivi(Dove::config(), R"({"progetti":{"/p":{"protetti":["a",1],"guardia":"si"}}})");
  EXPECT_EQ(Impostazioni::leggi("/p"), ImpostazioniProgetto{});
}

TEST_F(Impostazioni_, ConGuardiaEScrittura) {
  prova::scrivi(Dove::config(), R"({"altro":1,"progetti":{"/b":{"guardia":true},"/a":{"guardia":true},
    "/c":{"guardia":false},"/d":{"guardia":1},"/e":[]}})");
  EXPECT_EQ(Impostazioni::conGuardia(), (std::vector<std::string>{"/a", "/b"}));
  prova::scrivi(Dove::config(),
                R"({"altro":1,"progetti":{"/b":{"guardia":true,"ignota":2},"/a":{"guardia":true}}})");
  ImpostazioniProgetto s;
  s.guardiaGit = true;
  s.budget = 1.5;
  EXPECT_TRUE(Impostazioni::registra("/b", s).ok());
  auto config = Dove::leggiJSON(Dove::config());
  EXPECT_EQ(config["altro"], 1);
  EXPECT_EQ(config["progetti"]["/a"], (Json{{"guardia", true}}));
  EXPECT_FALSE(config["progetti"]["/b"].contains("ignota"));
  EXPECT_EQ(Impostazioni::leggi("/b"), s);
}

TEST_F(Impostazioni_, TroncoEAmbienteDellaVerifica) {
  const std::string p = dati / "progetto";
  prova::scrivi(
      Dove::config(),
      Json{{"progetti", {{p, {{"tronco", "sviluppo"}, {"ambienteVerifica", {"JAVA_HOME", "B"}}}}}}}.dump());
  EXPECT_EQ(Impostazioni::leggi(p).tronco, "sviluppo");
  prova::scrivi(p + "/tesmo.toml", "ambienteVerifica = [\"A\", \"B\"]\n");
  EXPECT_EQ(Impostazioni::leggi(p).ambienteVerifica, (std::vector<std::string>{"A", "B", "JAVA_HOME"}));
  EXPECT_EQ(Impostazioni::salvate(p).ambienteVerifica, (std::vector<std::string>{"JAVA_HOME", "B"}));
  // Written only when set, and read back as written.
  auto s = Impostazioni::salvate(p);
  EXPECT_TRUE(Impostazioni::registra(p, s).ok());
  EXPECT_EQ(Impostazioni::salvate(p), s);
  EXPECT_TRUE(Impostazioni::registra("/altro", {}).ok());
  auto config = Dove::leggiJSON(Dove::config());
  EXPECT_FALSE(config["progetti"]["/altro"].contains("tronco"));
  EXPECT_FALSE(config["progetti"]["/altro"].contains("ambienteVerifica"));
  prova::scrivi(Dove::config(), R"({"progetti":{"/p":{"tronco":3,"ambienteVerifica":["a",1]}}})");
  EXPECT_EQ(Impostazioni::salvate("/p"), ImpostazioniProgetto{});
  ImpostazioniProgetto conAmbiente;
  conAmbiente.ambienteVerifica = {"JAVA_HOME"};
  EXPECT_EQ(RegoleFile::leggi(RegoleFile::scrivi(conAmbiente)).ambienteVerifica,
            conAmbiente.ambienteVerifica);
}
}  // namespace
}  // namespace tesmo
