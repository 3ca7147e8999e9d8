#include "observer/osservatore.hpp"

#include <filesystem>
#include <functional>

#include "base/dove.hpp"
#include "base/git.hpp"
#include "base/texto.hpp"
#include "registry/registro.hpp"
#include "scena.hpp"

namespace tesmo::prova {
namespace {

class Osservatore : public Scena {
 protected:
  Uscita osserva(const std::vector<std::string>& argomenti) const {
    std::vector<std::string> argv{TESMO_OSSERVA, "--una-volta"};
    argv.insert(argv.end(), argomenti.begin(), argomenti.end());
    return lancia(argv, "", casa(), env());
  }
  std::optional<Registro> letto() const {
    return LetturaRegistro::decodifica(leggi(dati() + "/registro.json"));
  }
  // A guarded project with worktrees wt-uno and wt-due whose branches both changed comune.txt.
  std::string dueRamiInScontro() const {
    auto p = progettoSorvegliato();
    commit(p, "comune.txt", "base\n", casa());
    git(p, {"worktree", "add", "-q", "-b", "uno", radice / "wt-uno"}, casa());
    git(p, {"worktree", "add", "-q", "-b", "due", radice / "wt-due"}, casa());
    commit(radice / "wt-uno", "comune.txt", "uno\n", casa());
    commit(radice / "wt-due", "comune.txt", "due\n", casa());
    return p;
  }
};

TEST_F(Osservatore, RegistroDiUnProgettoConPiuWorktree) {
  auto p = dueRamiInScontro();
  scrivi(p + "/tesmo.toml", "riservati = [\"make\"]\nbudget = 3\n");
  scrivi(dati() + "/pronti.json", Json{{p, {{"uno", {{"nota", "fatto"}, {"quando", 1}}}}}}.dump());

  auto u = osserva({"--senza-coda"});
  EXPECT_EQ(u.stato, 0) << u.err;
  EXPECT_TRUE(esiste(dati() + "/registro.indice"));  // made with the registry, for the agents' events
  EXPECT_NE(u.out.find("Scontro in arrivo: progetto: due e uno si scontreranno su comune.txt"),
            std::string::npos)
      << u.out;
  auto r = letto();
  ASSERT_TRUE(r);
  const auto& e = r->progetti.at(p);
  EXPECT_TRUE(e.guardia);
  EXPECT_EQ(e.sessioni.size(), 2u);  // the main checkout on the trunk is a person's, not an agent's
  EXPECT_EQ(e.coda, std::vector<std::string>{"uno"});
  EXPECT_EQ(e.riservati, std::vector<std::string>{"make"});
  EXPECT_EQ(e.budget, 3);
  EXPECT_EQ(e.previsti, (std::vector<ScontroPrevisto>{{{"due", "uno"}, {"comune.txt"}}}));
  EXPECT_EQ(e.sovrapposizioni, (std::vector<Sovrapposizione>{{"comune.txt", {"due", "uno"}}}));
  EXPECT_FALSE(std::filesystem::exists(p + "/.git/hooks/pre-push"));  // guardiaGit is off
  // Notices already given are not repeated by the next run.
  auto ancora = osserva({"--senza-coda"});
  EXPECT_EQ(ancora.out.find("Scontro in arrivo"), std::string::npos);
  EXPECT_FALSE(esiste(dati() + "/coda.json"));
}

TEST_F(Osservatore, GliAvvisiArrivanoAncheSulDesktop) {
  // A private session bus, and a listener of the notification interface on it (no notification server
  // needed: the call itself is what is seen).
  auto bus =
      lancia({"/bin/sh", "-c", "dbus-daemon --session --fork --print-address=1 --print-pid=3 3>bus.pid"}, "",
             casa(), env());
  ASSERT_EQ(bus.stato, 0) << bus.err;
  auto indirizzo = rifila(bus.out);
  auto ascolto = radice / "notifiche.txt";
  ASSERT_EQ(lancia({"/bin/sh", "-c",
                    "dbus-monitor --address '" + indirizzo +
                        "' \"interface='org.freedesktop.Notifications'\" > '" + ascolto +
                        // it listens once it has given up its own name on the bus
                        "' 2>&1 & echo $! > monitor.pid; until grep -q member=NameLost '" + ascolto +
                        "' 2>/dev/null; do sleep 0.05; done"},
                   "", casa(), env())
                .stato,
            0);
  dueRamiInScontro();
  auto u = lancia({TESMO_OSSERVA, "--una-volta", "--senza-coda"}, "", casa(),
                  env({{"DBUS_SESSION_BUS_ADDRESS", indirizzo}}));
  EXPECT_EQ(u.stato, 0) << u.err;
  aspetta([&] { return leggi(ascolto).find("due e uno si scontreranno") != std::string::npos; }, 20);
  auto visto = leggi(ascolto);
  EXPECT_NE(visto.find("member=Notify"), std::string::npos) << visto;
  EXPECT_NE(visto.find("string \"Tesmo: Scontro in arrivo\""), std::string::npos) << visto;
  EXPECT_NE(visto.find("due e uno si scontreranno su comune.txt"), std::string::npos) << visto;
  // Without a bus nothing is tried and nothing complains.
  lancia({"/bin/sh", "-c", "kill $(cat monitor.pid) $(cat bus.pid)"}, "", casa(), env());
  auto senza = osserva({"--senza-coda"});
  EXPECT_EQ(senza.stato, 0);
  EXPECT_EQ(senza.err, "");
}

TEST_F(Osservatore, InputSbagliatiNonFermanoGliAltri) {
  auto p = radice / "buono";
  nuovoRepo(p, casa());
  // A project named on the command line that is no Git project stops the observer before it starts.
  auto u = osserva({radice / "niente", p});
  EXPECT_EQ(u.stato, 2);
  EXPECT_EQ(u.err.rfind("tesmo-osserva: " + (radice / "niente") + " non è un progetto Git.\n", 0), 0u)
      << u.err;
  EXPECT_FALSE(letto());
  // One that stops being a project while the observer runs does not stop the others.
  auto sparito = radice / "sparito";
  nuovoRepo(sparito, casa());
  scrivi(dati() + "/config.json",
         Json{{"progetti", {{p, {{"guardia", true}}}, {sparito, {{"guardia", true}}}}}}.dump());
  std::filesystem::remove_all(sparito);
  u = osserva({});
  EXPECT_EQ(u.stato, 0);
  auto r = letto();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->progetti.count(p), 1u);
  scrivi(dati() + "/config.json", "{rotto");
  auto rotto = osserva({});
  EXPECT_NE(rotto.err.find("config.json non si legge"), std::string::npos);
  EXPECT_EQ(rotto.stato, 0);
}

// A budget that is no finite number, in the rules file or in config.json, reads as 0: both projects are in
// the registry, and the other project's settings are read as written.
TEST_F(Osservatore, BudgetNonFinitoNonFermaGliAltri) {
  auto a = radice / "a";
  auto b = radice / "b";
  nuovoRepo(a, casa());
  nuovoRepo(b, casa());
  scrivi(a + "/tesmo.toml", "budget = inf\n");
  scrivi(dati() + "/config.json", R"({"progetti":{")" + a + R"(":{"guardia":true,"budget":7},")" + b +
                                      R"(":{"guardia":true,"budget":1e999,"riservati":["make"]}}})");
  auto u = osserva({});
  EXPECT_EQ(u.stato, 0) << u.err;
  EXPECT_EQ(u.err, "");
  auto r = letto();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->progetti.count(a), 1u);
  ASSERT_EQ(r->progetti.count(b), 1u);
  EXPECT_EQ(r->progetti.at(a).budget, 7);  // the rules file's "inf" is no number: config.json's stays
  EXPECT_EQ(r->progetti.at(b).budget, 0);
  EXPECT_EQ(r->progetti.at(b).riservati, std::vector<std::string>{"make"});
  scrivi(a + "/tesmo.toml", "budget = nan\n");
  scrivi(dati() + "/config.json",
         R"({"progetti":{")" + a + R"(":{"guardia":true},")" + b + R"(":{"guardia":true}}})");
  osserva({});
  r = letto();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->progetti.size(), 2u);
  EXPECT_EQ(r->progetti.at(a).budget, 0);
}

TEST_F(Osservatore, GuardiaViaGitAccesaESpenta) {
  auto p = radice / "progetto";
  nuovoRepo(p, casa());
  scrivi(dati() + "/config.json",
         Json{{"progetti", {{p, {{"guardia", true}, {"guardiaGit", true}}}}}}.dump());
  EXPECT_NE(osserva({}).out.find("Guardia via git accesa."), std::string::npos);
  EXPECT_NE(leggi(p + "/.git/hooks/pre-push")
                .find(std::filesystem::path(TESMO_OSSERVA).parent_path().string() + "/tesmo"),
            std::string::npos);
  scrivi(dati() + "/config.json", Json{{"progetti", {{p, {{"guardia", true}}}}}}.dump());
  osserva({});
  EXPECT_FALSE(std::filesystem::exists(p + "/.git/hooks/pre-push"));
}

TEST_F(Osservatore, UnoSoloAllaVoltaConLOraSuOgniRiga) {
  auto p = progettoSorvegliato();
  auto e = env();
  auto due = lancia({"/bin/sh", "-c",
                     // The first holds the data directory once it has written the registry.
                     std::string("'") + TESMO_OSSERVA +
                         "' & while [ ! -e \"$TESMO_HOME/registro.json\" ]; do sleep 0.05; done; '" +
                         TESMO_OSSERVA + "' --una-volta; echo \"stato $?\"; kill $!"},
                    "", casa(), e);
  EXPECT_NE(due.out.find("stato 1"), std::string::npos) << due.out;
  EXPECT_NE(due.err.find("tesmo-osserva: un altro osservatore (processo "), std::string::npos) << due.err;
  EXPECT_NE(due.err.find(") sta già lavorando su " + dati() + "."), std::string::npos) << due.err;
  // Once the first has gone, the next one works; every line it prints starts with the date and time.
  auto u = osserva({});
  EXPECT_EQ(u.stato, 0) << u.err;
  ASSERT_FALSE(u.out.empty());
  for (const auto& riga : dividi(u.out, '\n')) {
    EXPECT_TRUE(riga.size() > 20 && riga[4] == '-' && riga[7] == '-' && riga[10] == ' ' && riga[13] == ':' &&
                riga[19] == ' ')
        << riga;
  }
  auto aiuto = lancia({TESMO_OSSERVA, "--help"}, "", casa(), e);
  EXPECT_EQ(aiuto.stato, 0);
  EXPECT_EQ(aiuto.out.rfind("Uso: tesmo-osserva ", 0), 0u);
  EXPECT_EQ(aiuto.err, "");
  auto versione = lancia({TESMO_OSSERVA, "--version"}, "", casa(), e);
  EXPECT_EQ(versione.out, std::string("tesmo-osserva ") + TESMO_VERSIONE + "\n");
  EXPECT_EQ(lancia({TESMO_OSSERVA, "--sconosciuta"}, "", casa(), e).stato, 2);
}

TEST_F(Osservatore, DimostrazioneDelLeggimi) {
  auto u = lancia({"/bin/bash", std::string(TESMO_SORGENTI) + "/scripts/dimostrazione.sh",
                   std::filesystem::path(binario()).parent_path().string()},
                  "", casa(), env(), 120);
  EXPECT_EQ(u.stato, 0) << u.out << u.err;
  EXPECT_NE(u.out.find("Dimostrazione riuscita"), std::string::npos);
}

TEST_F(Osservatore, LaMemoriaDaLoStessoRegistroDiUnGiroDaCapo) {
  auto p = dueRamiInScontro();
  auto prima = Dove::base();
  Dove::base() = dati();
  Git::Memoria memoria;
  auto ora = adesso();
  auto uno = radice / "wt-uno", due = radice / "wt-due";
  // Every kind of change a worktree sees between two passes; passes with none in between reuse answers.
  const std::vector<std::function<void()>> cambi = {
      [] {},
      [&] { commit(due, "comune.txt", "uno\n", casa()); },  // a branch moves: no more clash
      [&] { scrivi(uno + "/nuovo.txt", "x\n"); },           // an untracked file
      [] {},
      [&] { scrivi(uno + "/comune.txt", "cambiato\n"); },  // a tracked file changes
      [&] {
        git(uno, {"add", "comune.txt"}, casa());
      },  // staged
      [&] { std::filesystem::create_directories(uno + "/a/b"); },
      [&] { scrivi(uno + "/a/b/fondo.txt", "y\n"); },  // in a folder made after the watch began
      [&] {
        git(uno, {"commit", "-q", "-m", "c"}, casa());
      },
      [&] { std::filesystem::remove(uno + "/nuovo.txt"); },
      [&] {
        git(uno, {"checkout", "-q", "--detach"}, casa());
      },
      [&] { std::filesystem::rename(uno + "/a", uno + "/z"); },
      [&] { scrivi(uno + "/.gitignore", "z/\n"); },
      [] {},
  };
  std::vector<std::size_t> risparmiate;
  for (std::size_t giro = 0; giro < cambi.size(); ++giro) {
    cambi[giro]();
    auto risparmiatePrima = memoria.risparmiate();
    auto conMemoria = tesmo::Osservatore::osserva(p, ora, std::nullopt, &memoria);
    auto daCapo = tesmo::Osservatore::osserva(p, ora);
    ASSERT_TRUE(conMemoria.entrata && daCapo.entrata);
    EXPECT_EQ(*conMemoria.entrata, *daCapo.entrata) << giro;
    risparmiate.push_back(memoria.risparmiate() - risparmiatePrima);
  }
  // After a pass with nothing changed, status, log and rev-parse of both worktrees are not asked again.
  EXPECT_GE(risparmiate[3], risparmiate[0] + 6) << risparmiate[0] << " " << risparmiate[3];
  Dove::base() = prima;
  EXPECT_GT(memoria.risparmiate(), 0u);
}

}  // namespace
}  // namespace tesmo::prova
