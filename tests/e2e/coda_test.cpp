#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "base/texto.hpp"
#include "registry/registro.hpp"
#include "scena.hpp"

namespace tesmo::prova {
namespace {

// A shell command that prints the process group of the shell running it.
const std::string kGruppo = "cut -d' ' -f5 /proc/$$/stat";

// Three agents on one project, the observer merging their ready branches into tesmo/raccolta.
class Coda : public Scena {
 protected:
  // The two files are committed before the worktrees are made, so the three branches start from
  // the same a.txt and b.txt. Two branches that rewrite a.txt therefore clash, while one on a.txt
  // and one on b.txt merge cleanly.
  void SetUp() override {
    p = progettoSorvegliato();
    commit(p, "a.txt", "a\n", casa());
    commit(p, "b.txt", "b\n", casa());
    for (const auto* ramo : {"uno", "due", "tre"})
      alberi[ramo] = worktree(p, ramo, std::string("wt-") + ramo);
  }

  // The settings are keyed by the project's path, the same key that the registry, the ready list
  // and the reservations use.
  void impostazioni(const Json& progetto) const {
    scrivi(dati() + "/config.json", Json{{"progetti", {{p, progetto}}}}.dump());
  }

  // Runs a single pass and returns its output. Because a call is one pass, a test can show that a
  // message is said once by comparing two calls in a row.
  Uscita osserva(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> argv{TESMO_OSSERVA, "--una-volta"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return lancia(argv, "", casa(), env());
  }

  // Whether the branch's session is to fix: a failed verification is repeated once before that.
  static bool daSistemare(const ProgettoRegistro& e, const std::string& ramo) {
    // False also when the branch has no session yet, so it can be polled from `finche`, where
    // `sessione` would record a test failure.
    return std::any_of(e.sessioni.begin(), e.sessioni.end(), [&](const Sessione& s) {
      return s.ramo == ramo && s.stato == StatoSessione::daSistemare;
    });
  }

  // Reads the registry from disk at each call and returns a copy, so an entry kept in a variable
  // does not follow later passes. An undecodable registry fails the test and gives an empty entry;
  // a registry without this project makes `at` throw.
  ProgettoRegistro entrata() const {
    auto r = LetturaRegistro::decodifica(leggi(dati() + "/registro.json"));
    EXPECT_TRUE(r);
    return r ? r->progetti.at(p) : ProgettoRegistro{};
  }

  // The reference points into `e`, which must outlive it: a temporary from `entrata()` is good
  // only within the same expression. A missing branch fails the test but does not stop it, and the
  // first session stands in.
  const Sessione& sessione(const ProgettoRegistro& e, const std::string& ramo) const {
    for (const auto& s : e.sessioni) {
      if (s.ramo == ramo) return s;
    }
    ADD_FAILURE() << "nessuna sessione per " << ramo;
    return e.sessioni.front();
  }

  // Declares the commit the branch is on at this moment; later commits need another call. The note
  // ends up as the body of the merge commit. A failed ASSERT here leaves only this helper, so the
  // calling test goes on.
  void pronto(const std::string& ramo, const std::string& nota) const {
    auto u = tesmo({"pronto", nota}, alberi.at(ramo));
    ASSERT_EQ(u.stato, 0) << u.out;
  }

  // The branches merged into the collection, oldest first, read from its merge commits.
  std::vector<std::string> unioni() const {
    // `^main` drops what the trunk already has, and `--first-parent` stays on the collection's own
    // line, so the commits made inside the merged branches are not listed.
    auto log =
        git(p, {"log", "--first-parent", "--reverse", "--format=%s", "tesmo/raccolta", "^main"}, casa());
    std::vector<std::string> rami;
    const std::string prima = "Tesmo: unisce ", dopo = " nella raccolta";
    for (const auto& riga : dividi(log, '\n')) {
      // Keeps what lies between the fixed prefix and suffix. For "Tesmo: unisce due nella
      // raccolta", 32 characters long, the prefix takes 14 and the suffix 15, leaving 3 from
      // position 14: "due". This relies on the listed subjects having that form.
      rami.push_back(riga.substr(prima.size(), riga.size() - prima.size() - dopo.size()));
    }
    return rami;
  }

  // What an agent's worktree looks like to git: HEAD, index and files.
  std::string aspetto(const std::string& ramo) const {
    // `ls-files -s` adds the mode and blob id of the index entries, so a change to the index shows
    // even when HEAD is the same. Two equal strings mean the queue left the agent's checkout
    // alone.
    const auto& w = alberi.at(ramo);
    return git(w, {"rev-parse", "HEAD"}, casa()) + git(w, {"status", "--porcelain"}, casa()) +
           git(w, {"ls-files", "-s"}, casa());
  }

  // Runs the observer until `fatto` holds of the registry, at most `secondi`.
  bool finche(const std::function<bool(const ProgettoRegistro&)>& fatto, double secondi = 20,
              const std::vector<std::string>& extra = {}) const {
    return aspetta(
        [&] {
          osserva(extra);
          return fatto(entrata());
        },
        secondi);
  }

  // The process groups written to `file`, a line each (by kGruppo): are they all gone by now?
  static bool gruppiFiniti(const std::string& file) {
    return aspetta(
        [&] {
          auto righe = dividi(leggi(file), '\n');
          return !righe.empty() && std::all_of(righe.begin(), righe.end(), [](const std::string& r) {
            return gruppoFinito(static_cast<pid_t>(std::stoi(r)));
          });
        },
        20);
  }

  std::string p;
  // Branch name to worktree path. The const helpers use `at`, which throws on an unknown branch,
  // whereas `operator[]` in a test would add an empty path for a mistyped name.
  std::map<std::string, std::string> alberi;
};

// uno and tre rewrite the same line of a.txt and due touches only b.txt. Taken in order of
// declaration, uno and due merge, and tre is refused with uno named as the other side.
TEST_F(Coda, UnisceInOrdineRifiutaLoScontroEPoiLoUnisceSistemato) {
  commit(alberi["uno"], "a.txt", "a di uno\n", casa());
  commit(alberi["due"], "b.txt", "b di due\n", casa());
  commit(alberi["tre"], "a.txt", "a di tre\n", casa());
  pronto("uno", "prima nota");
  pronto("due", "seconda nota");
  pronto("tre", "terza nota");
  std::map<std::string, std::string> prima;
  // Taken after the declarations, so that the comparison further down covers the observer's pass
  // alone.
  for (const auto& [ramo, w] : alberi) prima[ramo] = aspetto(ramo);

  auto u = osserva();
  EXPECT_EQ(u.stato, 0) << u.err;
  EXPECT_NE(u.out.find("progetto: uno è unito nella raccolta."), std::string::npos) << u.out;
  EXPECT_NE(u.out.find("progetto: tre non si unisce: si scontra con uno su a.txt."), std::string::npos)
      << u.out;
  EXPECT_NE(u.out.find("Un ramo è da sistemare: progetto: tre non si unisce, si scontra con uno"),
            std::string::npos);
  EXPECT_NE(u.out.find("La raccolta è pronta: progetto: la raccolta ha 2 rami pronti per il tronco"),
            std::string::npos);
  EXPECT_EQ(unioni(), (std::vector<std::string>{"uno", "due"}));
  // The message is the subject, a blank line and the note. Its own final newline is printed by
  // `%B` and `git log` adds another after the entry, hence the two at the end.
  EXPECT_EQ(git(p, {"log", "-1", "--format=%B", "tesmo/raccolta"}, casa()),
            "Tesmo: unisce due nella raccolta\n\nseconda nota\n\n");
  auto e = entrata();
  // The registry and git must tell the same story: this list is compared with the same names as
  // the merge commits above.
  EXPECT_EQ(e.raccolta, (std::vector<std::string>{"uno", "due"}));
  EXPECT_TRUE(e.coda.empty());
  EXPECT_EQ(sessione(e, "uno").stato, StatoSessione::unito);
  EXPECT_EQ(sessione(e, "tre").stato, StatoSessione::daSistemare);
  EXPECT_EQ(sessione(e, "tre").scontro, (Scontro{"uno", {"a.txt"}}));
  ASSERT_EQ(e.cicatrici.size(), 1u);
  EXPECT_EQ(e.cicatrici[0].file, "a.txt");
  EXPECT_EQ(e.cicatrici[0].volte, 1);
  EXPECT_EQ(e.cicatrici[0].rami, (std::vector<std::string>{"tre", "uno"}));
  EXPECT_EQ(e.sessioni.size(), 3u);  // the main checkout and the queue's tree are no sessions
  for (const auto& [ramo, w] : alberi) EXPECT_EQ(aspetto(ramo), prima[ramo]) << ramo;

  // The agent of tre is told on its next edit, once.
  auto evento = Json{
      {"hook_event_name", "PreToolUse"},
      {"cwd", alberi["tre"]},
      {"tool_name", "Edit"},
      {"tool_input", {{"file_path", alberi["tre"] + "/b.txt"}}},
      {"session_id",
       "s-tre"}}.dump();
  // The edit is on b.txt, not on the clashing a.txt: the warning depends on the state of the
  // branch, not on the file being touched.
  auto avviso = tesmo({"hook"}, alberi["tre"], evento);
  EXPECT_NE(avviso.out.find(
                "Tesmo: il tuo ramo tre non si unisce. Si scontra con uno su: a.txt. Aggiornati con git "
                "merge tesmo/raccolta"),
            std::string::npos)
      << avviso.out;
  // Nothing changes while the branch stays as it is: the clash is not tried again, nor counted again.
  osserva();
  EXPECT_EQ(entrata().cicatrici[0].volte, 1);

  // The agent brings its branch up to date, resolves, declares again: merged.
  lancia({"/usr/bin/git", "merge", "-q", "tesmo/raccolta"}, "", alberi["tre"], env());
  // The merge just above stops on the conflict in a.txt. Writing the file and committing with `-a`
  // concludes it, so tre now descends from the collection and the next pass can merge it without a
  // clash.
  scrivi(alberi["tre"] + "/a.txt", "a di uno e di tre\n");
  git(alberi["tre"], {"commit", "-q", "-am", "risolto"}, casa());
  pronto("tre", "sistemato");
  auto dopo = osserva();
  EXPECT_NE(dopo.out.find("progetto: tre è unito nella raccolta."), std::string::npos) << dopo.out;
  EXPECT_EQ(unioni(), (std::vector<std::string>{"uno", "due", "tre"}));
  EXPECT_EQ(entrata().raccolta, (std::vector<std::string>{"uno", "due", "tre"}));
  EXPECT_EQ(leggi(p + "/a.txt"), "a\n");  // the trunk's checkout is untouched
}

// The collection is built on top of main, so a person can fast-forward main to it. Afterwards both
// declared commits are in main, which is how the branches count as arrived.
TEST_F(Coda, IlTroncoPrendeLaRaccoltaEIRamiArrivati) {
  commit(alberi["uno"], "a.txt", "a di uno\n", casa());
  commit(alberi["due"], "b.txt", "b di due\n", casa());
  pronto("uno", "");
  pronto("due", "");
  // The reservation gives the arrival something to release; without it the later check on
  // prenotazioni.json would prove nothing.
  ASSERT_EQ(tesmo({"prenota", "a.txt"}, alberi["uno"]).stato, 0);
  osserva();
  ASSERT_EQ(entrata().raccolta, (std::vector<std::string>{"uno", "due"}));

  git(p, {"merge", "-q", "--ff-only", "tesmo/raccolta"}, casa());
  auto u = osserva();
  EXPECT_NE(u.out.find("progetto: uno è arrivato nel tronco: tolto dalla coda, file liberati."),
            std::string::npos)
      << u.out;
  auto pronti = Json::parse(leggi(dati() + "/pronti.json"));
  EXPECT_TRUE(pronti[p].empty()) << pronti.dump();
  auto prenotazioni = Json::parse(leggi(dati() + "/prenotazioni.json"));
  EXPECT_FALSE(prenotazioni[p].contains("uno")) << prenotazioni.dump();
  auto e = entrata();
  EXPECT_TRUE(e.raccolta.empty());
  EXPECT_TRUE(e.coda.empty());
  // With no branch left to merge, the collection rests on the trunk's own tip.
  EXPECT_EQ(git(p, {"rev-parse", "tesmo/raccolta"}, casa()), git(p, {"rev-parse", "main"}, casa()));
}

// Two reasons to rebuild the collection: main gains a commit it does not contain, and a merged
// branch is withdrawn. In both cases the remaining declarations are merged again without the
// agents doing anything.
TEST_F(Coda, IlTroncoAndatoAltroveRicostruisceLaRaccolta) {
  commit(alberi["uno"], "a.txt", "a di uno\n", casa());
  commit(alberi["due"], "b.txt", "b di due\n", casa());
  pronto("uno", "");
  pronto("due", "");
  osserva();
  ASSERT_EQ(unioni(), (std::vector<std::string>{"uno", "due"}));
  // A person commits on the trunk: the collection no longer sits on it.
  commit(p, "c.txt", "c\n", casa());
  auto u = osserva();
  EXPECT_NE(u.out.find("la raccolta riparte da lì"), std::string::npos) << u.out;
  EXPECT_EQ(unioni(), (std::vector<std::string>{"uno", "due"}));
  // When the merge base of two commits is one of them, that one is an ancestor of the other. So
  // this says the rebuilt collection contains the new trunk commit.
  EXPECT_EQ(git(p, {"merge-base", "main", "tesmo/raccolta"}, casa()), git(p, {"rev-parse", "main"}, casa()));
  // A branch withdrawn from the queue leaves the collection too.
  ASSERT_EQ(tesmo({"annulla"}, alberi["uno"]).stato, 0);
  // Withdrawing changes only the declaration; the collection still holds uno until this pass
  // rebuilds it with due alone.
  osserva();
  EXPECT_EQ(unioni(), (std::vector<std::string>{"due"}));
  EXPECT_EQ(entrata().raccolta, (std::vector<std::string>{"due"}));
}

// Follows one failing command through its repetition, the refused merge, the messages to the agent
// and a second declaration that fails in the same way.
TEST_F(Coda, VerificaFallitaMetteIlRamoDaSistemare) {
  impostazioni({{"guardia", true}, {"verifica", "echo prova rotta; exit 3"}});
  commit(alberi["uno"], "a.txt", "a di uno\n", casa());
  pronto("uno", "");
  auto u = osserva();
  EXPECT_NE(u.out.find("progetto: verifico uno nella raccolta: echo prova rotta; exit 3"), std::string::npos)
      << u.out;
  // The first failure is not final, so this waits through two runs of the command before the
  // branch is marked.
  ASSERT_TRUE(finche([](const ProgettoRegistro& e) { return daSistemare(e, "uno"); }));
  auto e = entrata();
  EXPECT_EQ(e.verifica->comando, "echo prova rotta; exit 3");
  // The last result comes first and the earlier one follows in brackets. Both runs exited with 3
  // here, so the number appears twice.
  EXPECT_EQ(e.verifica->esito, "fallita (stato 3) (ripetuta: la prima volta fallita (stato 3))");
  // One line, although the command ran twice: the output kept is that of a single run.
  EXPECT_EQ(e.verifica->uscita, "prova rotta\n");
  EXPECT_EQ(sessione(e, "uno").stato, StatoSessione::daSistemare);
  EXPECT_EQ(sessione(e, "uno").scontro, (Scontro{"", {}}));
  EXPECT_TRUE(e.raccolta.empty());
  // The merge under verification is not published first and withdrawn later: after a failure the
  // collection is still at main.
  EXPECT_EQ(git(p, {"rev-parse", "tesmo/raccolta"}, casa()), git(p, {"rev-parse", "main"}, casa()));
  // The agent learns what failed, with the output's last lines, and is held once when it tries to stop.
  auto evento = [&](const char* nome) {
    return Json{{"hook_event_name", nome},
                {"cwd", alberi["uno"]},
                {"session_id", "s-uno"},
                {"tool_name", "Bash"},
                {"tool_input", {{"command", "ls"}}}}
        .dump();
  };
  auto detto = tesmo({"hook"}, alberi["uno"], evento("PreToolUse")).out;
  EXPECT_NE(detto.find("non supera la verifica dopo l'unione. Aggiornati con git merge tesmo/raccolta"),
            std::string::npos)
      << detto;
  // The hook answers in JSON, so the newline between the heading and the output is searched for as
  // a backslash followed by n.
  EXPECT_NE(detto.find(": fallita (stato 3). Ultime righe:\\nprova rotta"), std::string::npos) << detto;
  // The warning has already been given on PreToolUse, yet Stop still reports it. The two are
  // tracked apart, and the check after this one shows PreToolUse now silent.
  EXPECT_NE(tesmo({"hook"}, alberi["uno"], evento("Stop")).out.find("è da sistemare: non supera la verifica"),
            std::string::npos);
  EXPECT_EQ(tesmo({"hook"}, alberi["uno"], evento("PreToolUse")).out, "");  // told once

  // A second failure, identical but for its merge commit, is told again; tesmo_stato says why too.
  auto prima = e.verifica->quando;
  commit(alberi["uno"], "a.txt", "a di uno, ancora\n", casa());
  pronto("uno", "");
  // The session is already to fix from the first failure, so its state alone could satisfy the
  // wait before the new commit was verified. Asking for a time later than `prima` ties it to the
  // second verification.
  ASSERT_TRUE(
      finche([&](const ProgettoRegistro& x) { return daSistemare(x, "uno") && x.verifica->quando > prima; }));
  EXPECT_NE(
      tesmo({"hook"}, alberi["uno"], evento("PreToolUse")).out.find(": fallita (stato 3). Ultime righe:"),
      std::string::npos);
  // The request is one JSON-RPC message on standard input, ended by a newline.
  auto stato = tesmo({"mcp"}, alberi["uno"],
                     R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"tesmo_stato"}})"
                     "\n")
                   .out;
  EXPECT_NE(stato.find("Il tuo ramo uno è da sistemare: non supera la verifica dopo l'unione. Verifica di "),
            std::string::npos)
      << stato;
  EXPECT_NE(stato.find(": fallita (stato 3). Ultime righe:\\nprova rotta"), std::string::npos) << stato;
}

TEST_F(Coda, UnaVerificaCheFallisceUnaVoltaSolaNonColpisceIlRamo) {
  // The counter sits in the data directory, outside the tree being verified, so the second run
  // sees what the first wrote. Run one leaves 1 line and `1 -gt 1` fails with status 1; run two
  // leaves 2 lines and succeeds.
  auto conta = dati() + "/conta.txt";
  // Fails on its first run only, as a flaky test suite would.
  impostazioni(
      {{"guardia", true}, {"verifica", "echo x >> '" + conta + "'; [ $(wc -l < '" + conta + "') -gt 1 ]"}});
  commit(alberi["uno"], "a.txt", "a di uno\n", casa());
  pronto("uno", "");
  ASSERT_TRUE(finche([](const ProgettoRegistro& e) { return e.raccolta.size() == 1; }));
  auto e = entrata();
  EXPECT_EQ(e.verifica->esito, "riuscita (ripetuta: la prima volta fallita (stato 1))");
  EXPECT_EQ(sessione(e, "uno").stato, StatoSessione::unito);
  // Two lines mean one failure and one repetition, with no further run once the repetition passed.
  EXPECT_EQ(leggi(conta), "x\nx\n");
}

TEST_F(Coda, VerificaScadutaFermaTuttoIlComando) {
  // Each run writes its process group and leaves a child behind that would outlive it.
  auto traccia = dati() + "/ancora.txt", gruppi = dati() + "/gruppi.txt";
  impostazioni(
      {{"guardia", true},
       {"verifica", kGruppo + " >> '" + gruppi + "'; (sleep 30; echo vivo > '" + traccia + "') & sleep 30"}});
  commit(alberi["uno"], "a.txt", "a di uno\n", casa());
  pronto("uno", "");
  ASSERT_TRUE(
      finche([](const ProgettoRegistro& e) { return daSistemare(e, "uno"); }, 20, {"--tempo-verifica", "1"}));
  auto e = entrata();
  EXPECT_EQ(e.verifica->esito, "scaduta (limite 1 s) (ripetuta: la prima volta scaduta (limite 1 s))");
  EXPECT_EQ(sessione(e, "uno").stato, StatoSessione::daSistemare);
  EXPECT_FALSE(e.semaforo);
  EXPECT_EQ(dividi(leggi(gruppi), '\n').size(), 2u);
  EXPECT_TRUE(gruppiFiniti(gruppi));  // the command's whole process group was ended, both times
  EXPECT_FALSE(esiste(traccia));
}

TEST_F(Coda, VerificaLentaNonFermaLOsservatoreENonSiRipete) {
  auto conta = dati() + "/conta.txt", via = dati() + "/via";
  // Slow until the test lets it end (or half a minute has passed, when the test failed before that).
  auto comando =
      "echo giro >> '" + conta + "'; for i in $(seq 600); do [ -e '" + via + "' ] && break; sleep 0.05; done";
  impostazioni({{"guardia", true}, {"verifica", comando}});
  commit(alberi["uno"], "a.txt", "a di uno\n", casa());
  commit(alberi["due"], "b.txt", "b di due\n", casa());
  pronto("uno", "");
  pronto("due", "");

  // A long-running observer starts the verification and is killed in the middle of it.
  auto lento = lancia({"/bin/sh", "-c",
                       std::string("'") + TESMO_OSSERVA + "' & echo $! > pid; while [ ! -s '" + conta +
                           "' ]; do sleep 0.05; done; kill -9 $(cat pid)"},
                      "", casa(), env());
  ASSERT_EQ(lento.stato, 0);
  auto aggiornato = [&] { return LetturaRegistro::decodifica(leggi(dati() + "/registro.json"))->aggiornato; };
  auto prima = aggiornato();
  // Passes come back while the run still holds the semaphore: the observer never waits for a verification.
  ASSERT_TRUE(finche([](const ProgettoRegistro& x) { return x.semaforo.has_value(); }, 4));
  EXPECT_GT(aggiornato(), prima);
  auto e = entrata();
  ASSERT_TRUE(e.semaforo);
  EXPECT_EQ(e.semaforo->ramo, "tesmo/raccolta");
  EXPECT_EQ(e.semaforo->cosa, comando);
  EXPECT_EQ(sessione(e, "uno").stato, StatoSessione::inCoda);

  scrivi(via, "");
  ASSERT_TRUE(finche([](const ProgettoRegistro& x) { return x.raccolta.size() == 2; }, 40));
  EXPECT_EQ(unioni(), (std::vector<std::string>{"uno", "due"}));
  EXPECT_EQ(leggi(conta), "giro\n");  // both in one batch, verified once, and not again after the restart
  EXPECT_EQ(entrata().verifica->esito, "riuscita");
}

TEST_F(Coda, UnLottoCheFallisceSiDivideFinoAlRamoRotto) {
  auto conta = dati() + "/conta.txt";
  // The command fails exactly when rotto.txt is in the verified tree, so a batch with due in it
  // fails and one without it passes. The three branches add different files, so no textual clash
  // gets in the way.
  impostazioni({{"guardia", true}, {"verifica", "echo giro >> '" + conta + "'; test ! -e rotto.txt"}});
  commit(alberi["uno"], "u.txt", "u\n", casa());
  commit(alberi["due"], "rotto.txt", "r\n", casa());
  commit(alberi["tre"], "t.txt", "t\n", casa());
  for (const auto* ramo : {"uno", "due", "tre"}) pronto(ramo, "");
  ASSERT_TRUE(
      finche([](const ProgettoRegistro& e) { return e.raccolta.size() == 2 && daSistemare(e, "due"); }, 30));
  EXPECT_EQ(unioni(), (std::vector<std::string>{"uno", "tre"}));
  // All three together, then uno and due (due's merge commit failing), uno alone, due alone (the repetition
  // of its merge commit), and tre in a batch of its own.
  EXPECT_EQ(leggi(conta), "giro\ngiro\ngiro\ngiro\ngiro\n");
  // tre was in the first batch that failed, but it must not be blamed for due's file.
  EXPECT_EQ(sessione(entrata(), "tre").stato, StatoSessione::unito);
}

TEST_F(Coda, UnaVerificaCheNonValePiuSiInterrompe) {
  auto lento = dati() + "/lento", traccia = dati() + "/ancora.txt", conta = dati() + "/conta.txt",
       gruppo = dati() + "/gruppo.txt";
  scrivi(lento, "");
  // The slow run says when it is past its look at `lento` (its process group): only then is `lento` taken
  // away, or a run that starts late would see it gone, end at once, and be discarded instead of interrupted.
  impostazioni(
      {{"guardia", true},
       {"verifica", "echo giro >> '" + conta + "'; if [ -e '" + lento + "' ]; then (sleep 30; echo vivo > '" +
                        traccia + "') & " + kGruppo + " > '" + gruppo + ".nuovo'; mv '" + gruppo +
                        ".nuovo' '" + gruppo + "'; sleep 30; fi"}});
  commit(alberi["uno"], "a.txt", "a di uno\n", casa());
  pronto("uno", "");
  ASSERT_TRUE(finche([](const ProgettoRegistro& e) { return e.semaforo.has_value(); }, 10));
  ASSERT_TRUE(aspetta([&] { return esiste(gruppo); }, 20));
  std::filesystem::remove(lento);
  commit(alberi["uno"], "a.txt", "a di uno, meglio\n", casa());
  pronto("uno", "");
  auto u = osserva();
  EXPECT_NE(
      u.out.find("la verifica di uno non vale più: la raccolta o il ramo sono cambiati. L'ho interrotta."),
      std::string::npos)
      << u.out;
  // The declared commit is verified afresh, and merged; the stale run's whole group is gone.
  ASSERT_TRUE(finche([](const ProgettoRegistro& e) { return e.raccolta.size() == 1; }, 10));
  EXPECT_EQ(entrata().verifica->esito, "riuscita");
  EXPECT_EQ(leggi(conta), "giro\ngiro\n");
  EXPECT_TRUE(gruppiFiniti(gruppo));
  EXPECT_FALSE(esiste(traccia));
}

TEST_F(Coda, UnaPersonaPortaLaRaccoltaNelTronco) {
  commit(alberi["uno"], "u.txt", "u\n", casa());
  pronto("uno", "");
  osserva();
  ASSERT_EQ(entrata().raccolta, (std::vector<std::string>{"uno"}));
  // Run inside the project, with no path given. The outcome is left to the caller, because several
  // of the calls below must be refused.
  auto porta = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> argv{TESMO_PANNELLO, "porta"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return lancia(argv, "", p, env());
  };
  // The trunk's tip before landing, to show that a refused attempt does not move it.
  auto tronco = git(p, {"rev-parse", "main"}, casa());
  scrivi(p + "/a.txt", "cambiato a mano\n");  // a dirty main checkout is never merged into
  auto u = porta({});
  EXPECT_EQ(u.stato, 1);
  EXPECT_EQ(
      u.err,
      "tesmo-pannello: non porto la raccolta: la cartella principale ha modifiche non salvate: salvale o "
      "mettile da parte (git stash) e riprova.\n");
  EXPECT_EQ(git(p, {"rev-parse", "main"}, casa()), tronco);
  git(p, {"checkout", "--", "a.txt"}, casa());
  u = porta({});
  ASSERT_EQ(u.stato, 0) << u.err;
  // `rfind` with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(u.out.rfind("Il tronco main ora è a ", 0), 0u) << u.out;
  EXPECT_NE(u.out.find(": entrano uno.\n"), std::string::npos) << u.out;
  EXPECT_EQ(git(p, {"rev-parse", "main"}, casa()), git(p, {"rev-parse", "tesmo/raccolta"}, casa()));
  // The file is present in the main checkout too: landing updates the working tree along with the
  // branch.
  EXPECT_TRUE(esiste(p + "/u.txt"));
  // The next pass sees the branch arrived; landing again has nothing to do.
  osserva();
  EXPECT_TRUE(entrata().coda.empty());
  EXPECT_EQ(porta({}).stato, 1);
  // With --push it goes to the trunk's remote, as a person through the guard.
  auto remoto = radice / "remoto.git";
  git(casa(), {"init", "-q", "--bare", remoto}, casa());
  git(p, {"remote", "add", "origin", remoto}, casa());
  commit(alberi["due"], "d.txt", "d\n", casa());
  pronto("due", "");
  osserva();
  u = porta({"--push"});
  ASSERT_EQ(u.stato, 0) << u.err;
  EXPECT_NE(u.out.find("Spinto su origin."), std::string::npos) << u.out;
  EXPECT_EQ(git(remoto, {"rev-parse", "main"}, casa()), git(p, {"rev-parse", "main"}, casa()));
  // Work withdrawn after it entered the collection is not landed before the queue takes it out.
  commit(alberi["tre"], "t.txt", "t\n", casa());
  pronto("tre", "");
  osserva();
  // No pass follows the withdrawal, so the collection still contains tre when landing is tried.
  // Landing has to compare the collection with the current declarations by itself.
  ASSERT_EQ(tesmo({"annulla"}, alberi["tre"]).stato, 0);
  u = porta({});
  EXPECT_EQ(u.stato, 1);
  EXPECT_NE(u.err.find("tre non è più dichiarato come quando è entrato nella raccolta"), std::string::npos)
      << u.err;
  EXPECT_FALSE(esiste(p + "/t.txt"));
}

// Agents that change their branches, or the collection, after declaring: the trunk can only receive what
// was declared and verified, and everyone is told the truth.
// An agent plants a file monitor and a post-merge hook in the project's configuration: git run by the
// observer's pass (a status in every worktree) and by porta (the person's merge) never runs either.
TEST_F(Coda, NienteDiPiantatoGiraPerLOsservatoreEPerPorta) {
  commit(alberi["uno"], "u.txt", "u\n", casa());
  auto monitor = dati() + "/monitor-eseguito", aggancio = dati() + "/post-merge-eseguito";
  scrivi(radice / "monitor.sh", "#!/bin/sh\ntouch '" + monitor + "'\nexit 1\n");
  ::chmod((radice / "monitor.sh").c_str(), 0755);
  git(p, {"config", "core.fsmonitor", radice / "monitor.sh"}, casa());
  for (const auto* nome : {"post-merge", "post-checkout", "reference-transaction"}) {
    scrivi(p + "/.git/hooks/" + nome, "#!/bin/sh\ntouch '" + aggancio + "'\n");
    ::chmod((p + "/.git/hooks/" + nome).c_str(), 0755);
  }
  scrivi(alberi["due"] + "/sporco.txt", "x\n");
  // Plain git in a worktree runs the planted monitor: what is planted would run.
  lancia({"/usr/bin/git", "status", "--porcelain"}, "", alberi["due"], env());
  ASSERT_TRUE(esiste(monitor));
  ::unlink(monitor.c_str());
  pronto("uno", "");
  auto u = osserva();
  ASSERT_EQ(entrata().raccolta, (std::vector<std::string>{"uno"})) << u.out << u.err;
  EXPECT_EQ(sessione(entrata(), "due").sporchi, std::vector<std::string>{"sporco.txt"});
  auto portata = lancia({TESMO_PANNELLO, "porta"}, "", p, env());
  ASSERT_EQ(portata.stato, 0) << portata.err;
  EXPECT_TRUE(esiste(p + "/u.txt"));
  osserva();
  EXPECT_FALSE(esiste(monitor));
  EXPECT_FALSE(esiste(aggancio));
}

// A branch's verification that prints its environment shows none of the observer's secrets: only what every
// command needs and what the settings name.
TEST_F(Coda, LaVerificaNonVedeISegretiDellOsservatore) {
  impostazioni({{"guardia", true}, {"verifica", "env; exit 3"}, {"ambienteVerifica", {"PERMESSA"}}});
  commit(alberi["uno"], "u.txt", "u\n", casa());
  pronto("uno", "");
  auto ambiente = env({{"ANTHROPIC_API_KEY", "segreto-di-prova"},
                       {"AWS_SECRET_ACCESS_KEY", "segreto-di-prova"},
                       {"SSH_AUTH_SOCK", "/tmp/segreto-di-prova"},
                       {"PERMESSA", "si-vede"}});
  // A failed run is repeated once before the branch is to fix: passes until then, each waiting on the last.
  aspetta(
      [&] {
        auto u = lancia({TESMO_OSSERVA, "--una-volta"}, "", casa(), ambiente);
        EXPECT_EQ(u.stato, 0) << u.err;
        return u.stato != 0 || daSistemare(entrata(), "uno");
      },
      20);
  auto e = entrata();
  ASSERT_TRUE(daSistemare(e, "uno"));
  ASSERT_TRUE(e.verifica);
  EXPECT_EQ(e.verifica->uscita.find("segreto-di-prova"), std::string::npos) << e.verifica->uscita;
  EXPECT_NE(e.verifica->uscita.find("PERMESSA=si-vede"), std::string::npos) << e.verifica->uscita;
  EXPECT_NE(e.verifica->uscita.find("PATH="), std::string::npos) << e.verifica->uscita;
  EXPECT_NE(e.verifica->uscita.find("HOME=" + casa()), std::string::npos) << e.verifica->uscita;
  EXPECT_EQ(e.verifica->uscita.find("TESMO_HOME="), std::string::npos) << e.verifica->uscita;
}

// Agents that change their branches, or the collection, after declaring: the trunk can only receive what
// was declared and verified, and everyone is told the truth.
class Integrita : public Coda {
 protected:
  // Drops the newline git prints, so the id can be passed as an argument, compared or shortened.
  // Without a directory it is resolved in the main checkout.
  std::string rev(const std::string& cosa, const std::string& cwd = "") const {
    auto id = git(cwd.empty() ? p : cwd, {"rev-parse", cosa}, casa());
    return id.substr(0, id.find('\n'));
  }
  bool inRaccolta(const std::string& commit) const {
    auto u = lancia({"/usr/bin/git", "merge-base", "--is-ancestor", commit, "tesmo/raccolta"}, "", p, env());
    // `--is-ancestor` exits with 0 for yes, 1 for no and a higher status for an error. Without
    // this check an unknown commit or a missing collection would read as "not in it" and let the
    // negative checks pass.
    EXPECT_LE(u.stato, 1) << u.err;
    return u.stato == 0;
  }
  // Runs git in the agent's worktree and hands back status and output unjudged, since some of
  // these commands are meant to be refused.
  Uscita gitAgente(const std::string& ramo, const std::vector<std::string>& argomenti) const {
    std::vector<std::string> argv{"/usr/bin/git"};
    argv.insert(argv.end(), argomenti.begin(), argomenti.end());
    return lancia(argv, "", alberi.at(ramo), env());
  }
  Json evento(const std::string& ramo, const std::string& nome) const {
    Json e{{"hook_event_name", nome}, {"cwd", alberi.at(ramo)}, {"session_id", "s-" + ramo}};
    if (nome == "PreToolUse") {
      e["tool_name"] = "Edit";
      e["tool_input"] = {{"file_path", alberi.at(ramo) + "/nuovo.txt"}};
    }
    return e;
  }
  // What the agent's next event gets back from the hook.
  std::string risposta(const std::string& ramo, const std::string& nome = "PreToolUse") const {
    return tesmo({"hook"}, alberi.at(ramo), evento(ramo, nome).dump()).out;
  }
  // Brings uno into the collection and fills in both fields. A test that does not call it must set
  // `tronco` itself, or the teardown comparison fails.
  void unisciUno() {
    commit(alberi["uno"], "a.txt", "a di uno\n", casa());
    pronto("uno", "");
    osserva();
    ASSERT_EQ(entrata().raccolta, (std::vector<std::string>{"uno"}));
    dichiarato = rev("HEAD", alberi["uno"]);
    tronco = rev("main");
  }
  void TearDown() override { EXPECT_EQ(rev("main"), tronco) << "il tronco non si muove mai"; }
  void riscritto(const std::function<void()>& fai, const std::string& riga, bool liberato);

  // The commit uno was declared at, and the trunk's expected tip. Keeping the id matters because
  // the tests rewrite or delete the branch, after which its name no longer leads to that commit.
  std::string dichiarato, tronco;
};

TEST_F(Integrita, UnCommitDopoProntoEntraSoloDichiarato) {
  tronco = rev("main");
  commit(alberi["uno"], "a.txt", "a di uno\n", casa());
  pronto("uno", "");
  dichiarato = rev("HEAD", alberi["uno"]);
  // Made after the declaration, on the same branch. The queue has to merge the declared commit and
  // not the branch's tip.
  commit(alberi["uno"], "c.txt", "non dichiarato\n", casa());
  auto dopo = rev("HEAD", alberi["uno"]);
  osserva();
  EXPECT_TRUE(inRaccolta(dichiarato));
  EXPECT_FALSE(inRaccolta(dopo));
  auto e = entrata();
  EXPECT_EQ(e.raccolta, (std::vector<std::string>{"uno"}));
  // Although uno is in the collection, its session is back to working, because the branch now has
  // a commit nobody declared.
  EXPECT_EQ(sessione(e, "uno").stato, StatoSessione::lavora);
  EXPECT_NE(
      risposta("uno").find("Tesmo: il tuo ramo uno ha commit dopo quello che avevi dichiarato pronto (" +
                           dichiarato.substr(0, 7) + "): la coda prende solo fino a lì."),
      std::string::npos);
  EXPECT_NE(risposta("uno", "Stop").find("hai commit non ancora dichiarati su uno"), std::string::npos);
  // Declared again, the rest goes in.
  pronto("uno", "anche c");
  osserva();
  EXPECT_TRUE(inRaccolta(dopo));
  EXPECT_EQ(sessione(entrata(), "uno").stato, StatoSessione::unito);
}

// uno, merged with a reservation, is rewritten or deleted by `fai`: it leaves the collection, once.
void Integrita::riscritto(const std::function<void()>& fai, const std::string& riga, bool liberato) {
  ASSERT_EQ(tesmo({"prenota", "a.txt"}, alberi["uno"]).stato, 0);
  unisciUno();
  fai();
  auto u = osserva();
  EXPECT_NE(u.out.find(riga), std::string::npos) << u.out;
  // A rewritten branch must not be taken for one that landed, nor for a change of the trunk: both
  // have their own messages and would give the person a false account.
  EXPECT_EQ(u.out.find("arrivato nel tronco"), std::string::npos) << u.out;
  EXPECT_EQ(u.out.find("il tronco main è cambiato"), std::string::npos) << u.out;
  EXPECT_FALSE(inRaccolta(dichiarato));
  auto e = entrata();
  EXPECT_TRUE(e.raccolta.empty());
  EXPECT_TRUE(e.coda.empty());
  EXPECT_FALSE(Json::parse(leggi(dati() + "/pronti.json"))[p].contains("uno"));
  // A reservation outlives a rewrite, since the agent is still at work on the branch, and is
  // released when the branch is gone.
  EXPECT_EQ(Json::parse(leggi(dati() + "/prenotazioni.json"))[p].contains("uno"), !liberato);
  // A deleted branch has no worktree left from which an agent could ask the hook, so the warning
  // is checked only when the branch survives.
  if (!liberato) {
    EXPECT_NE(
        risposta("uno").find("Tesmo: il tuo ramo uno non contiene più il commit che avevi dichiarato pronto"),
        std::string::npos);
  }
  EXPECT_EQ(osserva().out.find("uno"), std::string::npos) << "detto una volta sola";
}

// Amending gives the commit a new id, so uno no longer contains the declared one even though its
// files are the same.
TEST_F(Integrita, UnAmendDopoLUnioneLoToglie) {
  riscritto(
      [&] {
        gitAgente("uno", {"commit", "-q", "--amend", "-m", "rifatto"});
      },
      "progetto: uno non contiene più il commit dichiarato", false);
}

// After the reset uno's tip is already in main, just as for a branch that landed. What tells them
// apart is the declared commit, which main does not contain.
TEST_F(Integrita, UnResetAlTroncoNonEArrivare) {
  riscritto(
      [&] {
        gitAgente("uno", {"reset", "-q", "--hard", "main"});
      },
      "progetto: uno non contiene più il commit dichiarato", false);
}

TEST_F(Integrita, UnRamoCancellatoEsceDaCodaEPrenotazioni) {
  // tre is never declared ready: its reservation has to be released on deletion even though it was
  // not in the queue.
  ASSERT_EQ(tesmo({"prenota", "b.txt"}, alberi["tre"]).stato, 0);
  riscritto(
      [&] {
        for (const auto* ramo : {"uno", "tre"}) {
          // The worktree goes first, because git refuses to delete a branch that is checked out.
          git(p, {"worktree", "remove", "--force", alberi.at(ramo)}, casa());
          git(p, {"branch", "-D", ramo}, casa());
        }
      },
      "progetto: uno non c'è più: tolto dalla coda, file liberati.", true);
  EXPECT_FALSE(Json::parse(leggi(dati() + "/prenotazioni.json"))[p].contains("tre"));
}

// After its merge due has uno's commit among its ancestors. Once uno is withdrawn, merging due
// would bring that work back, so due is refused too and only tre stays.
TEST_F(Integrita, IlLavoroRitiratoNonArrivaPerUnAltroRamo) {
  unisciUno();
  // due brings the collection into its branch, as the clash message tells agents to, and is merged too.
  ASSERT_EQ(gitAgente("due", {"merge", "-q", "tesmo/raccolta"}).stato, 0);
  commit(alberi["due"], "b.txt", "b di due\n", casa());
  pronto("due", "");
  commit(alberi["tre"], "c.txt", "c di tre\n", casa());
  pronto("tre", "");
  osserva();
  ASSERT_EQ(entrata().raccolta, (std::vector<std::string>{"uno", "due", "tre"}));
  ASSERT_EQ(tesmo({"annulla"}, alberi["uno"]).stato, 0);
  auto u = osserva();
  EXPECT_NE(u.out.find("progetto: due porta il lavoro di uno"), std::string::npos) << u.out;
  EXPECT_FALSE(inRaccolta(dichiarato));
  EXPECT_EQ(unioni(), (std::vector<std::string>{"tre"}));
  auto e = entrata();
  EXPECT_EQ(e.raccolta, (std::vector<std::string>{"tre"}));
  EXPECT_EQ(sessione(e, "due").stato, StatoSessione::daSistemare);
  // The session names the branch whose work is in the way and no files, since nothing clashes
  // textually.
  EXPECT_EQ(sessione(e, "due").scontro, (Scontro{"uno", {}}));
  EXPECT_NE(risposta("due").find("Tesmo: il tuo ramo due contiene il lavoro di uno, che è uscito dalla coda"),
            std::string::npos);
}

TEST_F(Integrita, LaRaccoltaLaMuoveSoloLaCoda) {
  impostazioni({{"guardia", true}, {"guardiaGit", true}});
  unisciUno();
  commit(alberi["due"], "b.txt", "b di due\n", casa());
  auto estraneo = rev("HEAD", alberi["due"]);
  const std::string rifiuto = "Tesmo: tesmo/raccolta la muove solo Tesmo.";
  // Refused where git asks first.
  for (const auto& argomenti :
       std::vector<std::vector<std::string>>{{"branch", "-f", "tesmo/raccolta", "due"},
                                             {"update-ref", "refs/heads/tesmo/raccolta", estraneo},
                                             {"fetch", "-q", ".", "+due:tesmo/raccolta"}}) {
    // Three different ways of moving the branch: forcing it, writing the ref directly and fetching
    // into it with a forced refspec. Each must fail with the same message.
    auto u = gitAgente("due", argomenti);
    EXPECT_NE(u.stato, 0) << argomenti[0];
    EXPECT_NE(u.err.find(rifiuto), std::string::npos) << argomenti[0] << u.err;
  }
  ASSERT_EQ(gitAgente("due", {"checkout", "-q", "tesmo/raccolta"}).stato, 0);
  auto impegno = gitAgente("due", {"commit", "-q", "--allow-empty", "-m", "sulla raccolta"});
  EXPECT_NE(impegno.err.find(rifiuto), std::string::npos) << impegno.err;
  // Puts the worktree back on its own branch before the collection is moved by other means.
  ASSERT_EQ(gitAgente("due", {"checkout", "-q", "due"}).stato, 0);
  EXPECT_TRUE(inRaccolta(dichiarato));
  EXPECT_FALSE(inRaccolta(estraneo));

  // Recovered where it cannot be refused: moved by someone passing as a person.
  auto u = lancia({"/usr/bin/git", "update-ref", "refs/heads/tesmo/raccolta", estraneo}, "", p,
                  env({{"TESMO_IO", "1"}}));
  ASSERT_EQ(u.stato, 0) << u.err;
  auto dopo = osserva();
  // The single commit left out is due's, the only one it has beyond main. uno's merge was lost
  // with the move, but its declaration still stands, so the rebuild merges it again.
  EXPECT_NE(dopo.out.find("progetto: tesmo/raccolta era stata spostata su " + estraneo.substr(0, 7) +
                          ", non da Tesmo: la rifaccio dal tronco main e lascio fuori 1 commit"),
            std::string::npos)
      << dopo.out;
  EXPECT_FALSE(inRaccolta(estraneo));
  EXPECT_TRUE(inRaccolta(dichiarato));
  EXPECT_EQ(entrata().raccolta, (std::vector<std::string>{"uno"}));

  // A symbolic collection is never followed: the trunk stays where it was.
  git(p, {"symbolic-ref", "refs/heads/tesmo/raccolta", "refs/heads/main"}, casa());
  // Git writes through a symbolic ref, so updating the collection as usual would move main itself.
  // The pass has to replace the ref with an ordinary branch first.
  auto simbolica = osserva();
  EXPECT_NE(simbolica.out.find("progetto: tesmo/raccolta era un riferimento simbolico verso refs/heads/main: "
                               "non lo seguo, la rifaccio come ramo dal tronco main."),
            std::string::npos)
      << simbolica.out;
  // `symbolic-ref -q` exits with a non-zero status when the name is not a symbolic ref, which is
  // what is wanted here.
  EXPECT_NE(lancia({"/usr/bin/git", "symbolic-ref", "-q", "refs/heads/tesmo/raccolta"}, "", p, env()).stato,
            0);
  EXPECT_TRUE(inRaccolta(dichiarato));
  // Had main been moved under its checkout, the files would differ from the new HEAD and be listed
  // here.
  EXPECT_EQ(git(p, {"status", "--porcelain"}, casa()), "");
}

// A git branch name cannot also be the leading part of another one, so tesmo/raccolta cannot exist
// beside tesmo/raccolta/x.
TEST_F(Integrita, UnNomeCheImpedisceLaRaccoltaSiDiceUnaVolta) {
  tronco = rev("main");
  git(p, {"branch", "tesmo/raccolta/x"}, casa());
  commit(alberi["uno"], "a.txt", "a di uno\n", casa());
  pronto("uno", "");
  auto u = osserva();
  EXPECT_NE(
      u.out.find("progetto: non posso creare tesmo/raccolta: il ramo tesmo/raccolta/x ne occupa il nome."),
      std::string::npos)
      << u.out;
  // The observer reports the obstacle once, while the panel keeps showing it for as long as the
  // queue is stopped.
  EXPECT_EQ(osserva().out.find("non posso creare"), std::string::npos);
  EXPECT_NE(lancia({TESMO_PANNELLO, "stato", p}, "", casa(), env())
                .out.find("Coda ferma: il ramo tesmo/raccolta/x"),
            std::string::npos);
  // Renaming the branch frees the name. The earlier declaration is still valid, so the next pass
  // merges uno without a new one.
  git(p, {"branch", "-m", "tesmo/raccolta/x", "altro"}, casa());
  osserva();
  EXPECT_EQ(entrata().raccolta, (std::vector<std::string>{"uno"}));
}

TEST_F(Integrita, LaVerificaNonToccaIlProgetto) {
  tronco = rev("main");
  auto segno = dati() + "/hook-eseguito";
  // The branch plants a checkout hook that a relative core.hooksPath would run.
  git(p, {"config", "core.hooksPath", ".githooks"}, casa());
  commit(alberi["uno"], ".githooks/post-checkout", "#!/bin/sh\ntouch '" + segno + "'\n", casa());
  ::chmod((alberi["uno"] + "/.githooks/post-checkout").c_str(), 0755);
  git(alberi["uno"], {"commit", "-q", "-am", "eseguibile"}, casa());
  // The project's own tesmo.toml, only in the main checkout's working tree, would let everything through.
  scrivi(p + "/tesmo.toml", "verifica = \"true\"\n");
  impostazioni(
      {{"guardia", true},
       {"verifica",
        "git checkout -q -B fuga && git commit -q --allow-empty -m fuga && head -c 5000000 /dev/zero "
        "| tr '\\0' x; exit 4"},
       // The command commits: the identity the tests give git comes only where the settings name it.
       {"ambienteVerifica",
        {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"}}});
  pronto("uno", "");
  ASSERT_TRUE(finche([](const ProgettoRegistro& e) { return daSistemare(e, "uno"); }));
  auto e = entrata();
  EXPECT_EQ(e.verifica->esito.rfind("fallita (stato 4)", 0),
            0u);  // config.json's command, not the working copy's
  EXPECT_EQ(git(p, {"branch", "--list", "fuga"}, casa()), "");
  EXPECT_FALSE(esiste(segno));
  EXPECT_EQ(git(p, {"worktree", "list", "--porcelain"}, casa()).find("coda"), std::string::npos);
  auto pannello = lancia({TESMO_PANNELLO, "stato", p}, "", casa(), env());
  EXPECT_NE(pannello.out.find("tesmo.toml nella cartella principale non è quello del tronco main"),
            std::string::npos)
      << pannello.out;
  for (const auto& voce : std::filesystem::directory_iterator(dati() + "/coda"))
    EXPECT_EQ(std::filesystem::file_size(voce.path() / "uscita.txt"), 1u << 20);  // the last MiB only
}

TEST_F(Integrita, IlProgettoNonCambiaCosaUnisceLaCoda) {
  // Two agents change the two ends of one file; an agent plants a merge driver and a replacement object in
  // the project's repository.
  commit(p, "f.txt", "1\n2\n3\n4\n5\n6\n", casa());
  tronco = rev("main");
  for (const auto* ramo : {"uno", "due"}) ASSERT_EQ(gitAgente(ramo, {"merge", "-q", "main"}).stato, 0);
  commit(alberi["uno"], "f.txt", "uno\n2\n3\n4\n5\n6\n", casa());
  pronto("uno", "");
  osserva();
  ASSERT_EQ(entrata().raccolta, (std::vector<std::string>{"uno"}));
  // The driver overwrites the result and exits with 0, which tells git the merge was clean. The
  // attributes line applies it to every path, so a merge that honoured it would put the injected
  // text in f.txt.
  git(p, {"config", "merge.x.driver", "echo INIETTATO > %A; exit 0"}, casa());
  scrivi(p + "/.git/info/attributes", "* merge=x\n");
  commit(alberi["due"], "f.txt", "1\n2\n3\n4\n5\ndue\n", casa());
  auto w = rev("HEAD", alberi["due"]);
  pronto("due", "");
  commit(alberi["tre"], "estraneo.txt", "mai dichiarato\n", casa());
  // With the replacement in place, an ordinary git command asked for due's commit reads tre's
  // instead, which would bring estraneo.txt in.
  git(p, {"replace", w, rev("HEAD", alberi["tre"])}, casa());
  osserva();
  EXPECT_EQ(entrata().raccolta, (std::vector<std::string>{"uno", "due"}));
  // The test's own reads must ignore the replacement too, or they could show something other than
  // what was really merged.
  auto nudo = [&](const std::vector<std::string>& argomenti) {
    std::vector<std::string> argv{"/usr/bin/git", "--no-replace-objects"};
    argv.insert(argv.end(), argomenti.begin(), argomenti.end());
    return lancia(argv, "", p, env()).out;
  };
  EXPECT_EQ(nudo({"show", "tesmo/raccolta:f.txt"}), "uno\n2\n3\n4\n5\ndue\n");
  EXPECT_EQ(nudo({"ls-tree", "-r", "--name-only", "tesmo/raccolta"}).find("estraneo.txt"), std::string::npos);
}

TEST_F(Integrita, IlLavoroMessoNellaRaccoltaDaFuoriNonTornaPerUnAltroRamo) {
  unisciUno();
  commit(alberi["tre"], "c.txt", "mai dichiarato\n", casa());
  auto estraneo = rev("HEAD", alberi["tre"]);
  // Someone passing as a person moves the collection onto undeclared work, and an agent takes it in.
  auto u = lancia({"/usr/bin/git", "update-ref", "refs/heads/tesmo/raccolta", estraneo}, "", p,
                  env({{"TESMO_IO", "1"}}));
  ASSERT_EQ(u.stato, 0) << u.err;
  // due now has the undeclared commit among its ancestors, although its agent only followed the
  // usual advice to merge the collection.
  ASSERT_EQ(gitAgente("due", {"merge", "-q", "tesmo/raccolta"}).stato, 0);
  commit(alberi["due"], "b.txt", "b di due\n", casa());
  pronto("due", "");
  osserva();
  EXPECT_FALSE(inRaccolta(estraneo));
  auto e = entrata();
  // The rebuild keeps uno, whose declaration still holds, and leaves due out, since merging it
  // would bring the undeclared commit back.
  EXPECT_EQ(e.raccolta, (std::vector<std::string>{"uno"}));
  EXPECT_EQ(sessione(e, "due").stato, StatoSessione::daSistemare);
  // The source named is the collection itself, not tre: the commit reached due through the moved
  // collection, and tre was never declared.
  EXPECT_EQ(sessione(e, "due").scontro, (Scontro{"tesmo/raccolta", {}}));
}

// Work that left the queue stays out, however many foreign commits a person's hand moves of the collection
// bring meanwhile.
TEST_F(Integrita, IlLavoroRitiratoNonTornaDopoTanteMosseAMano) {
  unisciUno();
  ASSERT_EQ(gitAgente("due", {"merge", "-q", "tesmo/raccolta"}).stato, 0);
  ASSERT_EQ(gitAgente("uno", {"reset", "-q", "--hard", "main"}).stato, 0);
  osserva();
  ASSERT_FALSE(inRaccolta(dichiarato));
  // Twice, a person moves the collection onto a history of its own, forty commits long.
  for (const auto* nome : {"prima", "seconda"}) {
    auto storia =
        sh(std::string("c=$(git rev-parse main); for i in $(seq 40); do c=$(git commit-tree -p $c "
                       "-m '") +
               nome + " '$i main^{tree}); done; TESMO_IO=1 git update-ref refs/heads/tesmo/raccolta $c",
           p);
    ASSERT_EQ(storia.stato, 0) << storia.err;
    EXPECT_NE(osserva().out.find("non da Tesmo: la rifaccio dal tronco main e lascio fuori 40 commit"),
              std::string::npos);
  }
  commit(alberi["due"], "b.txt", "b di due\n", casa());
  pronto("due", "");
  auto u = osserva();
  EXPECT_NE(u.out.find("progetto: due porta il lavoro di uno"), std::string::npos) << u.out;
  EXPECT_FALSE(inRaccolta(dichiarato));
  auto e = entrata();
  EXPECT_TRUE(e.raccolta.empty());
  EXPECT_EQ(sessione(e, "due").scontro, (Scontro{"uno", {}}));
}

// The collection starts again after a person's commit on the trunk; a branch rewritten while its merge is
// verified again does not come back inside a branch that merged the collection.
TEST_F(Integrita, UnaRiscritturaDuranteLaRiverificaNonRiportaIlLavoro) {
  auto cancello = dati() + "/cancello";
  impostazioni({{"guardia", true}, {"verifica", "while [ -e '" + cancello + "' ]; do sleep 0.05; done"}});
  commit(alberi["uno"], "a.txt", "a di uno\n", casa());
  pronto("uno", "");
  ASSERT_TRUE(finche([](const ProgettoRegistro& e) { return e.raccolta.size() == 1; }));
  dichiarato = rev("HEAD", alberi["uno"]);
  ASSERT_EQ(gitAgente("due", {"merge", "-q", "tesmo/raccolta"}).stato, 0);
  commit(alberi["due"], "b.txt", "b di due\n", casa());
  pronto("due", "");
  ASSERT_TRUE(finche([](const ProgettoRegistro& e) { return e.raccolta.size() == 2; }));
  scrivi(cancello, "");
  commit(p, "c.txt", "del tronco\n", casa());
  tronco = rev("main");
  ASSERT_TRUE(finche([](const ProgettoRegistro& e) { return e.inVerifica.size() == 2; }));
  EXPECT_TRUE(entrata().raccolta.empty());
  ASSERT_EQ(gitAgente("uno", {"commit", "-q", "--amend", "-m", "rifatto"}).stato, 0);
  std::filesystem::remove(cancello);
  ASSERT_TRUE(finche([&](const ProgettoRegistro& e) {
    return daSistemare(e, "due") && e.inVerifica.empty() &&
           !Json::parse(leggi(dati() + "/pronti.json"))[p].contains("uno");
  }));
  EXPECT_FALSE(inRaccolta(dichiarato));
  EXPECT_EQ(sessione(entrata(), "due").scontro, (Scontro{"uno", {}}));
  EXPECT_EQ(osserva().out.find("due è unito"), std::string::npos);
  EXPECT_FALSE(inRaccolta(dichiarato));
}

// A merged branch declared again at a commit that clashes, or fails its verification: the collection is made
// again without it within a pass, and a person lands what is verified, told what stays out. The clash names
// the other branch, never the branch's own earlier merge.
class NuovaDichiarazione : public Integrita, public ::testing::WithParamInterface<bool> {};

TEST_P(NuovaDichiarazione, RifaLaRaccoltaEPortaNonSiBlocca) {
  const bool verifica = GetParam();
  if (verifica) impostazioni({{"guardia", true}, {"verifica", "test ! -e rotto.txt"}});
  commit(p, "f.txt", "1\n2\n3\n4\n5\n6\n", casa());
  tronco = rev("main");
  for (const auto* ramo : {"uno", "due"}) ASSERT_EQ(gitAgente(ramo, {"merge", "-q", "main"}).stato, 0);
  commit(alberi["uno"], "f.txt", "uno\n2\n3\n4\n5\n6\n", casa());
  pronto("uno", "");
  commit(alberi["due"], "f.txt", "1\n2\n3\n4\n5\ndue\n", casa());
  pronto("due", "");
  ASSERT_TRUE(finche([](const ProgettoRegistro& e) { return e.raccolta.size() == 2; }));
  auto primo = rev("HEAD", alberi["uno"]);
  if (verifica) {
    commit(alberi["uno"], "rotto.txt", "r\n", casa());
  } else {
    commit(alberi["uno"], "f.txt", "uno\n2\n3\n4\n5\nuno\n", casa());
  }
  pronto("uno", "di nuovo");
  if (!verifica) {
    // Within the pass that finds the clash.
    auto u = osserva();
    EXPECT_NE(u.out.find("progetto: uno non si unisce: si scontra con due su f.txt."), std::string::npos)
        << u.out;
    EXPECT_NE(u.out.find("progetto: la raccolta riparte dal tronco main senza uno: riunisco gli altri rami."),
              std::string::npos)
        << u.out;
    EXPECT_EQ(sessione(entrata(), "uno").scontro, (Scontro{"due", {"f.txt"}}));
    EXPECT_EQ(entrata().raccolta, std::vector<std::string>{"due"});
  }
  ASSERT_TRUE(finche([](const ProgettoRegistro& e) { return daSistemare(e, "uno"); }));
  ASSERT_TRUE(finche([](const ProgettoRegistro& e) {
    return e.raccolta == std::vector<std::string>{"due"} && e.inVerifica.empty();
  }));
  EXPECT_FALSE(inRaccolta(primo));
  auto u = lancia({TESMO_PANNELLO, "porta"}, "", p, env());
  ASSERT_EQ(u.stato, 0) << u.err;
  EXPECT_NE(u.out.find(": entrano due.\nResta fuori uno, che la raccolta non ha ancora.\n"),
            std::string::npos)
      << u.out;
  EXPECT_EQ(lancia({"/usr/bin/git", "merge-base", "--is-ancestor", primo, "main"}, "", p, env()).stato, 1);
  tronco = rev("main");
}

INSTANTIATE_TEST_SUITE_P(Coda, NuovaDichiarazione, ::testing::Bool());

// Declared again at a later commit not merged yet, a branch enters as it was merged, and porta says so.
TEST_F(Integrita, PortaPrendeIlCommitUnitoENominaLaDichiarazioneNuova) {
  unisciUno();
  commit(alberi["uno"], "c.txt", "dopo\n", casa());
  pronto("uno", "");
  auto u = lancia({TESMO_PANNELLO, "porta"}, "", p, env());
  ASSERT_EQ(u.stato, 0) << u.err;
  EXPECT_NE(u.out.find("Di uno entra il commit " + dichiarato.substr(0, 7) + ", come era entrato"),
            std::string::npos)
      << u.out;
  EXPECT_EQ(rev("main"), rev("tesmo/raccolta"));
  tronco = rev("main");
  osserva();
  EXPECT_TRUE(
      finche([](const ProgettoRegistro& e) { return e.raccolta == std::vector<std::string>{"uno"}; }));
}

// A state file that cannot be read stops the queue: nothing is merged, nothing written over it.
TEST_F(Integrita, UnoStatoIlleggibileFermaLaCoda) {
  unisciUno();
  scrivi(dati() + "/coda.json", "{ rotto");
  commit(alberi["due"], "b.txt", "b di due\n", casa());
  pronto("due", "");
  auto u = osserva();
  EXPECT_NE(u.out.find("la coda non unisce niente"), std::string::npos) << u.out;
  EXPECT_EQ(unioni(), (std::vector<std::string>{"uno"}));
  EXPECT_EQ(leggi(dati() + "/coda.json"), "{ rotto");
  EXPECT_NE(lancia({TESMO_PANNELLO, "porta"}, "", p, env()).err.find("non riesco a leggere"),
            std::string::npos);
}

}  // namespace
}  // namespace tesmo::prova
