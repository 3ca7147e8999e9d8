#include "base/dove.hpp"

#include <gtest/gtest.h>

#include "aiuto.hpp"
#include "base/json.hpp"

namespace tesmo {
namespace {

TEST(Dove, PercorsiSeguonoLaBase) {
  prova::Cartella c;
  auto vecchia = Dove::base();
  Dove::base() = c.percorso();
  EXPECT_EQ(Dove::registro(), c / "registro.json");
  EXPECT_EQ(Dove::config(), c / "config.json");
  EXPECT_EQ(Dove::pronti(), c / "pronti.json");
  EXPECT_EQ(Dove::promemoria(), c / "promemoria.json");
  Dove::base() = vecchia;
}

TEST(Dove, LeggiJSONDaVuotoOggettoVuoto) {
  prova::Cartella c;
  const std::pair<const char*, const char*> casi[] = {
      {"vuoto", ""}, {"lista", "[1,2]"}, {"rotto", "{\"a\":"}, {"scalare", "5"}};
  EXPECT_EQ(Dove::leggiJSON(c / "manca.json"), Json::object());
  for (auto [nome, testo] : casi) {
    prova::scrivi(c / nome, testo);
    EXPECT_EQ(Dove::leggiJSON(c / nome), Json::object()) << nome;
  }
  prova::scrivi(c / "uno", "{\"k\": [true]}");
  EXPECT_EQ(Dove::leggiJSON(c / "uno"), (Json{{"k", {true}}}));
}

TEST(Dove, ScriviJSONCreaCartelleEScriveSempreGliStessiByte) {
  prova::Cartella c;
  Json a = Json::object();
  a["z"] = 1;
  a["a"] = {{"y", "é/x"}, {"b", 2.5}};
  Json b = Json::object();
  b["a"] = {{"b", 2.5}, {"y", "é/x"}};
  b["z"] = 1;
  Dove::scriviJSON(c / "nuova/sotto/x.json", a);
  auto primo = prova::leggi(c / "nuova/sotto/x.json");
  Dove::scriviJSON(c / "nuova/sotto/x.json", b);
  EXPECT_EQ(prova::leggi(c / "nuova/sotto/x.json"), primo);
  EXPECT_LT(primo.find("\"a\""), primo.find("\"z\""));
  EXPECT_NE(primo.find('\n'), std::string::npos);  // pretty-printed
  EXPECT_EQ(Dove::leggiJSON(c / "nuova/sotto/x.json"), a);
}

TEST(Dove, ModificaJSONNonRiscriveSeNonCambia) {
  prova::Cartella c;
  prova::scrivi(c / "f.json", "{ \"a\" : 1 }");
  Dove::modificaJSON(c / "f.json", [](Json&) { return false; });
  EXPECT_EQ(prova::leggi(c / "f.json"), "{ \"a\" : 1 }");
}

}  // namespace
}  // namespace tesmo
