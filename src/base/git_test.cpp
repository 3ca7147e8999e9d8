#include "base/git.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "aiuto.hpp"

namespace tesmo {
namespace {

// Git::run inherits the process environment: keep the machine's git config out of it.
class GitProva : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [k, v] : prova::ambiente(casa.percorso())) ::setenv(k.c_str(), v.c_str(), 1);
  }
  prova::Cartella casa;
};

TEST_F(GitProva, GitCheNonFinisceVieneUcciso) {
  auto inizio = std::chrono::steady_clock::now();
  auto esito = Git::run(
      {.cartella = casa.percorso(), .argomenti = {"-c", "alias.dorme=!sleep 20", "dorme"}, .limite = 1});
  std::chrono::duration<double> durata = std::chrono::steady_clock::now() - inizio;
  EXPECT_FALSE(esito.ok);
  EXPECT_TRUE(esito.timedOut);
  EXPECT_LT(durata.count(), 5.0);
}

TEST_F(GitProva, ErroriTenutiOScartati) {
  auto con = Git::run({.cartella = casa.percorso(), .argomenti = {"rev-parse", "HEAD"}, .limite = 5});
  EXPECT_FALSE(con.ok);
  EXPECT_NE(con.out.find("fatal"), std::string::npos);
  auto senza = Git::run(
      {.cartella = casa.percorso(), .argomenti = {"rev-parse", "HEAD"}, .limite = 5, .conErrori = false});
  EXPECT_FALSE(senza.ok);
  EXPECT_FALSE(senza.timedOut);
  EXPECT_EQ(senza.out, "");
}

TEST_F(GitProva, UscitaNonRifilataTieneIlSuoAcapo) {
  EXPECT_EQ(Git::run({.cartella = casa.percorso(), .argomenti = {"--version"}, .limite = 5, .rifila = false})
                .out.back(),
            '\n');
  EXPECT_NE(Git::run({.cartella = casa.percorso(), .argomenti = {"--version"}, .limite = 5}).out.back(),
            '\n');
}

TEST_F(GitProva, AmbienteSegnaTesmoIoEGliExtra) {
  prova::nuovoRepo(casa / "r", casa.percorso());
  auto esito = Git::run({.cartella = casa / "r",
                         .argomenti = {"var", "GIT_EDITOR"},
                         .limite = 5,
                         .ambiente = {{"GIT_EDITOR", "ed-di-prova"}}});
  EXPECT_EQ(esito.out, "ed-di-prova");
  auto io =
      Git::run({.cartella = casa / "r",
                .argomenti = {"-c", "alias.io=!printf %s:%s \"$TESMO_IO\" \"$GIT_OPTIONAL_LOCKS\"", "io"},
                .limite = 5});
  EXPECT_EQ(io.out, "1:0");
}

TEST_F(GitProva, GitCheNonParteDaOkFalso) {
  Git::Diretto altrove("/non/esiste/git");
  auto esito = altrove.run({.cartella = casa.percorso(), .argomenti = {"status"}, .limite = 5});
  EXPECT_EQ(esito, (EsitoGit{false, "", false}));
}

TEST_F(GitProva, DoveSonoInUnWorktreeCollegatoESuTestaStaccata) {
  auto r = casa / "progetto";
  prova::nuovoRepo(r, casa.percorso());
  prova::git(r, {"worktree", "add", "-q", "-b", "lavoro", casa / "wt"}, casa.percorso());
  ::mkdir((casa / "wt/sotto").c_str(), 0755);
  EXPECT_EQ(doveSono(casa / "wt/sotto"), (Posizione{r, "lavoro"}));
  prova::git(r, {"checkout", "-q", "--detach"}, casa.percorso());
  EXPECT_EQ(doveSono(r), (Posizione{r, "HEAD"}));
  EXPECT_EQ(doveSono(casa.percorso()), std::nullopt);
}

// Answers every question at once and writes down what reached it; branch tips come from `rami`.
class GitFinto : public Git::Esecutore {
 public:
  EsitoGit run(const Git::Richiesta& r) override {
    chieste.push_back(r.argomenti);
    if (r.argomenti.front() == "for-each-ref" && r.durata == Git::Durata::nessuna) return {true, rami, false};
    return {true, "risposta " + std::to_string(chieste.size()), lente};
  }
  std::string rami;
  bool lente = false;
  std::vector<std::vector<std::string>> chieste;
};

std::string tipi(std::initializer_list<std::pair<std::string, std::string>> rami) {
  std::string testo;
  for (const auto& [ramo, commit] : rami) testo += "refs/heads/" + ramo + '\0' + ramo + '\0' + commit + '\n';
  return testo;
}

TEST(Memoria, TieneLeRispostePerQuantoDiceLaRichiesta) {
  using D = Git::Durata;
  struct Caso {
    const char* nome;
    Git::Richiesta richiesta;
    bool stessoGiro;  // asked again in the same pass, answered from memory
    bool giroDopo;    // asked again in the next pass (branches unmoved), answered from memory
  };
  const Caso kCasi[] = {
      {"senza durata", {.cartella = "/p", .argomenti = {"status"}}, false, false},
      {"del giro", {.cartella = "/p", .argomenti = {"for-each-ref", "x"}, .durata = D::giro}, true, false},
      {"cartella non sorvegliata",
       {.cartella = "/p", .argomenti = {"log"}, .durata = D::cartella},
       true,
       false},
      {"commit",
       {.cartella = "/p", .argomenti = {"diff", "-z", "main...lavoro"}, .durata = D::commit},
       true,
       true},
      {"commit di un ramo ignoto",
       {.cartella = "/p", .argomenti = {"diff", "main...altro"}, .durata = D::commit},
       false,
       false},
      {"con ambiente",
       {.cartella = "/p", .argomenti = {"log"}, .ambiente = {{"A", "1"}}, .durata = D::giro},
       false,
       false},
  };
  for (const auto& c : kCasi) {
    GitFinto git;
    git.rami = tipi({{"main", "c1"}, {"lavoro", "c2"}});
    Git::Memoria memoria(git);
    memoria.inizia("/p");
    auto prima = memoria.run(c.richiesta);
    EXPECT_EQ(memoria.run(c.richiesta) == prima, c.stessoGiro) << c.nome;
    memoria.inizia("/p");
    EXPECT_EQ(memoria.run(c.richiesta) == prima, c.giroDopo) << c.nome;
  }
}

TEST(Memoria, UnaRispostaSuiCommitValePerGliStessiCommitSottoAltriNomi) {
  GitFinto git;
  git.rami = tipi({{"main", "c1"}, {"lavoro", "c2"}, {"copia", "c2"}});
  Git::Memoria memoria(git);
  memoria.inizia("/p");
  auto diff = [&](const std::string& ramo) {
    return memoria.run({.cartella = "/p",
                        .argomenti = {"merge-tree", "--write-tree", "main", ramo},
                        .durata = Git::Durata::commit});
  };
  auto prima = diff("lavoro");
  EXPECT_EQ(diff("copia"), prima);
  git.rami = tipi({{"main", "c1"}, {"lavoro", "c3"}, {"copia", "c2"}});
  memoria.inizia("/p");
  EXPECT_NE(diff("lavoro"), prima);  // the branch moved: a new question
  EXPECT_EQ(diff("copia"), prima);
  EXPECT_EQ(memoria.risparmiate(), 2u);
}

TEST(Memoria, UnaRispostaScadutaSiChiedeDiNuovo) {
  GitFinto git;
  git.lente = true;
  Git::Memoria memoria(git);
  memoria.inizia("/p");
  Git::Richiesta r{.cartella = "/p", .argomenti = {"status"}, .durata = Git::Durata::giro};
  EXPECT_NE(memoria.run(r), memoria.run(r));
  EXPECT_EQ(memoria.risparmiate(), 0u);
}

// What the repository's configuration names never runs, unless the request asks for that configuration.
TEST_F(GitProva, NienteDiConfiguratoGira) {
  auto r = casa / "r";
  prova::nuovoRepo(r, casa.percorso());
  auto segno = casa / "segno";
  prova::scrivi(casa / "monitor.sh", "#!/bin/sh\ntouch '" + segno + "'\nexit 1\n");
  ::chmod((casa / "monitor.sh").c_str(), 0755);
  prova::git(r, {"config", "core.fsmonitor", casa / "monitor.sh"}, casa.percorso());
  prova::scrivi(r + "/.git/hooks/post-checkout", "#!/bin/sh\ntouch '" + segno + "'\n");
  ::chmod((r + "/.git/hooks/post-checkout").c_str(), 0755);
  prova::scrivi(r + "/nuovo.txt", "x\n");
  EXPECT_TRUE(Git::run({.cartella = r, .argomenti = {"status", "--porcelain"}}).ok);
  EXPECT_TRUE(Git::run({.cartella = r, .argomenti = {"checkout", "-q", "-b", "altro"}}).ok);
  EXPECT_FALSE(prova::esiste(segno));
  // The same git, asked to follow the configuration, runs them: what was planted would run.
  EXPECT_TRUE(Git::run({.cartella = r, .argomenti = {"checkout", "-q", "main"}, .blindata = false}).ok);
  EXPECT_TRUE(prova::esiste(segno));
  // Replacement objects are not followed either.
  auto testa = Git::commitDi(r, "HEAD");
  ASSERT_TRUE(testa);
  EXPECT_EQ(testa->size(), 40u);
  prova::git(r, {"commit", "-q", "--allow-empty", "-m", "altro"}, casa.percorso());
  auto altro = Git::commitDi(r, "HEAD");
  prova::git(r, {"replace", *testa, *altro}, casa.percorso());
  EXPECT_EQ(Git::run({.cartella = r, .argomenti = {"log", "-1", "--format=%s", *testa}}).out, "c LEGGIMI");
  EXPECT_EQ(Git::commitDi(r, "manca"), std::nullopt);
  EXPECT_EQ(Git::commitDi(r, "--all"), std::nullopt);
  EXPECT_EQ(Git::oggetti(r), r + "/.git/objects");
  EXPECT_EQ(Git::oggetti(casa / "niente"), std::nullopt);
}
}  // namespace
}  // namespace tesmo
