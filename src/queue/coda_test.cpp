#include "queue/coda.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace tesmo::Coda {
namespace {

// A trunk at t0, a collection sitting on it, three ready branches in order.
Fatti fatti() {
  Fatti f;
  f.tronco = "main";
  f.testaTronco = "t0";
  f.testaRaccolta = "r0";
  f.teste = {{"main", "t0"}, {"tesmo/raccolta", "r0"}, {"uno", "u1"}, {"due", "d1"}, {"tre", "e1"}};
  f.pronti = {{"uno", 10}, {"due", 20}, {"tre", 30}};
  f.raccoltaContieneTronco = true;
  return f;
}

TEST(Coda, IlCandidatoEIlPrimoNonAncoraUnitoNeDaSistemare) {
  auto f = fatti();
  Stato s;
  EXPECT_EQ(candidato(s, f), "uno");
  unisci(s, "uno", "u1");
  EXPECT_EQ(candidato(s, f), "due");
  scontro(s, "due", "d1", 20, {"uno", {"a"}}, 100);
  EXPECT_EQ(candidato(s, f), "tre");
  s.inVerifica = InVerifica{.ramo = "tre"};
  EXPECT_EQ(candidato(s, f), std::nullopt);
  // A branch that moved after its merge, or was declared again after its clash, is tried again.
  s.inVerifica.reset();
  f.teste["uno"] = "u2";
  EXPECT_EQ(candidato(s, f), "uno");
  f.teste["uno"] = "u1";
  f.pronti[1].second = 25;
  riallinea(s, f);
  EXPECT_TRUE(s.guasti.empty());
  EXPECT_EQ(candidato(s, f), "due");
  // Landed branches and branches without a tip are never candidates.
  f.arrivati = {"due"};
  f.teste.erase("tre");
  EXPECT_EQ(candidato(s, f), std::nullopt);
}

TEST(Coda, RiallineaSeguendoIlTronco) {
  struct Caso {
    const char* nome;
    std::optional<std::string> raccolta;
    bool troncoContiene, raccoltaContiene, ritirato;
    std::optional<std::string> ripartiDa;
    bool perso;
    std::size_t uniti;
  };
  const Caso kCasi[] = {
      {"nessuna raccolta", std::nullopt, false, false, false, "t0", false, 0},
      {"sul tronco", "r0", false, true, false, std::nullopt, false, 2},
      {"presa nel tronco", "r0", true, false, false, "t0", false, 0},
      {"il tronco è la raccolta", "t0", true, true, false, std::nullopt, false, 0},
      {"tronco andato altrove", "r0", false, false, false, "t0", true, 0},
      {"un ramo ritirato", "r0", false, true, true, "t0", true, 0},
  };
  for (const auto& c : kCasi) {
    auto f = fatti();
    f.testaRaccolta = c.raccolta;
    f.troncoContieneRaccolta = c.troncoContiene;
    f.raccoltaContieneTronco = c.raccoltaContiene;
    if (c.ritirato) f.pronti.erase(f.pronti.begin());
    Stato s;
    unisci(s, "uno", "u1");
    unisci(s, "due", "d1");
    auto r = riallinea(s, f);
    EXPECT_EQ(r.ripartiDa, c.ripartiDa) << c.nome;
    EXPECT_EQ(r.perso, c.perso) << c.nome;
    EXPECT_EQ(s.uniti.size(), c.uniti) << c.nome;
  }
}

TEST(Coda, GliArrivatiEscono) {
  auto f = fatti();
  f.arrivati = {"uno", "tre"};
  Stato s;
  unisci(s, "uno", "u1");
  scontro(s, "tre", "e1", 30, {"main", {"x"}}, 5);
  auto r = riallinea(s, f);
  EXPECT_EQ(r.arrivati, (std::vector<std::string>{"uno", "tre"}));
  EXPECT_TRUE(s.uniti.empty());
  EXPECT_TRUE(s.guasti.empty());
  EXPECT_EQ(s.cicatrici.size(), 1u);  // scars stay
}

TEST(Coda, ConChiEILPrimoDellaRaccoltaCheToccaIFile) {
  std::vector<Unito> uniti{{"uno", "u"}, {"due", "d"}};
  std::map<std::string, std::vector<std::string>> toccati{{"uno", {"a", "b"}}, {"due", {"c"}}};
  EXPECT_EQ(conChi(uniti, toccati, {"c", "b"}, "main"), "uno");
  EXPECT_EQ(conChi(uniti, toccati, {"c"}, "main"), "due");
  EXPECT_EQ(conChi(uniti, toccati, {"z"}, "main"), "main");
}

TEST(Coda, OgniScontroLasciaUnaCicatrice) {
  Stato s;
  scontro(s, "tre", "e1", 30, {"uno", {"b", "a"}}, 100);
  scontro(s, "due", "d1", 20, {"tre", {"a"}}, 200);
  ASSERT_EQ(s.cicatrici.size(), 2u);
  EXPECT_EQ(s.cicatrici[0], (Cicatrice{"a", 2, 200, {"due", "tre", "uno"}}));
  EXPECT_EQ(s.cicatrici[1], (Cicatrice{"b", 1, 100, {"tre", "uno"}}));
  EXPECT_EQ(daSistemare(s).at("tre"), (Scontro{"uno", {"b", "a"}}));
}

TEST(Coda, LaVerificaConclusa) {
  auto f = fatti();
  auto con = [&](const std::string& esito, const std::string& base) {
    Stato s;
    s.inVerifica = InVerifica{"uno", "u1", 10, "m1", base, "make", 1, Verifica{"make", esito, 2, "out"}};
    auto c = concludi(s, f);
    EXPECT_FALSE(s.inVerifica);
    EXPECT_EQ(s.verifica, (Verifica{"make", esito, 2, "out"}));
    return std::pair{c, s};
  };
  EXPECT_EQ(con("riuscita", "r0").first, Conclusione::riuscita);
  auto [fallita, s] = con("fallita (stato 1)", "r0");
  EXPECT_EQ(fallita, Conclusione::fallita);
  EXPECT_EQ(daSistemare(s).at("uno"), (Scontro{"", {}}));
  EXPECT_EQ(con("riuscita", "r-vecchia").first, Conclusione::scartata);
  Stato senza;
  EXPECT_EQ(concludi(senza, f), Conclusione::scartata);
}

TEST(Coda, LoStatoSopravviveAlFile) {
  Stato s;
  unisci(s, "uno", "u1");
  scontro(s, "due", "d1", 20, {"uno", {"a"}}, 100);
  s.verifica = Verifica{"make", "riuscita", 3, "ok"};
  s.inVerifica = InVerifica{"tre", "e1", 30, "m", "r0", "make", 4, std::nullopt};
  EXPECT_EQ(statoDa(inJson(s)), s);
  s.inVerifica->esito = Verifica{"make", "fallita", 5, ""};
  EXPECT_EQ(statoDa(inJson(s)), s);
  EXPECT_EQ(statoDa(Json::parse(R"({"uniti":3,"guasti":[1,{"ramo":"x"}]})")).guasti.size(), 1u);
}

}  // namespace
}  // namespace tesmo::Coda
