#include "queue/coda.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "base/json.hpp"
#include "queue/verifica.hpp"
#include "registry/verifica.hpp"

namespace tesmo::Coda {
namespace {

// Commits and what contains what: (prima, dopo) means dopo contains prima.
using Storia = std::set<std::pair<std::string, std::string>>;

// A trunk at t0, a collection r0 sitting on it (the queue's own), three ready branches in order, each
// declared at its tip.
Fatti fatti(std::shared_ptr<Storia> storia = std::make_shared<Storia>(Storia{{"t0", "r0"}})) {
  Fatti f;
  f.tronco = "main";
  f.testaTronco = "t0";
  f.testaRaccolta = "r0";
  f.teste = {{"main", "t0"}, {"tesmo/raccolta", "r0"}, {"uno", "u1"}, {"due", "d1"}, {"tre", "e1"}};
  f.pronti = {{"uno", 10, "u1"}, {"due", 20, "d1"}, {"tre", 30, "e1"}};
  f.antenato = [storia](const std::string& a, const std::string& b) { return storia->count({a, b}) != 0; };
  return f;
}

Stato conRaccolta(const std::string& tip = "r0") {
  Stato s;
  s.raccolta = tip;
  return s;
}

TEST(Coda, IlCandidatoEIlPrimoNonAncoraUnitoNeDaSistemare) {
  auto f = fatti();
  auto s = conRaccolta();
  EXPECT_EQ(candidato(s, f), "uno");
  unisci(s, "uno", "u1");
  EXPECT_EQ(candidato(s, f), "due");
  scontro(s, "due", "d1", 20, {"uno", {"a"}}, 100);
  EXPECT_EQ(candidato(s, f), "tre");
  s.inVerifica = InVerifica{.voci = {{"tre", "e1", 30, "m"}}, .quanti = 1};
  EXPECT_EQ(candidato(s, f), std::nullopt);
  // A branch declared again after its clash is tried again.
  s.inVerifica.reset();
  f.pronti[1].quando = 25;
  riallinea(s, f);
  EXPECT_TRUE(s.guasti.empty());
  EXPECT_EQ(candidato(s, f), "due");
  // Branches without a tip are never candidates.
  f.teste.erase("due");
  f.teste.erase("tre");
  EXPECT_EQ(candidato(s, f), std::nullopt);
}

TEST(Coda, SoloIlCommitDichiarato) {
  auto storia = std::make_shared<Storia>(Storia{{"t0", "r0"}, {"u1", "u2"}});
  auto f = fatti(storia);
  f.teste["uno"] = "u2";  // a commit after the declaration
  auto s = conRaccolta();
  EXPECT_EQ(candidato(s, f), "uno");  // still taken, at u1
  EXPECT_EQ(oltre(f), (std::vector<std::string>{"uno"}));
  unisci(s, "uno", "u1");
  auto r = riallinea(s, f);
  EXPECT_EQ(r.ripartiDa, std::nullopt);
  EXPECT_EQ(uniti(s), (std::vector<std::string>{"uno"}));
  EXPECT_EQ(candidato(s, f), "due");  // u2 is not taken until declared
}

TEST(Coda, ChiPerdeIlCommitDichiaratoEsceELaRaccoltaRiparte) {
  struct Caso {
    const char* nome;
    std::function<void(Fatti&)> cambia;
    std::vector<std::string> arrivati, cancellati, divergenti, usciti;
    Ripartenza perche;
  };
  const Caso kCasi[] = {
      {"amend dopo l'unione",
       [](Fatti& f) { f.teste["uno"] = "u1b"; },
       {},
       {},
       {"uno"},
       {"uno"},
       Ripartenza::ritiro},
      {"reset al tronco",
       [](Fatti& f) { f.teste["uno"] = "t0"; },
       {},
       {},
       {"uno"},
       {"uno"},
       Ripartenza::ritiro},
      {"ramo cancellato",
       [](Fatti& f) { f.teste.erase("uno"); },
       {},
       {"uno"},
       {},
       {"uno"},
       Ripartenza::ritiro},
      {"annullato",
       [](Fatti& f) { f.pronti.erase(f.pronti.begin()); },
       {},
       {},
       {},
       {"uno"},
       Ripartenza::ritiro},
      {"ridichiarato senza il commit unito",
       [](Fatti& f) {
         f.pronti[0] = {"uno", 40, "u9"};
         f.teste["uno"] = "u9";
       },
       {},
       {},
       {},
       {"uno"},
       Ripartenza::ritiro},
      {"dichiarato di nuovo più avanti",
       [](Fatti& f) {
         f.pronti[0] = {"uno", 40, "u2"};
         f.teste["uno"] = "u2";
       },
       {},
       {},
       {},
       {},
       Ripartenza::nessuna},
      {"arrivato nel tronco",
       [](Fatti& f) { f.testaTronco = f.teste["main"] = "t1"; },
       {"uno"},
       {},
       {},
       {},
       Ripartenza::presa},
  };
  for (const auto& c : kCasi) {
    auto storia = std::make_shared<Storia>(Storia{
        {"t0", "r0"}, {"u1", "u2"}, {"u1", "r0"}, {"u1", "t1"}, {"r0", "t1"}, {"t0", "t1"}, {"d1", "r0"}});
    auto f = fatti(storia);
    c.cambia(f);
    auto s = conRaccolta();
    unisci(s, "uno", "u1");
    unisci(s, "due", "d1");
    auto r = riallinea(s, f);
    EXPECT_EQ(r.arrivati, c.arrivati) << c.nome;
    EXPECT_EQ(r.cancellati, c.cancellati) << c.nome;
    EXPECT_EQ(r.divergenti, c.divergenti) << c.nome;
    EXPECT_EQ(r.usciti, c.usciti) << c.nome;
    EXPECT_EQ(r.perche, c.perche) << c.nome;
    if (c.perche == Ripartenza::ritiro) {
      EXPECT_EQ(r.ripartiDa, "t0") << c.nome;
      EXPECT_TRUE(r.perso) << c.nome;  // due is merged again
      EXPECT_TRUE(s.uniti.empty()) << c.nome;
      EXPECT_EQ(s.usciti.size(), 1u) << c.nome;
    }
  }
}

TEST(Coda, IlLavoroRitiratoNonPassaDaUnAltroRamo) {
  // due merged the collection (holding uno at u1) into its branch, then uno was withdrawn.
  auto storia = std::make_shared<Storia>(Storia{{"t0", "r0"}, {"u1", "d2"}, {"u1", "r0"}});
  auto f = fatti(storia);
  f.pronti = {{"due", 20, "d2"}, {"tre", 30, "e1"}};
  f.teste["due"] = "d2";
  auto s = conRaccolta();
  unisci(s, "uno", "u1");
  unisci(s, "due", "d2");
  auto r = riallinea(s, f);
  EXPECT_EQ(r.usciti, (std::vector<std::string>{"uno", "due"}));
  EXPECT_EQ(s.dipendenti, (std::map<std::string, std::string>{{"due", "uno"}}));
  EXPECT_EQ(daSistemare(s).at("due"), (Scontro{"uno", {}}));
  EXPECT_EQ(candidato(s, f), "tre");
  EXPECT_EQ(s.usciti, (std::vector<Uscito>{{"uno", "u1", "ritirato"}}));
  // uno declares the same work again: due waits until that work is merged for uno itself.
  f.pronti.insert(f.pronti.begin(), {"uno", 40, "u1"});
  riallinea(s, f);
  EXPECT_EQ(s.dipendenti, (std::map<std::string, std::string>{{"due", "uno"}}));
  EXPECT_EQ(candidato(s, f), "uno");
  unisci(s, "uno", "u1");
  riallinea(s, f);
  EXPECT_TRUE(s.dipendenti.empty());
  EXPECT_TRUE(s.usciti.empty());
  EXPECT_EQ(candidato(s, f), "due");
}

// What left the queue is kept while it can still come back, however much there is, through restarts of the
// collection and later merges of the same branch; it goes only when nothing can bring it back.
TEST(Coda, IlLavoroUscitoNonSiDimentica) {
  // tre merged the collection while it held uno at u1, then uno's later declaration u2.
  auto storia = std::make_shared<Storia>(Storia{{"t0", "r0"}, {"u1", "u2"}, {"u1", "e1"}, {"u1", "r0"}});
  auto f = fatti(storia);
  f.pronti = {{"uno", 10, "u2"}, {"tre", 30, "e1"}};
  f.teste["uno"] = "u2";
  auto s = conRaccolta();
  unisci(s, "uno", "u1");
  unisci(s, "uno", "u2");
  // Many foreign tips seen since: none of them pushes uno's work out of the record.
  for (int i = 0; i < 200; ++i) {
    f.estranei = {"x" + std::to_string(i)};
    riallinea(s, f);
  }
  f.estranei.clear();
  // The trunk moves: the collection starts again, its branches not merged yet when uno is reset.
  f.testaTronco = f.teste["main"] = "t1";
  storia->insert({{"t0", "t1"}});
  auto r = riallinea(s, f);
  ASSERT_EQ(r.perche, Ripartenza::tronco);
  EXPECT_TRUE(s.uniti.empty());
  f.teste["uno"] = "t1";
  f.testaRaccolta = f.teste["tesmo/raccolta"] = "t1";
  s.raccolta = "t1";
  r = riallinea(s, f);
  EXPECT_EQ(r.divergenti, (std::vector<std::string>{"uno"}));
  EXPECT_EQ(s.usciti.size(), 202u);
  EXPECT_NE(std::find(s.usciti.begin(), s.usciti.end(), Uscito{"uno", "u1", "riscritto"}), s.usciti.end());
  EXPECT_EQ(s.dipendenti, (std::map<std::string, std::string>{{"tre", "uno"}}));
  EXPECT_EQ(candidato(s, f), std::nullopt);
  // Only what nothing reaches any more goes; what git could not tell about stays.
  f.pronti.erase(f.pronti.begin());
  for (const auto& u : s.usciti) f.raggiunti[u.testa] = u.ramo == "uno";
  f.raggiunti.erase("x7");
  riallinea(s, f);
  EXPECT_EQ(s.usciti, (std::vector<Uscito>{{"tesmo/raccolta", "x7", "estraneo"},
                                           {"uno", "u1", "riscritto"},
                                           {"uno", "u2", "riscritto"}}));
  EXPECT_EQ(statoDa(inJson(s)), s);
}

// A merged branch declared again at a commit that fails leaves the collection, which is made again
// without it; its own earlier merge is never whom it clashes with.
TEST(Coda, UnaNuovaDichiarazioneCheFallisceRifaLaRaccolta) {
  auto storia = std::make_shared<Storia>(Storia{{"t0", "r0"}, {"u1", "u2"}, {"u1", "r0"}, {"d1", "r0"}});
  auto f = fatti(storia);
  f.pronti[0] = {"uno", 40, "u2"};
  f.teste["uno"] = "u2";
  auto s = conRaccolta();
  unisci(s, "uno", "u1");
  unisci(s, "due", "d1");
  auto r = riallinea(s, f);
  EXPECT_EQ(r.perche, Ripartenza::nessuna);  // still declared at what was merged: it stays meanwhile
  EXPECT_EQ(candidato(s, f), "uno");
  std::map<std::string, std::vector<std::string>> toccati{{"uno", {"a"}}, {"due", {"a"}}};
  auto con = conChi(s.uniti, toccati, {"a"}, "main", "uno");
  EXPECT_EQ(con, "due");
  EXPECT_EQ(conChi({{"uno", "u1"}}, toccati, {"a"}, "main", "uno"), "main");
  EXPECT_TRUE(caduti(s, f).empty());
  scontro(s, "uno", "u2", 40, {con, {"a"}}, 100);
  EXPECT_EQ(caduti(s, f), (std::vector<std::string>{"uno"}));
  r = riallinea(s, f);
  EXPECT_EQ(r.usciti, (std::vector<std::string>{"uno"}));
  EXPECT_EQ(r.perche, Ripartenza::ritiro);
  EXPECT_EQ(r.ripartiDa, "t0");
  EXPECT_EQ(s.usciti, (std::vector<Uscito>{{"uno", "u1", "daSistemare"}}));
}

TEST(Coda, RiallineaSeguendoIlTronco) {
  struct Caso {
    const char* nome;
    std::optional<std::string> raccolta;
    std::string registrata;
    std::optional<std::string> simbolica;
    Storia storia;
    std::optional<std::string> ripartiDa;
    Ripartenza perche;
    bool perso;
    std::size_t uniti;
  };
  const Caso kCasi[] = {
      {"nessuna raccolta", std::nullopt, "", {}, {}, "t0", Ripartenza::nuova, true, 0},
      {"cancellata", std::nullopt, "r0", {}, {}, "t0", Ripartenza::estranea, true, 0},
      {"sul tronco", "r0", "r0", {}, {{"t0", "r0"}}, std::nullopt, Ripartenza::nessuna, false, 2},
      {"di una versione che non la registrava",
       "r0",
       "",
       {},
       {{"t0", "r0"}},
       std::nullopt,
       Ripartenza::nessuna,
       false,
       2},
      {"spostata da fuori", "x9", "r0", {}, {{"t0", "x9"}}, "t0", Ripartenza::estranea, true, 0},
      {"simbolica", "t0", "r0", "refs/heads/main", {}, "t0", Ripartenza::simbolica, true, 0},
      {"presa nel tronco", "r0", "r0", {}, {{"r0", "t0"}}, "t0", Ripartenza::presa, false, 0},
      {"il tronco è la raccolta", "t0", "t0", {}, {}, std::nullopt, Ripartenza::nessuna, false, 0},
      {"tronco andato altrove", "r0", "r0", {}, {}, "t0", Ripartenza::tronco, true, 0},
  };
  for (const auto& c : kCasi) {
    auto storia = std::make_shared<Storia>(c.storia);
    auto f = fatti(storia);
    f.testaRaccolta = c.raccolta;
    f.simbolica = c.simbolica;
    auto s = conRaccolta(c.registrata);
    unisci(s, "uno", "u1");
    unisci(s, "due", "d1");
    auto r = riallinea(s, f);
    EXPECT_EQ(r.ripartiDa, c.ripartiDa) << c.nome;
    EXPECT_EQ(r.perche, c.perche) << c.nome;
    EXPECT_EQ(r.perso, c.perso) << c.nome;
    EXPECT_EQ(s.uniti.size(), c.uniti) << c.nome;
  }
  // Made by someone else where the queue has no state at all: foreign, never adopted as its own.
  auto f = fatti(std::make_shared<Storia>(Storia{{"t0", "x9"}}));
  f.testaRaccolta = "x9";
  Stato vuoto;
  auto r = riallinea(vuoto, f);
  EXPECT_EQ(r.perche, Ripartenza::estranea);
  EXPECT_EQ(r.ripartiDa, "t0");
}

TEST(Coda, ChiTornaDaSistemareTieneIlPosto) {
  auto f = fatti(std::make_shared<Storia>(Storia{{"t0", "r0"}, {"u1", "u2"}}));
  auto s = conRaccolta();
  scontro(s, "uno", "u1", 10, {"due", {"a"}}, 100);
  // Fixed and declared again, after the others.
  f.pronti[0] = {"uno", 40, "u2"};
  f.teste["uno"] = "u2";
  inFila(f.pronti, s);
  EXPECT_EQ(f.pronti[0].ramo, "due");
  riallinea(s, f);
  inFila(f.pronti, s);
  EXPECT_EQ(f.pronti[0].ramo, "uno");
  EXPECT_EQ(candidato(s, f), "uno");
  EXPECT_EQ(statoDa(inJson(s)), s);
  // Once merged, or withdrawn, the kept place goes.
  unisci(s, "uno", "u2");
  EXPECT_TRUE(s.posti.empty());
  scontro(s, "due", "d1", 20, {"uno", {"a"}}, 100);
  f.pronti[1].quando = 50;
  riallinea(s, f);
  EXPECT_EQ(s.posti.at("due"), 20);
  f.pronti.erase(f.pronti.begin() + 1);
  riallinea(s, f);
  EXPECT_TRUE(s.posti.empty());
}

TEST(Coda, GliArrivatiEscono) {
  auto f = fatti(std::make_shared<Storia>(Storia{{"t0", "r0"}, {"u1", "t0"}, {"e1", "t0"}}));
  auto s = conRaccolta();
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
    s.inVerifica = InVerifica{.voci = {{"uno", "u1", 10, "m1"}},
                              .quanti = 1,
                              .base = base,
                              .comando = "make",
                              .inizio = 1,
                              .esito = Verifica{"make", esito, 2, "out"}};
    auto c = concludi(s, f).come;
    EXPECT_EQ(s.verifica, (Verifica{"make", esito, 2, "out"}));
    return std::pair{c, s};
  };
  EXPECT_EQ(con("riuscita", "r0").first, Conclusione::riuscita);
  EXPECT_EQ(con("riuscita", "r-vecchia").first, Conclusione::scartata);
  Stato senza;
  EXPECT_EQ(concludi(senza, f).come, Conclusione::scartata);

  // A failure is repeated once on the same merge commit before the branch is blamed.
  auto [prima, s] = con("fallita (stato 1)", "r0");
  ASSERT_EQ(prima, Conclusione::ripeti);
  ASSERT_TRUE(s.inVerifica);
  EXPECT_EQ(s.inVerifica->commit(), "m1");
  EXPECT_EQ(s.inVerifica->esito, std::nullopt);
  EXPECT_TRUE(daSistemare(s).empty());
  EXPECT_EQ(statoDa(inJson(s)), s);
  auto ancora = s;
  s.inVerifica->esito = Verifica{"make", "fallita (stato 2)", 3, "di nuovo"};
  EXPECT_EQ(concludi(s, f).come, Conclusione::fallita);
  EXPECT_FALSE(s.inVerifica);
  EXPECT_EQ(s.verifica->esito, "fallita (stato 2) (ripetuta: la prima volta fallita (stato 1))");
  EXPECT_EQ(daSistemare(s).at("uno"), (Scontro{"", {}}));
  ancora.inVerifica->esito = Verifica{"make", "riuscita", 3, ""};
  EXPECT_EQ(concludi(ancora, f).come, Conclusione::riuscita);
  EXPECT_EQ(ancora.verifica->esito, "riuscita (ripetuta: la prima volta fallita (stato 1))");
}

TEST(Coda, UnaVerificaSenzaTurnoTornaInFilaSenzaColpe) {
  Fatti f = fatti();
  f.teste["uno"] = "u1";
  f.pronti = {{"uno", 10, "u1"}};
  f.testaRaccolta = "r0";
  Stato s;
  s.inVerifica =
      InVerifica{.voci = {{"uno", "u1", 10, "m1"}},
                 .quanti = 1,
                 .base = "r0",
                 .comando = "make",
                 .esito = Verifica{"make", testoEsito(EsitoVerifica::senzaTurno), 2, "Non è partita"}};
  auto fine = concludi(s, f);
  EXPECT_EQ(fine.come, Conclusione::rinviata);
  ASSERT_TRUE(s.inVerifica);
  EXPECT_EQ(s.inVerifica->esito, std::nullopt);
  EXPECT_EQ(s.inVerifica->prima, std::nullopt);  // not a failure: no repetition counted
  EXPECT_TRUE(daSistemare(s).empty());
  // A run that passes after one that timed out does not make the command flaky.
  s.inVerifica->prima = Verifica{"make", "scaduta (limite 5 s)", 3, ""};
  s.inVerifica->esito = Verifica{"make", "riuscita", 4, ""};
  EXPECT_EQ(concludi(s, f).come, Conclusione::riuscita);
  EXPECT_EQ(s.instabile, "");
}

// A batch of six verified with a command that fails when `cade` says so of the run (counted from 1) and its
// branches: the runs it takes, the branches that entered, the one sent to fix.
struct Bisezione {
  int corse = 0;
  std::vector<std::string> entrati{};
  std::string guasto{};
};

Bisezione bisezione(const std::function<bool(int, const std::vector<std::string>&)>& cade) {
  Fatti f = fatti();
  Stato s;
  InVerifica iv{.base = "r0", .comando = "make"};
  for (int i = 0; i < 6; ++i) {
    auto ramo = "b" + std::to_string(i);
    f.teste[ramo] = ramo + "-testa";
    f.pronti.push_back({ramo, 100.0 + i, ramo + "-testa"});
    iv.voci.push_back({ramo, ramo + "-testa", 100.0 + i, "m" + std::to_string(i)});
  }
  iv.quanti = 6;
  s.inVerifica = iv;
  Bisezione b;
  while (s.inVerifica && b.corse < 20) {
    ++b.corse;
    s.inVerifica->esito =
        Verifica{"make", cade(b.corse, s.inVerifica->rami()) ? "fallita (stato 1)" : "riuscita", 1, ""};
    auto fine = concludi(s, f);
    if (fine.come == Conclusione::riuscita) {
      f.testaRaccolta = fine.corsa->commit();  // as the queue moves the collection
      for (const auto& r : fine.corsa->rami()) b.entrati.push_back(r);
    }
    if (fine.come == Conclusione::fallita) b.guasto = fine.corsa->rami().front();
    if (s.inVerifica) {
      EXPECT_EQ(statoDa(inJson(s)), s);
    }
  }
  return b;
}

Bisezione bisezione(int cattivo) {
  return bisezione([&](int, const std::vector<std::string>& rami) {
    return std::find(rami.begin(), rami.end(), "b" + std::to_string(cattivo)) != rami.end();
  });
}

TEST(Coda, LaBisezioneTrovaIlRamoCheFallisce) {
  // Runs until the bad branch is found and blamed (its own merge commit failing twice), before the new batch
  // of those after it.
  const int corse[] = {5, 5, 4, 4, 5, 5};
  for (int cattivo = 0; cattivo < 6; ++cattivo) {
    SCOPED_TRACE(cattivo);
    auto b = bisezione(cattivo);
    EXPECT_EQ(b.corse, corse[cattivo]);
    EXPECT_EQ(b.guasto, "b" + std::to_string(cattivo));
    std::vector<std::string> prima;
    for (int i = 0; i < cattivo; ++i) prima.push_back("b" + std::to_string(i));
    EXPECT_EQ(b.entrati, prima);
  }
  // All good: one run, all in.
  auto tutti = bisezione(6);
  EXPECT_EQ(tutti.corse, 1);
  EXPECT_EQ(tutti.entrati.size(), 6u);
  // A command that fails every other run blames no one: once a repetition passed, the branch left alone is
  // run twice on its own instead of taking the batch's failure as its first.
  auto instabile = bisezione([](int corsa, const std::vector<std::string>&) { return corsa % 2 == 1; });
  EXPECT_EQ(instabile.guasto, "");
  EXPECT_EQ(instabile.entrati, (std::vector<std::string>{"b0", "b1", "b2", "b3"}));  // b4, b5: a new batch
  EXPECT_EQ(instabile.corse, 4);
}

TEST(Coda, LoStatoSopravviveAlFile) {
  Stato s;
  unisci(s, "uno", "u1");
  scontro(s, "due", "d1", 20, {"uno", {"a"}}, 100);
  s.raccolta = "r0";
  s.usciti = {{"vecchio", "v1", "riscritto"}};
  s.dipendenti = {{"due", "vecchio"}};
  s.avvisi = {{"tre", "Tesmo: il tuo ramo tre", 7}};
  s.ostacolo = "tesmo";
  s.instabile = "make";
  s.verifica = Verifica{"make", "riuscita", 3, "ok"};
  s.inVerifica = InVerifica{.voci = {{"tre", "e1", 30, "m"}, {"uno", "u1", 10, "m2"}},
                            .quanti = 1,
                            .base = "r0",
                            .comando = "make",
                            .inizio = 4,
                            .fallisce = 2,
                            .caduta = Verifica{"make", "fallita", 3, "x"}};
  EXPECT_EQ(statoDa(inJson(s)), s);
  s.inVerifica->esito = Verifica{"make", "fallita", 5, ""};
  EXPECT_EQ(statoDa(inJson(s)), s);
  EXPECT_EQ(statoDa(Json::parse(R"({"uniti":3,"guasti":[1,{"ramo":"x"}]})")).guasti.size(), 1u);
  // A run stored by the version that verified one branch at a time.
  auto vecchio = statoDa(Json::parse(
      R"({"inVerifica":{"ramo":"a","testa":"a1","dichiarato":5,"commit":"m","base":"r","comando":"make","inizio":6}})"));
  ASSERT_TRUE(vecchio.inVerifica);
  EXPECT_EQ(vecchio.inVerifica->rami(), std::vector<std::string>{"a"});
  EXPECT_EQ(vecchio.inVerifica->commit(), "m");
  // The older version's record of withdrawn work, and its collection, are taken as they were.
  auto prima =
      statoDa(Json::parse(R"({"uniti":[{"ramo":"a","testa":"a1"}],"usciti":[{"ramo":"b","testa":"b1"}]})"));
  EXPECT_EQ(prima.usciti, (std::vector<Uscito>{{"b", "b1", "ritirato"}}));
  EXPECT_EQ(prima.entrati, (std::vector<Unito>{{"a", "a1"}}));
  EXPECT_EQ(inJson(prima).at("usciti").at(0).at("testa"), "b1");
}

TEST(Coda, LaVerificaHaSoloLAmbienteCheLeServe) {
  const std::map<std::string, std::string> tutto = {
      {"PATH", "/bin"},           {"HOME", "/h"},          {"LANG", "it_IT.UTF-8"}, {"LC_ALL", "C"},
      {"LC_TIME", "it_IT"},       {"TMPDIR", "/t"},        {"USER", "io"},          {"SHELL", "/bin/sh"},
      {"ANTHROPIC_API_KEY", "k"}, {"SSH_AUTH_SOCK", "/s"}, {"JAVA_HOME", "/j"},     {"LCX", "no"},
  };
  EXPECT_EQ(ambienteVerifica(tutto, {"JAVA_HOME", "MANCA"}),
            (std::map<std::string, std::string>{{"PATH", "/bin"},
                                                {"HOME", "/h"},
                                                {"LANG", "it_IT.UTF-8"},
                                                {"LC_ALL", "C"},
                                                {"LC_TIME", "it_IT"},
                                                {"TMPDIR", "/t"},
                                                {"USER", "io"},
                                                {"SHELL", "/bin/sh"},
                                                {"JAVA_HOME", "/j"}}));
  EXPECT_EQ(ambienteVerifica({{"AWS_SECRET_ACCESS_KEY", "s"}}, {}), (std::map<std::string, std::string>{}));
}
}  // namespace
}  // namespace tesmo::Coda
