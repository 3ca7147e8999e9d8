#include "observer/osservatore.hpp"

#include <sys/stat.h>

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

// A worktree whose ".git" an agent pointed at a git folder of its own (with a file monitor planted there) is
// no agent's session: the observer says so once and runs no git in it.
TEST_F(Osservatore, UnWorktreeConUnGitEstraneoNonESessione) {
  auto p = dueRamiInScontro();
  auto nascosto = radice / "nascosto";
  git(casa(), {"init", "-q", nascosto}, casa());
  auto segno = dati() + "/monitor-eseguito";
  scrivi(radice / "monitor.sh", "#!/bin/sh\ntouch '" + segno + "'\nexit 1\n");
  ::chmod((radice / "monitor.sh").c_str(), 0755);
  git(nascosto, {"config", "core.fsmonitor", radice / "monitor.sh"}, casa());
  auto vecchio = leggi(radice / "wt-due/.git");
  scrivi(radice / "wt-due/.git", "gitdir: " + nascosto + "/.git\n");
  lancia({"/usr/bin/git", "status", "--porcelain"}, "", radice / "wt-due", env());
  ASSERT_TRUE(esiste(segno));  // plain git there runs it
  ::unlink(segno.c_str());
  auto u = osserva({"--senza-coda"});
  EXPECT_EQ(u.stato, 0) << u.err;
  auto r = letto();
  ASSERT_TRUE(r);
  const auto& e = r->progetti.at(p);
  ASSERT_EQ(e.sessioni.size(), 1u);
  EXPECT_EQ(e.sessioni[0].ramo, "uno");
  EXPECT_EQ(e.cartelle, std::vector<std::string>{radice / "wt-due"});  // edits there are still judged
  auto detto = "tesmo-osserva: " + radice / "wt-due" + ": il suo .git punta a ";
  EXPECT_NE(u.err.find(detto), std::string::npos) << u.err;
  EXPECT_EQ(u.err.find(detto), u.err.rfind(detto)) << u.err;  // once
  EXPECT_FALSE(esiste(segno));
  // A bare repository's worktrees are its own.
  auto spoglio = radice / "spoglio.git";
  git(casa(), {"clone", "-q", "--bare", p, spoglio}, casa());
  git(spoglio, {"worktree", "add", "-q", "-b", "tre", radice / "wt-tre"}, casa());
  auto prima = Dove::base();
  Dove::base() = dati();
  auto visto = tesmo::Osservatore::osserva(spoglio, adesso());
  Dove::base() = prima;
  ASSERT_TRUE(visto.entrata) << visto.errore;
  EXPECT_EQ(visto.entrata->sessioni.size(), 1u);
  EXPECT_TRUE(visto.estranei.empty());
  // Put back, it is a session again; not while its folder in the project names another common folder.
  scrivi(radice / "wt-due/.git", vecchio);
  auto commondir = p + "/.git/worktrees/wt-due/commondir";
  auto suoComune = leggi(commondir);
  scrivi(commondir, nascosto + "/.git\n");
  osserva({"--senza-coda"});
  EXPECT_EQ(letto()->progetti.at(p).sessioni.size(), 1u);
  scrivi(commondir, suoComune);
  osserva({"--senza-coda"});
  EXPECT_EQ(letto()->progetti.at(p).sessioni.size(), 2u);

  const std::string comune = "/r/.git";
  struct Caso {
    const char* cartella;
    bool delProgetto;
  };
  const Caso kCasi[] = {{"/r/.git", true},
                        {"/r/.git/worktrees/w", true},
                        {"/r/.git/worktrees", false},
                        {"/r/.git/worktrees/", false},
                        {"/r/.git/worktrees/w/x", false},
                        {"/altro/.git", false},
                        {"/r/.gitx/worktrees/w", false},
                        {"", false}};
  for (const auto& c : kCasi)
    EXPECT_EQ(tesmo::Osservatore::gitDelProgetto(c.cartella, comune), c.delProgetto) << c.cartella;
}

// The trunk recorded when the guard is turned on holds: a "main" an agent makes in a project whose trunk is
// master does not become the trunk, and making, moving or deleting master is refused.
TEST_F(Osservatore, IlTroncoRegistratoNonLoSpostaUnAgente) {
  auto p = radice / "progetto";
  nuovoRepo(p, casa());
  git(p, {"branch", "-m", "main", "master"}, casa());
  git(p, {"worktree", "add", "-q", "-b", "uno", radice / "wt-uno"}, casa());
  commit(radice / "wt-uno", "u.txt", "u\n", casa());
  auto acceso = lancia({TESMO_PANNELLO, "accendi", "--senza-guardia-git"}, "", p, env());
  ASSERT_EQ(acceso.stato, 0) << acceso.err;
  EXPECT_NE(acceso.out.find("Tronco: master\n"), std::string::npos) << acceso.out;
  auto sbagliato = lancia({TESMO_PANNELLO, "accendi", "--tronco", "manca"}, "", p, env());
  EXPECT_EQ(sbagliato.stato, 1);
  EXPECT_EQ(sbagliato.err,
            "tesmo-pannello: il ramo manca non c'è in " + p + ": il tronco dev'essere un suo ramo.\n");
  // Switched on again, it keeps the trunk it recorded.
  git(p, {"branch", "main", "master"}, casa());
  EXPECT_NE(
      lancia({TESMO_PANNELLO, "accendi", "--senza-guardia-git"}, "", p, env()).out.find("Tronco: master\n"),
      std::string::npos);
  git(p, {"branch", "-D", "main"}, casa());
  git(p, {"branch", "main", "uno"}, casa());  // as if it had slipped through
  osserva({"--senza-coda"});
  auto r = letto();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->progetti.at(p).tronco, "master");
  EXPECT_EQ(r->progetti.at(p).sessioni.size(), 1u);  // wt-uno; the main checkout is on the trunk
  EXPECT_EQ(r->progetti.at(p).sessioni[0].file, std::vector<std::string>{"u.txt"});
  auto bash = [&](const std::string& comando) {
    Json evento{{"hook_event_name", "PreToolUse"},
                {"cwd", radice / "wt-uno"},
                {"tool_name", "Bash"},
                {"tool_input", {{"command", comando}}},
                {"session_id", "s"}};
    return tesmo({"hook"}, radice / "wt-uno", evento.dump()).out;
  };
  for (const auto* comando :
       {"git branch -f master uno", "git branch -D master", "git update-ref refs/heads/master HEAD"}) {
    auto risposta = bash(comando);
    EXPECT_NE(risposta.find(
                  "Tesmo: niente master. Il tronco e i rami protetti li crea, li muove e li cancella chi usa "
                  "Tesmo, da Tesmo."),
              std::string::npos)
        << comando << ": " << risposta;
  }
  EXPECT_EQ(bash("git branch altro master"), "");
  // Nor are git's own files written by hand, wherever the edit is made from.
  Json scrittura{{"hook_event_name", "PreToolUse"},
                 {"cwd", radice / "wt-uno"},
                 {"tool_name", "Write"},
                 {"tool_input", {{"file_path", p + "/.git/config"}, {"content", "[core]\nfsmonitor = x\n"}}},
                 {"session_id", "s"}};
  EXPECT_NE(tesmo({"hook"}, radice / "wt-uno", scrittura.dump()).out.find("è un file di git"),
            std::string::npos);
  // Without a recorded trunk both names it could be guessed from are kept from agents.
  scrivi(dati() + "/config.json", Json{{"progetti", {{p, {{"guardia", true}}}}}}.dump());
  osserva({"--senza-coda"});
  EXPECT_EQ(letto()->progetti.at(p).protetti, (std::vector<std::string>{"main", "master"}));
  EXPECT_NE(bash("git branch -f main uno").find("Tesmo: niente main."), std::string::npos);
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
  // After a pass with nothing changed, status, log and rev-parse of both worktrees are not asked again
  // (without notifications every tree counts as changed: only what lasts regardless is spared).
  if (!prova::kPortabile) {
    EXPECT_GE(risparmiate[3], risparmiate[0] + 6) << risparmiate[0] << " " << risparmiate[3];
  }
  Dove::base() = prima;
  EXPECT_GT(memoria.risparmiate(), 0u);
}

}  // namespace
}  // namespace tesmo::prova
