/*
 * Compares hand-built snapshots and checks which notices come out, in what order and with which
 * keys. Most cases start from dopo(), which holds every kind of event, and then alter one side so
 * that only certain differences remain. The spelling test builds its own smaller registries, and
 * the last tests cover the day number and the summary.
 */
#include "registry/avvisi.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tesmo {
namespace {

Sessione sessione(std::string ramo, StatoSessione stato, std::optional<Scontro> scontro = std::nullopt) {
  Sessione s;
  s.ramo = std::move(ramo);
  s.stato = stato;
  s.scontro = std::move(scontro);
  return s;
}

// The values are picked for their edges. "rotto" is to fix twice, first with a conflict and then
// without; 12.5 spent is over the budget of 10; the time is five seconds into day 3. "/z/q" is
// listed before "/a/p" although its notices must come after, and its queue holds the same branch
// twice.
Registro dopo() {
  ProgettoRegistro p;
  p.nome = "p";
  p.sovrapposizioni = {{"a.c", {"uno", "due"}}};
  p.previsti = {{{"uno", "tre"}, {"x.c", "y.c"}}};
  p.sessioni = {sessione("rotto", StatoSessione::daSistemare, Scontro{"uno", {"a"}}),
                sessione("verifica", StatoSessione::daSistemare), sessione("uno", StatoSessione::lavora),
                sessione("rotto", StatoSessione::daSistemare)};
  p.budget = 10;
  p.spesaOggi = 12.5;
  p.raccolta = {"uno"};
  ProgettoRegistro q;
  q.nome = "q";
  q.raccolta = {"a", "b", "c"};
  q.coda = {"x", "x"};
  Registro r;
  r.aggiornato = 86400 * 3 + 5;
  r.progetti = {{"/z/q", q}, {"/a/p", p}};
  return r;
}

TEST(Avvisi, TuttiDaUnPrimaVuoto) {
  auto lista = avvisi(Registro{}, dopo());
  // Each project's notices stay together, in the order the kinds are examined. "rotto" appears
  // twice with one key but two texts, since only its first session names a conflict. The queue of
  // "q" gives no notice.
  const std::vector<Avviso> attesi = {
      {"Due agenti sullo stesso file", "p: uno e due toccano a.c", "urto|/a/p|a.c|uno,due"},
      {"Scontro in arrivo", "p: uno e tre si scontreranno su x.c, y.c", "previsto|/a/p|uno,tre|x.c,y.c"},
      {"Un ramo è da sistemare", "p: rotto non si unisce, si scontra con uno", "guasto|/a/p|rotto"},
      {"Un ramo è da sistemare", "p: verifica non supera la verifica", "guasto|/a/p|verifica"},
      {"Un ramo è da sistemare", "p: rotto non supera la verifica", "guasto|/a/p|rotto"},
      {"Budget superato", "p: oggi gli agenti hanno speso $12.50, il tetto è $10.00", "budget|/a/p|3"},
      {"La raccolta è pronta", "p: la raccolta ha 1 ramo pronto per il tronco", "raccolta|/a/p|uno"},
      {"La raccolta è pronta", "q: la raccolta ha 3 rami pronti per il tronco", "raccolta|/z/q|a,b,c"},
  };
  EXPECT_EQ(lista, attesi);
}

TEST(Avvisi, SoloCioCheENuovo) {
  auto d = dopo();
  // A snapshot compared with itself brings nothing, even with a budget exceeded and branches still
  // to fix.
  EXPECT_TRUE(avvisi(d, d).empty());
  auto prima = d;
  auto& p = prima.progetti["/a/p"];
  p.sovrapposizioni[0].rami.pop_back();  // the list grows from one to two: a new notice
  // Another conflict on a branch that was already to fix: no new notice is expected.
  p.sessioni[0].scontro = Scontro{"altro", {}};
  // Exactly at the ceiling is not over it, so the later 12.5 is a crossing.
  p.spesaOggi = 10;
  // The collection of "q" goes from one branch to three, which is not told because it was not
  // empty before.
  prima.progetti["/z/q"].raccolta = {"a"};
  auto lista = avvisi(prima, d);
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[0].chiave, "urto|/a/p|a.c|uno,due");
  EXPECT_EQ(lista[1].titolo, "Budget superato");
}

// A record written again with its names decomposed (or composed) is the same event: it is not told again.
// Names that differ in more than their form are new.
TEST(Avvisi, StessiNomiInAltraFormaNonRipetuti) {
  const std::string e = "\xC3\xA9", eScomposta = "e\xCC\x81";  // é composed, and as e + combining acute
  // One project with one overlap, one expected conflict and one branch to fix. Time, budget and
  // collection are not set, so the keys expected below concern only those three kinds.
  auto registro = [](std::string chiave, Sovrapposizione s, ScontroPrevisto c, std::string guasto) {
    ProgettoRegistro p;
    p.nome = "p";
    p.sovrapposizioni = {std::move(s)};
    p.previsti = {std::move(c)};
    p.sessioni = {sessione(std::move(guasto), StatoSessione::daSistemare)};
    Registro r;
    r.progetti[std::move(chiave)] = p;
    return r;
  };
  auto base = registro("/a/caff" + e, {"caff" + e + ".c", {"r" + e, "due"}},
                       {{"r" + e, "tre"}, {"x" + e, "y"}}, "rott" + e);
  struct Caso {
    const char* nome = "";
    Registro dopo{};
    std::vector<std::string> chiavi{};  // of the notices told
  };
  // A case without `chiavi` expects silence. The first one also decomposes the project path, so
  // the earlier project must be found across spellings or everything would count as new. In the
  // fourth, "caffe.c" has no accent at all and is another file, while the expected conflict is new
  // merely because its branches are swapped. In the last, only the added file "z" makes a
  // difference, and the key carries the path as the later snapshot spells it.
  const std::vector<Caso> kCasi = {
      {.nome = "tutto scomposto",
       .dopo = registro("/a/caff" + eScomposta, {"caff" + eScomposta + ".c", {"r" + eScomposta, "due"}},
                        {{"r" + eScomposta, "tre"}, {"x" + eScomposta, "y"}}, "rott" + eScomposta)},
      {.nome = "solo i file scomposti",
       .dopo = registro("/a/caff" + e, {"caff" + eScomposta + ".c", {"r" + e, "due"}},
                        {{"r" + e, "tre"}, {"x" + eScomposta, "y"}}, "rott" + e)},
      {.nome = "solo i rami scomposti",
       .dopo = registro("/a/caff" + e, {"caff" + e + ".c", {"r" + eScomposta, "due"}},
                        {{"r" + eScomposta, "tre"}, {"x" + e, "y"}}, "rott" + eScomposta)},
      {.nome = "altro file e altri rami",
       .dopo = registro("/a/caff" + e, {"caffe.c", {"r" + e, "due"}}, {{"tre", "r" + e}, {"x" + e, "y"}},
                        "rott" + e),
       .chiavi = {"urto|/a/caff" + e + "|caffe.c|r" + e + ",due",
                  "previsto|/a/caff" + e + "|tre,r" + e + "|x" + e + ",y"}},
      {.nome = "un file in più",
       .dopo = registro("/a/caff" + eScomposta, {"caff" + e + ".c", {"r" + e, "due"}},
                        {{"r" + e, "tre"}, {"x" + eScomposta, "y", "z"}}, "rott" + e),
       .chiavi = {"previsto|/a/caff" + eScomposta + "|r" + e + ",tre|x" + eScomposta + ",y,z"}},
  };
  for (const auto& caso : kCasi) {
    std::vector<std::string> chiavi;
    for (const auto& a : avvisi(base, caso.dopo)) chiavi.push_back(a.chiave);
    EXPECT_EQ(chiavi, caso.chiavi) << caso.nome;
    // And the other way round: a decomposed record rewritten composed.
    chiavi.clear();
    // Only the number is compared here: the keys now take their spelling and order from `base`, so
    // they need not equal those listed in the case.
    for (const auto& a : avvisi(caso.dopo, base)) chiavi.push_back(a.chiave);
    EXPECT_EQ(chiavi.size(), caso.chiavi.size()) << caso.nome;
  }
}

TEST(Avvisi, BudgetSoloOltreIlTettoPositivo) {
  auto d = dopo();
  // Spending equal to the budget must stay silent.
  d.progetti["/a/p"].spesaOggi = 10;
  for (const auto& a : avvisi(Registro{}, d)) EXPECT_NE(a.titolo, "Budget superato");
  // With a budget of 0 there is no ceiling, so even 1000 spent gives no notice.
  d.progetti["/a/p"].budget = 0;
  d.progetti["/a/p"].spesaOggi = 1000;
  for (const auto& a : avvisi(Registro{}, d)) EXPECT_NE(a.titolo, "Budget superato");
}

TEST(Avvisi, GiornoDiUnaDataImpossibile) {
  // One second before the end of day 1 is still day 1: the fraction is dropped, not rounded.
  EXPECT_EQ(giorno(86400 * 2 - 1), 1);
  EXPECT_EQ(giorno(-86400 * 1.5), -1);
  EXPECT_EQ(giorno(NAN), 0);
  EXPECT_EQ(giorno(INFINITY), 0);
  // Finite, but far beyond what int64 can hold, so it is the range check that gives 0, not the one
  // for NaN and infinity.
  EXPECT_EQ(giorno(1e300), 0);
}

TEST(Riassunto, Conta) {
  EXPECT_EQ(riassunto(Registro{}), (Riassunto{0, 0}));
  // The one at work is "uno". The repeated "rotto" counts once, while the repeated "x" in the
  // queue counts twice, giving 2 for each project.
  EXPECT_EQ(riassunto(dopo()), (Riassunto{1, 4}));  // q's queue twice, rotto once, verifica once
}

}  // namespace
}  // namespace tesmo
