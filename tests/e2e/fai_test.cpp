#include <dirent.h>

#include "base/texto.hpp"
#include "scena.hpp"

namespace tesmo::prova {
namespace {

class Fai : public Scena {
 protected:
  void SetUp() override {
    progetto = progettoSorvegliato();
    wt = worktree(progetto, "lavoro", "wt");
  }
  int fileDiBlocco() const {
    int n = 0;
    if (DIR* d = ::opendir((dati() + "/semaforo").c_str())) {
      while (auto* voce = ::readdir(d)) n += finisceCon(voce->d_name, ".json") ? 1 : 0;
      ::closedir(d);
    }
    return n;
  }
  std::string progetto, wt;
};

TEST_F(Fai, StatoDelComandoEBloccoRilasciato) {
  auto u = tesmo({"fai", "echo", "uno", "&&", "exit", "3"}, wt);
  EXPECT_EQ(u.stato, 3);
  EXPECT_EQ(u.out, "uno\n");
  EXPECT_EQ(fileDiBlocco(), 0);
  EXPECT_TRUE(esiste(dati() + "/semaforo"));
  auto segnale = tesmo({"fai", "kill -TERM $$"}, wt);
  EXPECT_EQ(segnale.stato, 15);
}

TEST_F(Fai, FuoriDaGitSenzaBlocco) {
  auto u = tesmo({"fai", "pwd"}, casa());
  EXPECT_EQ(u.stato, 0);
  EXPECT_EQ(u.out, casa() + "\n");
  EXPECT_FALSE(esiste(dati() + "/semaforo"));
}

TEST_F(Fai, SecondoAspettaIlSuoTurno) {
  auto u = sh("\"$T\" fai 'sleep 3; echo primo' > " + radice / "primo.txt" + " &\n"
              "sleep 1\n"
              "cd " + progetto + " && \"$T\" fai 'echo secondo'\n"
              "wait\n",
              wt);
  EXPECT_EQ(u.stato, 0);
  EXPECT_EQ(u.out, "Tesmo: lavoro sta già eseguendo sleep 3; echo primo. Aspetto il mio turno.\nsecondo\n");
  EXPECT_EQ(leggi(radice / "primo.txt"), "primo\n");
  EXPECT_EQ(fileDiBlocco(), 0);
}

TEST_F(Fai, BloccoDiUnProcessoUccisoVieneTolto) {
  auto u = sh("\"$T\" fai 'sleep 30' >/dev/null 2>&1 &\n"
              "P=$!\n"
              "sleep 1\n"
              "kill -9 $P\n"
              "wait $P 2>/dev/null\n"
              "ls \"$TESMO_HOME/semaforo\" | grep -c 'json$'\n"
              "\"$T\" fai 'echo dopo'\n",
              wt);
  EXPECT_EQ(u.out, "1\ndopo\n");
  EXPECT_EQ(fileDiBlocco(), 0);
}

}  // namespace
}  // namespace tesmo::prova
