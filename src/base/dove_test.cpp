/*
 * Exercises the paths, the reading fallbacks, the stable output and the failure messages on files
 * under a prova::Cartella made by each test. The modificaJSON tests also pass through problema(),
 * which looks at the environment and base() rather than at the test's file, so an unusable data
 * directory would fail the lock test.
 */
#include "base/dove.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "aiuto.hpp"
#include "base/file.hpp"
#include "base/json.hpp"

namespace tesmo {
namespace {

TEST(Dove, PercorsiSeguonoLaBase) {
  prova::Cartella c;
  // A copy, not a reference: base() is shared by the whole process, and the last line needs the
  // old value to put back.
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
  // The list and the scalar are valid JSON but not objects, so they exercise the is_object()
  // check, unlike the truncated text.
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
  // Same content, keys inserted in opposite orders: Json keeps object keys sorted, so both must
  // dump alike.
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
  // Spacing that dump(2) would not produce, so a rewrite of equal content would still show.
  prova::scrivi(c / "f.json", "{ \"a\" : 1 }");
  Dove::modificaJSON(c / "f.json", [](Json&) { return false; });
  EXPECT_EQ(prova::leggi(c / "f.json"), "{ \"a\" : 1 }");
}

TEST(Dove, ModificaJSONSenzaBloccoNonScriveEDiceIlPerche) {
  prova::Cartella c;
  prova::scrivi(c / "f.json", "{\"a\": 1}");
  // flock ties the lock to the open file description, so a second open conflicts even within one
  // process.
  Blocco altro(c / "f.json");  // a stalled holder of the same lock
  ASSERT_TRUE(altro.preso());
  bool chiamato = false;
  auto esito = Dove::modificaJSON(
      c / "f.json",
      [&](Json& j) {
        chiamato = true;
        j["b"] = 2;
        return true;
      },
      0.2);
  ASSERT_FALSE(esito.ok());
  EXPECT_EQ(esito.perche().rfind("non riesco a scrivere " + (c / "f.json") + ": il file è bloccato", 0), 0u)
      << esito.perche();
  EXPECT_FALSE(chiamato);
  EXPECT_EQ(prova::leggi(c / "f.json"), "{\"a\": 1}");
}

TEST(Dove, ScritturaImpossibileDiceIlFileEIlMotivo) {
  prova::Cartella c;
  // rename cannot put a file over a folder, so the failure comes after the temporary file was
  // written.
  std::filesystem::create_directories(c / "f.json");  // a folder where the file should be
  auto esito = Dove::scriviJSON(c / "f.json", Json{{"a", 1}});
  ASSERT_FALSE(esito.ok());
  EXPECT_EQ(esito.perche().rfind("non riesco a scrivere " + (c / "f.json") + ": ", 0), 0u) << esito.perche();
  EXPECT_TRUE(Dove::scriviJSON(c / "g.json", Json{{"a", 1}}).ok());
}

}  // namespace
}  // namespace tesmo
