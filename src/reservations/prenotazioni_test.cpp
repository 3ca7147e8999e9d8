#include "reservations/prenotazioni.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "aiuto.hpp"
#include "base/dove.hpp"
#include "base/json.hpp"

namespace tesmo {
namespace {

class PrenotazioniProva : public ::testing::Test {
 protected:
  void SetUp() override {
    vecchia_ = Dove::base();
    Dove::base() = dati.percorso();
  }
  void TearDown() override { Dove::base() = vecchia_; }
  Json file() const { return Dove::leggiJSON(Prenotazioni::fileStato()); }
  prova::Cartella dati;

 private:
  std::string vecchia_;
};

TEST_F(PrenotazioniProva, Copre) {
  EXPECT_TRUE(Prenotazioni::copre("Docs/", "Docs/"));
  EXPECT_TRUE(Prenotazioni::copre("Docs/", "Docs/x/y.md"));
  EXPECT_FALSE(Prenotazioni::copre("Docs/", "Docs"));
  EXPECT_TRUE(Prenotazioni::copre("Docs", "Docs"));
  EXPECT_FALSE(Prenotazioni::copre("Docs", "Docs/a"));
}

// Against the path composed once, an entry covers it exactly when it does as written: composed or
// decomposed on either side, folders, a longer or shorter text, bytes that are not UTF-8.
TEST_F(PrenotazioniProva, CopreControIlPercorsoCompostoUnaVolta) {
  const std::string e = "\xC3\xA8", ed = "e\xCC\x80";
  const std::vector<std::string> testi = {"Docs/",
                                          "Docs",
                                          "Docs/x/y.md",
                                          "caf" + e,
                                          "caf" + ed,
                                          "caf" + e + "/",
                                          "caf" + ed + "/",
                                          "caf" + ed + "/a",
                                          "caf" + e + "/a",
                                          "cafe",
                                          "cafe/",
                                          "caf" + e + "s",
                                          "a\xFF/",
                                          "a\xFF/b",
                                          "",
                                          "/",
                                          ed + "/" + e,
                                          e + "/" + ed,
                                          "e",
                                          "e\xCC"};
  for (const auto& voce : testi) {
    for (const auto& percorso : testi) {
      EXPECT_EQ(Prenotazioni::copre(voce, Canonico(percorso)), Prenotazioni::copre(voce, percorso))
          << voce << " | " << percorso;
    }
  }
}

TEST_F(PrenotazioniProva, Chi) {
  std::vector<Prenotazione> lista{{"mio", {"a.txt"}, 0}, {"zeta", {"src/"}, 0}, {"beta", {"a.txt"}, 0}};
  EXPECT_EQ(Prenotazioni::chi("a.txt", lista, "mio"), "beta");
  EXPECT_EQ(Prenotazioni::chi("src/x", lista, ""), "zeta");
  EXPECT_EQ(Prenotazioni::chi("src/", lista, "zeta"), std::nullopt);
  EXPECT_EQ(Prenotazioni::chi("src", lista, ""), std::nullopt);
}

TEST_F(PrenotazioniProva, ConflittiInEntrambiISensi) {
  const std::string p = "/w/p";
  EXPECT_EQ(Prenotazioni::prenota(p, "beta", {"Docs/", "x"}, 100), EsitoPrenotazione(Prenotato{}));
  EXPECT_EQ(Prenotazioni::prenota(p, "alfa", {"x"}, 100), EsitoPrenotazione(Occupato{"beta", "x"}));
  EXPECT_EQ(Prenotazioni::prenota(p, "zeta", {"Docs/guida.md"}, 100),
            EsitoPrenotazione(Occupato{"beta", "Docs/guida.md"}));
  EXPECT_EQ(Prenotazioni::prenota(p, "zeta", {"Docs"}, 100), EsitoPrenotazione(Prenotato{}));
  EXPECT_EQ(Prenotazioni::prenota(p, "gamma", {"S/a.txt"}, 100), EsitoPrenotazione(Prenotato{}));
  EXPECT_EQ(Prenotazioni::prenota(p, "delta", {"S/"}, 100), EsitoPrenotazione(Occupato{"gamma", "S/"}));
  // Two holders of one path: the first branch in ascending order is named.
  EXPECT_EQ(Prenotazioni::prenota(p, "alfa2", {"y"}, 100), EsitoPrenotazione(Prenotato{}));
  EXPECT_EQ(Prenotazioni::prenota(p, "alfa1", {"y"}, 100), EsitoPrenotazione(Occupato{"alfa2", "y"}));
}

TEST_F(PrenotazioniProva, NienteScrittoSuConflitto) {
  Prenotazioni::prenota("/p", "altro", {"b"}, 100);
  auto prima = prova::leggi(Prenotazioni::fileStato());
  EXPECT_EQ(Prenotazioni::prenota("/p", "mio", {"a", "b"}, 100), EsitoPrenotazione(Occupato{"altro", "b"}));
  EXPECT_EQ(prova::leggi(Prenotazioni::fileStato()), prima);
}

TEST_F(PrenotazioniProva, UnioneRinnovoERinascita) {
  Prenotazioni::prenota("/p", "mio", {"b", "a", "b"}, 100);
  Prenotazioni::prenota("/p", "mio", {"c", "a"}, 200);
  EXPECT_EQ(file()["/p"]["mio"], (Json{{"file", {"a", "b", "c"}}, {"quando", 200}}));
  // Lapsed after twelve hours: no longer blocks, and is revived whole by the branch's next request.
  EXPECT_EQ(Prenotazioni::elenco("/p", 200 + 43200).size(), 1u);
  EXPECT_TRUE(Prenotazioni::elenco("/p", 200 + 43200.5).empty());
  EXPECT_EQ(Prenotazioni::prenota("/p", "altro", {"a"}, 200 + 43201), EsitoPrenotazione(Prenotato{}));
  Prenotazioni::prenota("/p", "mio", {"x"}, 200 + 43202);
  EXPECT_EQ(file()["/p"]["mio"]["file"], (Json{"a", "b", "c", "x"}));
}

TEST_F(PrenotazioniProva, ElencoVivoEOrdinato) {
  prova::scrivi(Prenotazioni::fileStato(), R"({"/p":{"z":{"file":["b","a"],"quando":10},
    "vuoto":{"file":[],"quando":10},"rotto":{"file":"a","quando":10},"futuro":{"file":["f"],"quando":99999},
    "senzaQuando":{"file":["q"]}},"/altro":{"a":{"file":["a"],"quando":10}}})");
  auto lista = Prenotazioni::elenco("/p", 20);
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[0], (Prenotazione{"futuro", {"f"}, 99999}));
  EXPECT_EQ(lista[1], (Prenotazione{"z", {"a", "b"}, 10}));
}

TEST_F(PrenotazioniProva, Libera) {
  Prenotazioni::prenota("/p", "mio", {"a"}, 1);
  Prenotazioni::prenota("/q", "mio", {"a"}, 1);
  auto prima = prova::leggi(Prenotazioni::fileStato());
  Prenotazioni::libera("/p", "nessuno");
  EXPECT_EQ(prova::leggi(Prenotazioni::fileStato()), prima);
  Prenotazioni::libera("/p", "mio");
  EXPECT_EQ(file()["/p"], Json::object());
  EXPECT_EQ(file()["/q"]["mio"]["file"], (Json{"a"}));
}

TEST_F(PrenotazioniProva, ConflittoComeIlConfrontoUnoAUno) {
  // The indexed check names the same path and branch as comparing every pair, canonical forms included.
  std::mt19937 caso(11);
  const char* pezzi[] = {"a", "b", "\xC3\xA9", "e\xCC\x81", "dir"};
  auto percorso = [&] {
    std::string p;
    for (auto n = 1 + caso() % 3; n > 0; --n) p += std::string(p.empty() ? "" : "/") + pezzi[caso() % 5];
    return caso() % 3 == 0 ? p + "/" : p;
  };
  for (int giro = 0; giro < 300; ++giro) {
    std::filesystem::remove(Prenotazioni::fileStato());
    for (const char* ramo : {"r1", "r2", "r3"}) {
      std::vector<std::string> suoi;
      for (auto n = caso() % 4; n > 0; --n) suoi.push_back(percorso());
      if (!suoi.empty()) Prenotazioni::prenota("/p", ramo, suoi, 1000);
    }
    std::vector<std::string> chiesti;
    for (auto n = 1 + caso() % 4; n > 0; --n) chiesti.push_back(percorso());
    std::optional<Occupato> atteso;
    for (const auto& f : chiesti) {
      for (const auto& record : Prenotazioni::elenco("/p", 1000)) {
        for (const auto& v : record.file) {
          if (!atteso && (Prenotazioni::copre(v, f) || Prenotazioni::copre(f, v)))
            atteso = Occupato{record.ramo, f};
        }
      }
    }
    auto esito = Prenotazioni::prenota("/p", "io", chiesti, 1000);
    if (atteso) {
      EXPECT_EQ(esito, EsitoPrenotazione(*atteso)) << giro;
    } else {
      EXPECT_EQ(esito, EsitoPrenotazione(Prenotato{})) << giro;
    }
  }
}

}  // namespace
}  // namespace tesmo
