#include "guard/guardia.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "base/dove.hpp"
#include "base/git.hpp"
#include "registry/parole.hpp"
#include "scena.hpp"

namespace tesmo::prova {
namespace {

class GuardiaE2e : public Scena {
 protected:
  void SetUp() override {
    for (const auto& [k, v] : env()) ::setenv(k.c_str(), v.c_str(), 1);
    progetto = progettoSorvegliato();
    git(progetto, {"branch", "altro"}, casa());
    git(progetto, {"worktree", "add", "-q", "-b", "lavoro", radice / "wt"}, casa());
    wt = radice / "wt";
    git(radice.percorso(), {"init", "-q", "--bare", radice / "remoto.git"}, casa());
    git(progetto, {"remote", "add", "origin", radice / "remoto.git"}, casa());
    scriviRegistro(adesso(), true);
  }
  void scriviRegistro(double aggiornato, bool guardia) const {
    auto p = progettoJson("progetto", guardia);
    p["prenotazioni"] = {{{"ramo", "altro"}, {"file", {"riservato.txt", "cartella/"}}, {"quando", 1}}};
    p["cartelle"] = {wt};  // the linked worktree lies outside the project's folder
    registro({{"aggiornato", aggiornato}, {"progetti", {{progetto, p}}}});
  }
  Uscita gitCon(const std::string& cwd, const std::vector<std::string>& argomenti,
                const std::map<std::string, std::string>& extra = {}) const {
    std::vector<std::string> argv{"/usr/bin/git"};
    argv.insert(argv.end(), argomenti.begin(), argomenti.end());
    return lancia(argv, "", cwd, env(extra));
  }
  std::string progetto, wt;
};

const std::string kChiusura = " Se sei tu e non un agente: TESMO_IO=1 davanti al comando.\n";

TEST_F(GuardiaE2e, CommitPushEUnioneConGitVero) {
  auto esito = GuardiaGit::installa(wt, binario());
  ASSERT_TRUE(esito.ok) << esito.msg;
  scrivi(wt + "/riservato.txt", "mio\n");
  scrivi(wt + "/libero.txt", "mio\n");
  git(wt, {"add", "libero.txt", "riservato.txt"}, casa());
  auto rifiutato = gitCon(wt, {"commit", "-q", "-m", "prova"});
  EXPECT_NE(rifiutato.stato, 0);
  EXPECT_NE(
      rifiutato.err.find("Tesmo: riservato.txt è prenotato dal ramo altro. Toglilo dal commit: git restore "
                         "--staged \"riservato.txt\"." +
                         kChiusura),
      std::string::npos)
      << rifiutato.err;
  EXPECT_EQ(gitCon(wt, {"commit", "-q", "-m", "prova"}, {{"TESMO_IO", "1"}}).stato, 0);

  auto push = gitCon(wt, {"push", "-q", "origin", "lavoro"});
  EXPECT_NE(push.stato, 0);
  EXPECT_NE(push.err.find("Tesmo: niente push da qui. Il tronco lo muove chi usa Tesmo." + kChiusura),
            std::string::npos);
  EXPECT_EQ(gitCon(wt, {"push", "-q", "origin", "lavoro"}, {{"TESMO_IO", "0"}}).stato, 1);
  EXPECT_EQ(gitCon(wt, {"push", "-q", "origin", "lavoro"}, {{"TESMO_IO", "1"}}).stato, 0);

  commit(progetto, "altro.txt", "x\n", casa());
  auto unione = gitCon(wt, {"merge", "--no-ff", "-q", "-m", "unione", "main"});
  EXPECT_NE(unione.stato, 0);
  EXPECT_NE(unione.err.find("Tesmo: le unioni le fa Tesmo, una alla volta. Salva tutto e lancia: " +
                            eseguibileCitato() + " pronto \"cosa hai fatto\". L'unione è rimasta a metà"),
            std::string::npos)
      << unione.err;
  gitCon(wt, {"merge", "--abort"});

  // Bringing the branch up to date with the collection is the one merge an agent may make.
  git(progetto, {"branch", "tesmo/raccolta", "main"}, casa());
  auto aggiornato = gitCon(wt, {"merge", "--no-ff", "-q", "-m", "aggiornato", "tesmo/raccolta"});
  EXPECT_EQ(aggiornato.stato, 0) << aggiornato.err;
  commit(progetto, "altro2.txt", "y\n", casa());
  EXPECT_NE(gitCon(wt, {"merge", "--no-ff", "-q", "-m", "a mano", "main", "tesmo/raccolta"}).stato, 0);
}

// Git asks the guard before any branch moves: an agent's session may not make, move or delete the trunk or a
// protected branch, however it spells the command; a person's git in the main checkout moves the trunk.
TEST_F(GuardiaE2e, IlTroncoNonLoToccaUnAgente) {
  ASSERT_TRUE(GuardiaGit::installa(progetto, binario()).ok);
  auto p = progettoJson("progetto");
  // Json::array: a one-element brace list is an array to g++ but a copy of the element to clang++.
  p["sessioni"] = Json::array({sessioneJson("s", "lavoro", wt)});
  p["protetti"] = Json::array({"rilascio"});
  registro({{"aggiornato", adesso()}, {"progetti", {{progetto, p}}}});
  auto main = git(progetto, {"rev-parse", "main"}, casa());
  git(progetto, {"checkout", "-q", "--detach"}, casa());  // else git itself keeps its checked-out branch
  commit(wt, "mio.txt", "x\n", casa());
  const std::vector<std::vector<std::string>> kRifiutati = {
      {"branch", "-f", "main", "HEAD"},  {"update-ref", "refs/heads/main", "HEAD"},
      {"branch", "-D", "altro", "main"}, {"branch", "rilascio"},
      {"fetch", ".", "HEAD:main"},
  };
  for (const auto& comando : kRifiutati) {
    auto u = gitCon(wt, comando);
    EXPECT_NE(u.stato, 0) << comando[0] << " " << comando[1];
    auto nome = comando[1] == "rilascio" ? "rilascio" : "main";
    EXPECT_NE(u.err.find(testoRamoProtetto(nome) + kChiusura), std::string::npos) << u.err;
  }
  EXPECT_EQ(git(progetto, {"rev-parse", "main"}, casa()), main);
  EXPECT_EQ(gitCon(progetto, {"rev-parse", "-q", "--verify", "rilascio"}).stato, 1);
  // The agent's own branches move as ever; the person commits on the trunk, and may pass with TESMO_IO=1.
  EXPECT_EQ(gitCon(wt, {"branch", "nuovo", "main"}).stato, 0);
  EXPECT_EQ(gitCon(wt, {"commit", "-q", "--allow-empty", "-m", "ancora"}).stato, 0);
  git(progetto, {"checkout", "-q", "main"}, casa());
  EXPECT_EQ(gitCon(progetto, {"commit", "-q", "--allow-empty", "-m", "della persona"}).stato, 0);
  EXPECT_EQ(gitCon(wt, {"update-ref", "refs/heads/rilascio", "HEAD"}, {{"TESMO_IO", "1"}}).stato, 0);
  EXPECT_EQ(gitCon(wt, {"pack-refs", "--all"}).stato, 0);  // the same values, packed: no move
}

TEST_F(GuardiaE2e, RegistroVecchioOGuardiaSpentaLascianoPassare) {
  ASSERT_TRUE(GuardiaGit::installa(progetto, binario()).ok);
  scriviRegistro(adesso() - 121, true);
  EXPECT_EQ(gitCon(progetto, {"push", "-q", "origin", "main"}).stato, 0);
  scriviRegistro(adesso(), false);
  commit(progetto, "riservato.txt", "x\n", casa());
  EXPECT_EQ(gitCon(progetto, {"push", "-q", "origin", "main"}).stato, 0);
  ::unlink((dati() + "/registro.json").c_str());
  auto u = tesmo({"githook", "pre-push"}, progetto);
  EXPECT_EQ(u.stato, 0);
  EXPECT_EQ(u.out + u.err, "");
}

TEST_F(GuardiaE2e, PercorsoDelloStrumentoConSpazi) {
  auto cartella = radice / "con spazi";
  std::filesystem::create_directories(cartella);
  std::filesystem::copy_file(binario(), cartella + "/tesmo");
  ASSERT_TRUE(GuardiaGit::installa(progetto, cartella + "/tesmo").ok);
  scrivi(progetto + "/cartella/a.txt", "x\n");
  git(progetto, {"add", "cartella/a.txt"}, casa());
  auto u = gitCon(progetto, {"commit", "-q", "-m", "x"});
  EXPECT_NE(u.stato, 0);
  EXPECT_NE(u.err.find("Tesmo: cartella/a.txt è prenotato dal ramo altro."), std::string::npos) << u.err;
  // Once the tool is gone (uninstalled), the scripts left behind never stand in git's way.
  std::filesystem::remove(cartella + "/tesmo");
  auto senza = gitCon(progetto, {"commit", "-q", "-m", "x"});
  EXPECT_EQ(senza.stato, 0) << senza.err;
  EXPECT_EQ(senza.err, "");
}

TEST_F(GuardiaE2e, GithookDirettamente) {
  auto push = tesmo({"githook", "pre-push", "origin", "url"}, wt);
  EXPECT_EQ(push.stato, 1);
  EXPECT_EQ(push.out, "");
  EXPECT_EQ(push.err, "Tesmo: niente push da qui. Il tronco lo muove chi usa Tesmo." + kChiusura);
  EXPECT_EQ(tesmo({"githook", "post-commit"}, wt).stato, 0);
  EXPECT_EQ(tesmo({"githook"}, wt).stato, 0);
  EXPECT_EQ(tesmo({"githook", "pre-push"}, wt, "", {{"TESMO_IO", "1"}}).stato, 0);
  EXPECT_EQ(tesmo({"githook", "pre-push"}, wt, "", {{"TESMO_IO", "true"}}).stato, 1);
}

}  // namespace
}  // namespace tesmo::prova
