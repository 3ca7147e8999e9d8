#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "base/json.hpp"
#include "base/texto.hpp"
#include "scena.hpp"

namespace tesmo::prova {
namespace {

// What the scripts wait on, never on time: a file appears, a text is printed.
const std::string kAttese =
    "aspettaFile() { while [ ! -e \"$1\" ]; do sleep 0.05; done; }\n"
    "aspettaTesto() { until grep -qF \"$2\" \"$1\" 2>/dev/null; do sleep 0.05; done; }\n";

class Fai : public Scena {
 protected:
  void SetUp() override {
    progetto = progettoSorvegliato();
    wt = worktree(progetto, "lavoro", "wt");
    // A holder's command: says when it runs, and ends when told (or after half a minute, when the test
    // failed).
    scrivi(wt + "/tieni.sh",
           "touch tenuto; for i in $(seq 600); do [ -e lascia ] && break; sleep 0.05; done\n");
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
  auto u = sh(kAttese + "\"$T\" fai 'sh tieni.sh; echo primo' > " + radice / "primo.txt" +
                  " &\n"
                  "aspettaFile tenuto\n"
                  "(cd " +
                  progetto +
                  " && \"$T\" fai 'echo secondo') > secondo.txt &\n"
                  "aspettaTesto secondo.txt 'Aspetto il mio turno'\n"
                  "touch lascia\n"
                  "wait\n"
                  "cat secondo.txt\n",
              wt);
  EXPECT_EQ(u.stato, 0);
  EXPECT_EQ(u.out,
            "Tesmo: lavoro sta già eseguendo sh tieni.sh; echo primo. Aspetto il mio turno.\nsecondo\n");
  EXPECT_EQ(leggi(radice / "primo.txt"), "primo\n");
  EXPECT_EQ(fileDiBlocco(), 0);
}

TEST_F(Fai, IlTurnoVaInOrdineDiArrivo) {
  // Eight waiters arrive behind a holder, each once the one before is in line; each writes its number when it
  // starts.
  auto ordine = radice / "ordine.txt";
  std::string script = kAttese + "\"$T\" fai 'sh tieni.sh' > /dev/null &\naspettaFile tenuto\n";
  for (int i = 1; i <= 8; ++i) {
    auto uscita = radice / "w" + std::to_string(i) + ".txt";
    script += "\"$T\" fai 'echo " + std::to_string(i) + " >> " + ordine + "; sleep 0.1' > " + uscita +
              " &\naspettaTesto " + uscita + " 'Aspetto il mio turno'\n";
  }
  script += "touch lascia\nwait\n";
  auto u = sh(script, wt);
  EXPECT_EQ(u.stato, 0);
  EXPECT_EQ(leggi(ordine), "1\n2\n3\n4\n5\n6\n7\n8\n");
  EXPECT_EQ(leggi(radice / "w1.txt"), "Tesmo: lavoro sta già eseguendo sh tieni.sh. Aspetto il mio turno.\n");
  EXPECT_EQ(leggi(radice / "w8.txt"),
            "Tesmo: lavoro sta già eseguendo sh tieni.sh. Aspetto il mio turno.\n"
            "Tesmo: prima di me ne aspettano 7.\n");
  EXPECT_EQ(fileDiBlocco(), 0);
}

TEST_F(Fai, UnoCheAspettavaEMortoLasciaIlTurno) {
  // The first waiter is killed while it waits: the second is not held up by its ticket.
  auto u = sh(kAttese +
                  "\"$T\" fai 'sh tieni.sh' > /dev/null &\naspettaFile tenuto\n"
                  "\"$T\" fai 'echo morto' > morto.txt & morto=$!\naspettaTesto morto.txt Aspetto\n"
                  "\"$T\" fai 'echo vivo' > vivo.txt &\naspettaTesto vivo.txt Aspetto\n"
                  "kill -9 $morto\ntouch lascia\nwait\ncat vivo.txt\n",
              wt);
  EXPECT_EQ(u.out,
            "Tesmo: lavoro sta già eseguendo sh tieni.sh. Aspetto il mio turno.\n"
            "Tesmo: prima di me ne aspetta 1.\n"
            "vivo\n");
}

TEST_F(Fai, UnoCheAspettavaENessunoLoRaccoglieLasciaIlTurno) {
  // A waiter killed under a parent that never reaps it stays a zombie with its pid: its turn goes all the
  // same.
  auto u =
      sh(kAttese +
             "\"$T\" fai 'sh tieni.sh' > /dev/null &\naspettaFile tenuto\n"
             "sh -c '\"$T\" fai \"echo zombi\" > zombi.txt & echo $! > zpid; exec sleep 60' & genitore=$!\n"
             "aspettaTesto zombi.txt Aspetto\naspettaTesto zpid ''\n"
             "\"$T\" fai 'echo vivo' > vivo.txt & vivo=$!\naspettaTesto vivo.txt Aspetto\n"
             "kill -9 $(cat zpid)\ntouch lascia\nwait $vivo\nkill $genitore\ncat vivo.txt\n",
         wt);
  EXPECT_EQ(u.out,
            "Tesmo: lavoro sta già eseguendo sh tieni.sh. Aspetto il mio turno.\n"
            "Tesmo: prima di me ne aspetta 1.\n"
            "vivo\n");
}

TEST_F(Fai, UccisoTieneIlSemaforoFinchéIlComandoVive) {
  // tesmo fai killed alone: its command goes on, and so does its hold on the semaphore.
  auto u = sh(kAttese +
                  "\"$T\" fai 'sh tieni.sh; echo finito > finito.txt' >/dev/null 2>&1 &\n"
                  "P=$!\n"
                  "aspettaFile tenuto\n"
                  "kill -9 $P\n"
                  "\"$T\" fai 'cat finito.txt' > dopo.txt &\n"
                  "aspettaTesto dopo.txt Aspetto\n"
                  "touch lascia\nwait\ncat dopo.txt\n",
              wt);
  EXPECT_EQ(u.out,
            "Tesmo: lavoro sta già eseguendo sh tieni.sh; echo finito > finito.txt. Aspetto il mio "
            "turno.\nfinito\n");
  EXPECT_EQ(fileDiBlocco(), 0);
}

TEST_F(Fai, BloccoDiUnProcessoUccisoConIlSuoComandoVieneTolto) {
  // The killed command may stay a zombie for a moment, until init reaps it; only a system that shows a
  // process's state tells it from a live one at once.
  if (prova::kPortabile) GTEST_SKIP() << "il ripiego portabile non distingue gli zombi altrui";
  auto u =
      sh("\"$T\" fai 'echo $$ > gruppo.txt; exec sleep 30' >/dev/null 2>&1 &\n"
         "P=$!\n"
         "while [ ! -s gruppo.txt ]; do sleep 0.1; done\n"
         "kill -9 $P; kill -9 -$(cat gruppo.txt)\n"
         "wait $P 2>/dev/null\n"
         "ls \"$TESMO_HOME/semaforo\" | grep -c 'json$'\n"
         "\"$T\" fai 'echo dopo'\n",
         wt);
  EXPECT_EQ(u.out, "1\ndopo\n");
  EXPECT_EQ(fileDiBlocco(), 0);
}

TEST_F(Fai, SegnaliInoltratiAlGruppoDelComando) {
  // SIGTERM to tesmo fai alone ends its command's whole group (here a pipeline), then tesmo fai itself.
  auto u =
      sh("\"$T\" fai 'echo $$ > gruppo.txt; sleep 30 | sleep 30' >/dev/null 2>&1 &\n"
         "P=$!\n"
         "while [ ! -s gruppo.txt ]; do sleep 0.1; done\n"
         "kill -TERM $P\n"
         "wait $P; echo \"stato $?\"\n"
         "for i in $(seq 50); do kill -0 -$(cat gruppo.txt) 2>/dev/null || break; sleep 0.1; done\n"
         "kill -0 -$(cat gruppo.txt) 2>/dev/null && echo 'gruppo vivo' || echo 'gruppo finito'\n",
         wt, 20);
  EXPECT_EQ(u.out, "stato 143\ngruppo finito\n");
  EXPECT_EQ(fileDiBlocco(), 0);
}

TEST_F(Fai, IlComandoPartConSegnaliPredefiniti) {
  // Whatever the tool ignores, the command starts with default dispositions: SIGPIPE ends a writer.
  auto rotto = sh("trap '' PIPE; \"$T\" fai 'yes | head -n 1'", wt, 20);
  EXPECT_EQ(rotto.stato, 0);
  EXPECT_EQ(rotto.out, "y\n");
  EXPECT_EQ(rotto.err.find("Broken pipe"), std::string::npos) << rotto.err;
  auto ciclo = sh("trap '' PIPE; \"$T\" fai 'while :; do echo y; done | head -n 1'", wt, 20);
  EXPECT_FALSE(ciclo.scaduto);
  EXPECT_EQ(ciclo.out, "y\n");
  EXPECT_EQ(sh("trap '' PIPE; \"$T\" fai 'kill -PIPE $$'", wt, 20).stato, 13);
}

TEST_F(Fai, MaiDueComandiInsiemeAncheUccidendoTesmoFai) {
  // Three loops of tesmo fai; the holder's tesmo fai (never its command) is sent KILL, TERM, HUP or INT at
  // random. The command's critical section catches any overlap with a marker created exclusively; a marker
  // whose writer is gone is no overlap.
  const std::string sezione =
      "if ! (set -C; echo $$ > marcatore) 2>/dev/null; then "
      "kill -0 $(cat marcatore) 2>/dev/null && echo x >> sovrapposti; echo $$ > marcatore; fi; "
      "echo g >> giri; sleep 0.3; rm -f marcatore";
  scrivi(wt + "/sezione.sh", sezione + "\n");
  std::string script;
  for (int i = 0; i < 3; ++i)
    script += "(while [ ! -e fine ]; do \"$T\" fai 'sh sezione.sh' >/dev/null 2>&1; done) &\n";
  script += "wait\n";
  auto cartella = wt;
  std::thread anelli([&] { sh(script, cartella, 120); });
  std::mt19937 caso(7);
  const int segnali[] = {SIGKILL, SIGTERM, SIGHUP, SIGINT};
  int colpi = 0;
  auto fine = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  while (std::chrono::steady_clock::now() < fine) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + caso() % 300));
    if (DIR* d = ::opendir((dati() + "/semaforo").c_str())) {
      while (auto* voce = ::readdir(d)) {
        if (!finisceCon(voce->d_name, ".json")) continue;
        auto lanterna = analizza(leggi(dati() + "/semaforo/" + voce->d_name));
        if (lanterna && lanterna->contains("pid") && (*lanterna)["pid"].is_number_integer()) {
          colpi += ::kill((*lanterna)["pid"].get<int>(), segnali[caso() % 4]) == 0 ? 1 : 0;
        }
      }
      ::closedir(d);
    }
  }
  scrivi(wt + "/fine", "");
  anelli.join();
  EXPECT_GT(colpi, 5);
  EXPECT_GT(leggi(wt + "/giri").size(), 10u);
  EXPECT_FALSE(esiste(wt + "/sovrapposti"));
}

}  // namespace
}  // namespace tesmo::prova
