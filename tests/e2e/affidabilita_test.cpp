#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "base/dove.hpp"
#include "base/git.hpp"
#include "scena.hpp"

namespace tesmo::prova {
namespace {

// Many processes changing the same state file at once: no change may be lost.
class Affidabilita : public Scena {
 protected:
  void SetUp() override {
    progetto = progettoSorvegliato();
    for (int i = 0; i < 16; ++i) {
      auto ramo = "r" + std::to_string(i);
      git(progetto, {"worktree", "add", "-q", "-b", ramo, radice / ramo}, casa());
    }
  }
  // Runs `comando` in the 16 worktrees at the same moment; gives each one's output.
  std::vector<std::string> insieme(const std::string& comando, int quanti = 16) const {
    std::string script;
    for (int i = 0; i < quanti; ++i) {
      auto ramo = "r" + std::to_string(i);
      script += "(cd " + radice / ramo + " && " + comando + " > " + radice / (ramo + ".out") + ") &\n";
    }
    script += "wait\n";
    auto u = sh(script, casa());
    EXPECT_EQ(u.stato, 0) << u.err;
    std::vector<std::string> uscite;
    for (int i = 0; i < quanti; ++i) uscite.push_back(leggi(radice / ("r" + std::to_string(i) + ".out")));
    return uscite;
  }
  std::string progetto;
};

TEST_F(Affidabilita, SediciPrenotazioniDiverseTutteSalvate) {
  auto uscite = insieme("\"$T\" prenota \"file-$(basename $PWD)\"");
  for (const auto& u : uscite) EXPECT_EQ(u.rfind("Tesmo: prenotati per", 0), 0u) << u;
  auto tutto = Json::parse(leggi(dati() + "/prenotazioni.json"))[progetto];
  EXPECT_EQ(tutto.size(), 16u);
}

TEST_F(Affidabilita, StessoFileUnoSoloVince) {
  auto uscite = insieme("\"$T\" prenota conteso.txt", 2);
  int vinti = 0;
  for (const auto& u : uscite) vinti += u.rfind("Tesmo: prenotati per", 0) == 0 ? 1 : 0;
  EXPECT_EQ(vinti, 1) << uscite[0] << uscite[1];
}

TEST_F(Affidabilita, SediciProntiEAnnulla) {
  for (int i = 0; i < 16; ++i) commit(radice / ("r" + std::to_string(i)), "f.txt", "x\n", casa());
  auto uscite = insieme("\"$T\" pronto nota");
  for (const auto& u : uscite) EXPECT_NE(u.find("è in coda"), std::string::npos) << u;
  EXPECT_EQ(Json::parse(leggi(dati() + "/pronti.json"))[progetto].size(), 16u);
  insieme("\"$T\" annulla");
  EXPECT_EQ(Json::parse(leggi(dati() + "/pronti.json"))[progetto], Json::object());
}

TEST_F(Affidabilita, PromemoriaDiStopNonPersi) {
  auto p = progettoJson("progetto");
  for (int i = 0; i < 16; ++i) {
    auto ramo = "r" + std::to_string(i);
    p["sessioni"].push_back(sessioneJson(ramo, ramo, radice / ramo, "lavora", {"f.txt"}));
  }
  registro({{"aggiornato", adesso()}, {"progetti", {{progetto, p}}}});
  auto uscite = insieme(
      "printf '{\"hook_event_name\":\"Stop\",\"cwd\":\"%s\",\"session_id\":\"%s\"}' \"$PWD\" "
      "\"$(basename $PWD)\" | \"$T\" hook");
  for (const auto& u : uscite) EXPECT_NE(u.find("\"decision\":\"block\""), std::string::npos) << u;
  EXPECT_EQ(Json::parse(leggi(dati() + "/promemoria.json")).size(), 16u);
}

TEST_F(Affidabilita, DuecentoHookInsieme) {
  auto p = progettoJson("progetto");
  p["prenotazioni"] = {{{"ramo", "altro"}, {"file", {"x.txt"}}, {"quando", 1}}};
  registro({{"aggiornato", adesso()}, {"progetti", {{progetto, p}}}});
  auto evento = Json{{"hook_event_name", "PreToolUse"},
                     {"cwd", progetto},
                     {"tool_name", "Edit"},
                     {"tool_input", {{"file_path", progetto + "/x.txt"}}}}
                    .dump();
  scrivi(radice / "evento.json", evento);
  auto u = sh("i=0; while [ $i -lt 200 ]; do \"$T\" hook < " + radice / "evento.json" + " > " + radice / "h" +
                  "$i.out & i=$((i+1)); done; wait",
              casa(), 250);  // two hundred processes at once take long on two cores under the sanitizers
  EXPECT_EQ(u.stato, 0);
  auto atteso = tesmo({"hook"}, casa(), evento).out;
  ASSERT_NE(atteso.find("deny"), std::string::npos);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(leggi(radice / ("h" + std::to_string(i) + ".out")), atteso) << i;
}

TEST_F(Affidabilita, ScrittoreUccisoILettoriVedonoSempreUnFileIntero) {
  auto percorso = radice / "stato/file.json";
  Json grande = Json::object();
  for (int i = 0; i < 2000; ++i) grande["chiave" + std::to_string(i)] = std::string(50, 'x');
  grande["n"] = -1;
  Dove::scriviJSON(percorso, grande);
  std::mt19937 caso(7);
  int letture = 0;
  for (int giro = 0; giro < 20; ++giro) {
    pid_t scrittore = ::fork();
    if (scrittore == 0) {
      for (int n = 0;; ++n) {
        grande["n"] = n;
        Dove::scriviJSON(percorso, grande);
      }
    }
    auto fine = std::chrono::steady_clock::now() + std::chrono::milliseconds(20 + caso() % 80);
    while (std::chrono::steady_clock::now() < fine) {
      auto testo = leggi(percorso);
      auto valore = Json::parse(testo, nullptr, false);
      ASSERT_FALSE(valore.is_discarded()) << "lettura " << letture;
      ASSERT_EQ(valore.size(), 2001u);
      ++letture;
    }
    ::kill(scrittore, SIGKILL);
    ::waitpid(scrittore, nullptr, 0);
  }
  EXPECT_GT(letture, 20);
  // The next write clears the temporary files that killed writers left behind.
  Dove::scriviJSON(percorso, grande);
  int temporanei = 0;
  for (const auto& voce : std::filesystem::directory_iterator(radice / "stato")) {
    temporanei += voce.path().filename().string().find(".tmp.") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(temporanei, 0);
}

}  // namespace
}  // namespace tesmo::prova
