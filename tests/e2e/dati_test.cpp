// The data directory belongs to its user alone: private whatever the umask, and refused when it is guessed,
// someone else's or open to others.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "scena.hpp"

namespace tesmo::prova {
namespace {

class Dati : public Scena {
 protected:
  void SetUp() override {
    progetto = progettoSorvegliato();
    wt = worktree(progetto, "lavoro", "wt");
    // Gives the worktree a tracked a.txt, the file the tests reserve and edit.
    commit(wt, "a.txt", "a\n", casa());
  }

  // Keeps the permission, setuid, setgid and sticky bits and drops the file type, so a directory
  // with st_mode 040700 gives 0700. A failed stat records a test failure and returns 0, because
  // info starts zeroed.
  unsigned modo(const std::string& percorso) const {
    struct stat info {};
    EXPECT_EQ(::stat(percorso.c_str(), &info), 0) << percorso;
    return info.st_mode & 07777;
  }

  // An edit the registry written now would refuse: a.txt reserved by another branch.
  Uscita modifica(const std::map<std::string, std::string>& extra = {}) const {
    auto evento = Json{{"hook_event_name", "PreToolUse"},
                       {"cwd", wt},
                       {"tool_name", "Edit"},
                       {"tool_input", {{"file_path", wt + "/a.txt"}}}};
    return tesmo({"hook"}, wt, evento.dump(), extra);
  }

  std::string progetto, wt;
};

TEST_F(Dati, PrivatiQualunqueSiaLUmask) {
  // The tools must create the directory themselves; otherwise the modes checked below could be the
  // fixture's. This also deletes the configuration, so accendi has to run before prenota.
  std::filesystem::remove_all(dati());
  // A umask of 000 masks nothing, so private modes can only come from the tools. The && chain
  // makes a failure at any stage show in the exit status.
  auto u =
      lancia({"/bin/sh", "-c", "umask 000 && \"$P\" accendi . && \"$T\" prenota a.txt && \"$O\" --una-volta"},
             "", wt, env({{"T", binario()}, {"P", TESMO_PANNELLO}, {"O", TESMO_OSSERVA}}));
  ASSERT_EQ(u.stato, 0) << u.out << u.err;
  EXPECT_EQ(modo(dati()), 0700u);
  for (const auto* file : {"config.json", "prenotazioni.json", "prenotazioni.json.lock", "registro.json",
                           "coda.json", "osserva.lock"})
    EXPECT_EQ(modo(dati() + "/" + file), 0600u) << file;
}

TEST_F(Dati, UnaCartellaDeiDatiInsicuraNonSiUsa) {
  // A registry that refuses the edit, so that silence below means the directory was refused.
  auto registro = progettoJson("progetto");
  registro["prenotazioni"] = Json::array({{{"ramo", "altro"}, {"file", {"a.txt"}}, {"quando", 0}}});
  registro["sessioni"] = Json::array({sessioneJson("s", "lavoro", wt)});
  // The local variable registro hides the fixture's method of the same name, hence this->. The
  // current time keeps the registry fresh enough for the hook to act on it.
  this->registro(
      Json{{"aggiornato", static_cast<double>(::time(nullptr))}, {"progetti", {{progetto, registro}}}});
  ASSERT_NE(modifica().out.find("è prenotato dal ramo altro"), std::string::npos);

  // Each case changes the environment through extra and the directory's mode through modo. A null
  // testo means the expected message contains dati() and is built in the loop.
  struct Caso {
    const char* nome;
    std::map<std::string, std::string> extra;
    unsigned modo;
    const char* testo;
  };
  const Caso kCasi[] = {
      {"TESMO_HOME vuota",
       {{"TESMO_HOME", ""}},
       0700,
       "Tesmo: TESMO_HOME deve essere un percorso assoluto (ora è \"\"): la cartella dei dati non si "
       "indovina.\n"},
      {"TESMO_HOME relativa",
       {{"TESMO_HOME", "dati"}},
       0700,
       "Tesmo: TESMO_HOME deve essere un percorso assoluto (ora è \"dati\"): la cartella dei dati non si "
       "indovina.\n"},
      {"scrivibile da altri", {}, 0777, nullptr},
  };
  // Each case sets the mode again, so none inherits it from the one before. Commands must explain
  // the refusal on standard output, the hook must stay silent, and the observer must fail with the
  // reason on standard error.
  for (const auto& c : kCasi) {
    ASSERT_EQ(::chmod(dati().c_str(), c.modo), 0);
    auto testo = c.testo ? std::string(c.testo)
                         : "Tesmo: nella cartella dei dati " + dati() +
                               " possono scrivere altri utenti: non la uso. Chiudila con: chmod 700 " +
                               dati() + "\n";
    for (const auto& comando :
         std::vector<std::vector<std::string>>{{"prenota", "a.txt"}, {"pronto", "x"}, {"fai", "true"}}) {
      auto u = tesmo(comando, wt, "", c.extra);
      EXPECT_EQ(u.stato, 1) << c.nome << " " << comando[0];
      EXPECT_EQ(u.out, testo) << c.nome << " " << comando[0];
    }
    auto silenzio = modifica(c.extra);
    EXPECT_EQ(silenzio.out, "") << c.nome;
    EXPECT_EQ(silenzio.err, "") << c.nome;
    auto osserva = lancia({TESMO_OSSERVA, "--una-volta"}, "", casa(), env(c.extra));
    EXPECT_EQ(osserva.stato, 1) << c.nome;
    // Compares only the reason, without the leading "Tesmo: " (7 bytes) and the final newline: for
    // a 20-byte message, substr(7, 12) takes bytes 7 to 18.
    EXPECT_NE(osserva.err.find(testo.substr(7, testo.size() - 8)), std::string::npos)
        << c.nome << osserva.err;
  }
  EXPECT_FALSE(esiste(wt + "/dati"));  // a relative TESMO_HOME wrote nothing into the worktree
}

TEST_F(Dati, DiUnAltroUtenteNonSiUsaNeSiBlocca) {
  if (::geteuid() != 0) GTEST_SKIP() << "serve root per dare file a un altro utente";
  constexpr uid_t kAltro = 54321;
  // Creates the lock file that is then handed to the other user.
  ASSERT_EQ(tesmo({"prenota", "a.txt"}, wt).stato, 0);
  // A lock companion of another user is never locked through: reported, not waited on as a holder.
  ASSERT_EQ(::chown((dati() + "/prenotazioni.json.lock").c_str(), kAltro, kAltro), 0);
  auto bloccato = tesmo({"libera"}, wt);
  EXPECT_EQ(bloccato.stato, 1);
  EXPECT_NE(bloccato.out.find("non posso usare " + dati() + "/prenotazioni.json.lock"), std::string::npos)
      << bloccato.out;
  // A holder planted by another user naming a live process (pid 1) does not block this user's command.
  auto elenco = radice / "elenco";
  // The command lists the semaphore directory while tesmo fai holds its turn, so the listing
  // reveals the name of the project's lock file.
  ASSERT_EQ(tesmo({"fai", "ls \"$TESMO_HOME/semaforo\" > '" + elenco + "'"}, wt).stato, 0);
  // Keeps the first name up to and including its extension: for "abc.json", find gives 3, and
  // adding 5 keeps 8 characters.
  auto nome = leggi(elenco).substr(0, leggi(elenco).find(".json") + 5);
  auto semaforo = dati() + "/semaforo/" + nome;
  scrivi(semaforo, R"({"cosa":"make deploy","pid":1,"quando":1,"ramo":"main"})");
  ASSERT_EQ(::chown(semaforo.c_str(), kAltro, kAltro), 0);
  // The limit of 10 turns a wait on the planted holder into a failed check on scaduto instead of a
  // hung test.
  auto fai = lancia({binario(), "fai", "true"}, "", wt, env(), 10);
  EXPECT_FALSE(fai.scaduto);
  EXPECT_EQ(fai.stato, 0) << fai.out;
  // A data directory of another user is not used at all.
  ASSERT_EQ(::chown(dati().c_str(), kAltro, kAltro), 0);
  auto u = tesmo({"prenota", "a.txt"}, wt);
  EXPECT_EQ(u.stato, 1);
  EXPECT_EQ(u.out, "Tesmo: la cartella dei dati " + dati() +
                       " è di un altro utente: non la uso. Usa una cartella tua (TESMO_HOME) o cambiane il "
                       "proprietario.\n");
  EXPECT_EQ(modifica().out, "");
}

TEST_F(Dati, UnBloccoCheNonSiApreNonEUnTitolare) {
  std::filesystem::create_directories(dati());
  // The link's target does not exist, so opening the lock through it with creation allowed would
  // make a file outside the data directory. The last check looks for that file.
  ASSERT_EQ(::symlink((radice / "altrove").c_str(), (dati() + "/prenotazioni.json.lock").c_str()), 0);
  auto u = tesmo({"prenota", "a.txt"}, wt);
  EXPECT_EQ(u.stato, 1);
  EXPECT_NE(u.out.find("non posso usare " + dati() + "/prenotazioni.json.lock"), std::string::npos) << u.out;
  // An unusable lock must not be reported as one held by another process, which would suggest that
  // waiting helps.
  EXPECT_EQ(u.out.find("bloccato da un altro processo"), std::string::npos) << u.out;
  EXPECT_FALSE(esiste(radice / "altrove"));
}

}  // namespace
}  // namespace tesmo::prova
