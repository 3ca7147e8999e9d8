#include "base/git.hpp"

#include <gtest/gtest.h>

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
  auto esito = Git::run(casa.percorso(), {"-c", "alias.dorme=!sleep 20", "dorme"}, 1);
  std::chrono::duration<double> durata = std::chrono::steady_clock::now() - inizio;
  EXPECT_FALSE(esito.ok);
  EXPECT_TRUE(esito.timedOut);
  EXPECT_LT(durata.count(), 5.0);
}

TEST_F(GitProva, ErroriTenutiOScartati) {
  auto con = Git::run(casa.percorso(), {"rev-parse", "HEAD"}, 5);
  EXPECT_FALSE(con.ok);
  EXPECT_NE(con.out.find("fatal"), std::string::npos);
  auto senza = Git::run(casa.percorso(), {"rev-parse", "HEAD"}, 5, false);
  EXPECT_FALSE(senza.ok);
  EXPECT_FALSE(senza.timedOut);
  EXPECT_EQ(senza.out, "");
}

TEST_F(GitProva, UscitaNonRifilataTieneIlSuoAcapo) {
  EXPECT_EQ(Git::run(casa.percorso(), {"--version"}, 5, true, false).out.back(), '\n');
  EXPECT_NE(Git::run(casa.percorso(), {"--version"}, 5).out.back(), '\n');
}

TEST_F(GitProva, AmbienteSegnaTesmoIoEGliExtra) {
  prova::nuovoRepo(casa / "r", casa.percorso());
  auto esito = Git::run(casa / "r", {"var", "GIT_EDITOR"}, 5, true, true, {{"GIT_EDITOR", "ed-di-prova"}});
  EXPECT_EQ(esito.out, "ed-di-prova");
  auto io =
      Git::run(casa / "r", {"-c", "alias.io=!printf %s:%s \"$TESMO_IO\" \"$GIT_OPTIONAL_LOCKS\"", "io"}, 5);
  EXPECT_EQ(io.out, "1:0");
}

TEST_F(GitProva, GitCheNonParteDaOkFalso) {
  auto vecchio = Git::eseguibile();
  Git::eseguibile() = "/non/esiste/git";
  auto esito = Git::run(casa.percorso(), {"status"}, 5);
  Git::eseguibile() = vecchio;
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

}  // namespace
}  // namespace tesmo
