// `tesmo-pannello guarda` on a real terminal: tmux, its screen read back with capture-pane.
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/json.hpp"
#include "scena.hpp"

namespace tesmo::prova {
namespace {

using Orologio = std::chrono::steady_clock;

class Guarda : public Scena {
 protected:
  void SetUp() override {
    presa = radice / "tmux.sock";
    progetto = radice / "app";
    scriviRegistro({"ramo-0", "ramo-1"});
  }
  void TearDown() override { tmux({"kill-server"}); }

  Uscita tmux(const std::vector<std::string>& argomenti) const {
    std::vector<std::string> argv{"/usr/bin/tmux", "-S", presa};
    argv.insert(argv.end(), argomenti.begin(), argomenti.end());
    return lancia(argv, "", casa(), env());
  }

  void avvia(const std::string& nome, int colonne, int righe) const {
    auto comando = "env TESMO_HOME='" + dati() + "' HOME='" + casa() + "' '" + TESMO_PANNELLO + "' guarda";
    auto u = tmux({"new-session", "-d", "-s", nome, "-x", std::to_string(colonne), "-y",
                   std::to_string(righe), comando});
    ASSERT_EQ(u.stato, 0) << u.err;
  }

  std::string schermo(const std::string& nome) const { return tmux({"capture-pane", "-p", "-t", nome}).out; }

  // Waits until the screen shows `testo`, at most `limite` seconds; whether it did.
  bool mostra(const std::string& nome, const std::string& testo, double limite) const {
    auto fine = Orologio::now() + std::chrono::duration<double>(limite);
    do {
      if (schermo(nome).find(testo) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Orologio::now() < fine);
    return false;
  }

  // The registry put in place as the observer puts it: written aside, then renamed over the old one.
  void scriviRegistro(const std::vector<std::string>& rami) const {
    auto p = progettoJson("app");
    p["budget"] = 5;
    p["spesaOggi"] = 1.25;
    for (const auto& r : rami) {
      auto s = sessioneJson("s-" + r, r, radice / r, "lavora", {"a.txt", "b.txt"}, {"c.txt"});
      s["spesa"] = 0.5;
      p["sessioni"].push_back(s);
    }
    std::filesystem::create_directories(dati());
    std::filesystem::permissions(dati(), std::filesystem::perms::owner_all);
    auto nuovo = dati() + "/registro.nuovo";
    scrivi(nuovo, Json{{"aggiornato", adesso()}, {"progetti", {{progetto, p}}}}.dump());
    std::filesystem::rename(nuovo, dati() + "/registro.json");
  }

  static double adesso() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }

  std::string presa, progetto;
};

TEST_F(Guarda, MostraUnCambioDelRegistroEntroUnSecondo) {
  avvia("g", 100, 40);
  ASSERT_TRUE(mostra("g", "ramo-1", 10)) << schermo("g");
  EXPECT_NE(schermo("g").find("spesa oggi $1.25 / $5.00"), std::string::npos) << schermo("g");
  auto prima = Orologio::now();
  scriviRegistro({"ramo-0", "ramo-1", "ramo-nuovo"});
  EXPECT_TRUE(mostra("g", "ramo-nuovo", 1.0)) << schermo("g");
  auto dopo = std::chrono::duration<double>(Orologio::now() - prima).count();
  EXPECT_LT(dopo, 1.0);
  tmux({"send-keys", "-t", "g", "q"});
}

TEST_F(Guarda, DettagliDiUnAgenteEPorta) {
  avvia("g", 100, 40);
  ASSERT_TRUE(mostra("g", "ramo-1", 10)) << schermo("g");
  tmux({"send-keys", "-t", "g", "Down", "Enter"});
  ASSERT_TRUE(mostra("g", "File cambiati (2):", 5)) << schermo("g");
  EXPECT_NE(schermo("g").find("── ramo-1 in app"), std::string::npos) << schermo("g");
  EXPECT_NE(schermo("g").find("Non salvati (1):"), std::string::npos);
  tmux({"send-keys", "-t", "g", "Escape"});
  ASSERT_TRUE(mostra("g", "ramo-0", 5)) << schermo("g");
  // porta asks first; "n" leaves everything as it was.
  tmux({"send-keys", "-t", "g", "p"});
  ASSERT_TRUE(mostra("g", "Porto la raccolta di " + progetto + " nel tronco? (s/n)", 5)) << schermo("g");
  tmux({"send-keys", "-t", "g", "n"});
  ASSERT_TRUE(mostra("g", "q esci", 5)) << schermo("g");
  tmux({"send-keys", "-t", "g", "q"});
}

TEST_F(Guarda, TerminalePiccoloENessunTerminale) {
  avvia("g", 50, 10);
  ASSERT_TRUE(mostra("g", "terminale piccolo", 10)) << schermo("g");
  EXPECT_NE(schermo("g").find("ramo-0 · qui · al lavoro"), std::string::npos) << schermo("g");
  tmux({"send-keys", "-t", "g", "q"});
  // Not a terminal: the listing once, and done.
  auto u = lancia({TESMO_PANNELLO, "guarda"}, "", casa(), env());
  EXPECT_EQ(u.stato, 0) << u.err;
  EXPECT_NE(u.out.find("app (" + progetto + "): spesa oggi $1.25 / $5.00"), std::string::npos) << u.out;
  EXPECT_NE(u.out.find("  ramo-1 · qui · al lavoro · 3 file · 0 prenotati · $0.50"), std::string::npos)
      << u.out;
}

}  // namespace
}  // namespace tesmo::prova
