/*
 * Runs the tesmo binary end to end and pins the exact reply, exit status and stored JSON of
 * prenota, libera, pronto and annulla. SetUp builds a guarded project and a worktree on branch
 * lavoro; the directory a command runs in decides which branch it acts for. Steps within a test
 * share state through the files under dati(), so their order matters.
 */
#include "scena.hpp"

namespace tesmo::prova {
namespace {

class Comandi : public Scena {
 protected:
  void SetUp() override {
    progetto = progettoSorvegliato();
    wt = worktree(progetto, "lavoro", "wt");
  }
  Json prenotazioni() const { return Json::parse(leggi(dati() + "/prenotazioni.json")); }
  std::string progetto, wt;
};

TEST_F(Comandi, PrenotaELibera) {
  auto u = tesmo({"prenota", "src/a.c", "docs/", "src/a.c"}, wt);
  EXPECT_EQ(u.stato, 0);
  EXPECT_EQ(
      u.out,
      "Tesmo: prenotati per lavoro: src/a.c, docs/, src/a.c. Gli altri agenti non possono scriverli.\n");
  auto voce = prenotazioni()[progetto]["lavoro"];
  // Three arguments become two entries, sorted and without the repeat, though the reply above
  // echoes them as typed.
  EXPECT_EQ(voce["file"], (Json{"docs/", "src/a.c"}));
  EXPECT_TRUE(voce["quando"].is_number());

  // docs/guida.md conflicts because it lies under the reserved docs/. One conflict rejects the
  // whole request, so the free libero.txt is not reserved either.
  auto conflitto = tesmo({"prenota", "libero.txt", "docs/guida.md"}, progetto);
  EXPECT_EQ(conflitto.stato, 1);
  EXPECT_EQ(
      conflitto.out,
      "Tesmo: docs/guida.md è già prenotato dal ramo lavoro. Non ho prenotato niente: scegli altri file.\n");
  EXPECT_FALSE(prenotazioni()[progetto].contains("main"));

  auto vuoto = tesmo({"prenota"}, wt);
  EXPECT_EQ(vuoto.stato, 1);
  EXPECT_EQ(vuoto.out, "Tesmo: dimmi quali file. Esempio: tesmo prenota Sources/Ricerca.swift Docs/\n");

  auto libera = tesmo({"libera"}, wt);
  EXPECT_EQ(libera.stato, 0);
  EXPECT_EQ(libera.out, "Tesmo: i file di lavoro sono liberi.\n");
  // Releasing drops the branch's key but leaves the project's own entry as an empty object, not
  // null.
  EXPECT_EQ(prenotazioni()[progetto], Json::object());
  EXPECT_EQ(tesmo({"libera"}, wt).out, "Tesmo: i file di lavoro sono liberi.\n");
}

TEST_F(Comandi, GuardiaSpenta) {
  // An empty configuration no longer lists the project, which turns its guard off.
  scrivi(dati() + "/config.json", "{}");
  for (const auto& argomenti : std::vector<std::vector<std::string>>{{"prenota", "a"}, {"libera"}}) {
    auto u = tesmo(argomenti, wt);
    EXPECT_EQ(u.stato, 1);
    EXPECT_EQ(u.out, "Tesmo: la guardia non è accesa su questo progetto.\n");
  }
  for (const auto& argomenti : std::vector<std::vector<std::string>>{{"pronto", "x"}, {"annulla"}}) {
    auto u = tesmo(argomenti, wt);
    EXPECT_EQ(u.stato, 1);
    EXPECT_EQ(u.out,
              "Tesmo: la guardia non è accesa su questo progetto. Si accende da Tesmo, nel pannello Rami.\n");
  }
  EXPECT_FALSE(esiste(dati() + "/prenotazioni.json"));
  EXPECT_FALSE(esiste(dati() + "/pronti.json"));
}

TEST_F(Comandi, ProntoNeiSuoiControlli) {
  commit(progetto, "sul-tronco.txt", "x\n", casa());
  auto tronco = tesmo({"pronto", "nota"}, progetto);
  EXPECT_EQ(tronco.stato, 1);
  EXPECT_EQ(tronco.out, "Tesmo: sei sul tronco (main). Si dichiara pronto un ramo di lavoro.\n");

  // Puts lavoro on the same commit as main, so it has nothing new to declare.
  git(wt, {"reset", "-q", "--hard", "main"}, casa());
  auto senzaCommit = tesmo({"pronto", "nota"}, wt);
  EXPECT_EQ(senzaCommit.stato, 1);
  EXPECT_EQ(senzaCommit.out, "Tesmo: questo ramo non ha commit nuovi rispetto a main.\n");

  // The branch still has no new commits, yet the reply changes: uncommitted work, even one
  // untracked file, is checked before the commit count.
  scrivi(wt + "/nuovo.txt", "x\n");
  auto sporco = tesmo({"pronto", "nota"}, wt);
  EXPECT_EQ(sporco.stato, 1);
  EXPECT_EQ(sporco.out,
            "Tesmo: hai modifiche non salvate. Fai commit dei tuoi file, per nome, poi rilancia.\n");

  git(wt, {"add", "nuovo.txt"}, casa());
  git(wt, {"commit", "-q", "-m", "nuovo"}, casa());
  // Only the first argument becomes the note; the extra one is dropped without an error.
  auto ok = tesmo({"pronto", "ho fatto cose", "ignorato"}, wt);
  EXPECT_EQ(ok.stato, 0);
  EXPECT_EQ(ok.out, "Tesmo: lavoro è in coda. Lo unisco io nella raccolta appena tocca a lui.\n");
  auto pronti = Json::parse(leggi(dati() + "/pronti.json"));
  EXPECT_EQ(pronti[progetto]["lavoro"]["nota"], "ho fatto cose");

  auto annulla = tesmo({"annulla"}, wt);
  EXPECT_EQ(annulla.stato, 0);
  EXPECT_EQ(annulla.out, "Tesmo: lavoro non è più in coda.\n");
  EXPECT_EQ(Json::parse(leggi(dati() + "/pronti.json"))[progetto], Json::object());
  EXPECT_EQ(tesmo({"annulla"}, wt).out, "Tesmo: lavoro non è più in coda.\n");
}

TEST_F(Comandi, TestaStaccataEMaster) {
  auto r = radice / "vecchio";
  nuovoRepo(r, casa());
  // With main renamed, the trunk must be recognised as master.
  git(r, {"branch", "-m", "main", "master"}, casa());
  scrivi(dati() + "/config.json", Json{{"progetti", {{r, {{"guardia", true}}}}}}.dump());
  EXPECT_EQ(tesmo({"pronto"}, r).out,
            "Tesmo: sei sul tronco (master). Si dichiara pronto un ramo di lavoro.\n");
  // Detaching first means the next commit moves HEAD alone, one ahead of master, and the entry is
  // queued under the name HEAD.
  git(r, {"checkout", "-q", "--detach"}, casa());
  commit(r, "b.txt", "b\n", casa());
  auto staccata = tesmo({"pronto", "n"}, r);
  EXPECT_EQ(staccata.stato, 0);
  EXPECT_EQ(staccata.out, "Tesmo: HEAD è in coda. Lo unisco io nella raccolta appena tocca a lui.\n");
}

TEST_F(Comandi, FuoriDaGit) {
  for (const auto& argomenti :
       std::vector<std::vector<std::string>>{{"pronto"}, {"annulla"}, {"prenota", "a"}, {"libera"}}) {
    auto u = tesmo(argomenti, casa());
    EXPECT_EQ(u.stato, 1);
    EXPECT_EQ(u.out, "Tesmo: questa cartella non è un progetto Git.\n");
    EXPECT_EQ(u.err, "");
  }
}

}  // namespace
}  // namespace tesmo::prova
