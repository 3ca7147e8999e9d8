// Edges, through the built programs: strict parsing, suggestions safe to paste, other spellings of the same
// command, reservations stored as the worktree sees them, hooks where git really runs them.
#include <filesystem>

#include "base/git.hpp"
#include "base/texto.hpp"
#include "scena.hpp"

namespace tesmo::prova {
namespace {

// A registry written by hand: a project "p" with an agent in p-wt and another branch that reserved docs/.
class Bordi : public Scena {
 protected:
  void SetUp() override {
    progetto = radice / "p";
    wt = radice / "p-wt";
    scrivi(progetto + "/x", "");
    scrivi(wt + "/x", "");
    auto p = progettoJson("p");
    p["sessioni"] = {sessioneJson("s1", "mio", wt, "lavora"),
                     sessioneJson("s2", "altro", progetto, "fermo", {"src/a$b.c"}, {}, 600)};
    p["prenotazioni"] = {{{"ramo", "altro"}, {"file", {"docs/"}}, {"quando", 1}}};
    p["riservati"] = {"make"};
    p["cartelle"] = {wt};
    base = {{"aggiornato", adesso()}, {"progetti", {{progetto, p}}}};
    registro(base);
  }

  Uscita hook(const std::string& ingresso) const { return tesmo({"hook"}, casa(), ingresso); }
  Json modifica(const std::string& file) const {
    return {{"hook_event_name", "PreToolUse"},
            {"cwd", wt},
            {"tool_name", "Edit"},
            {"tool_input", {{"file_path", file}}},
            {"session_id", "s1"}};
  }
  Json bash(const std::string& comando) const {
    return {{"hook_event_name", "PreToolUse"},
            {"cwd", wt},
            {"tool_name", "Bash"},
            {"tool_input", {{"command", comando}}},
            {"session_id", "s1"}};
  }
  std::string motivo(const Uscita& u) const {
    auto j = analizza(u.out);
    return j ? (*j)["hookSpecificOutput"].value("permissionDecisionReason", "") : "";
  }

  std::string progetto, wt;
  Json base;
};

TEST_F(Bordi, TestoDopoUnNulNonSiLegge) {
  auto evento = modifica(wt + "/docs/a.md").dump();
  ASSERT_NE(hook(evento).out, "");
  EXPECT_EQ(hook(evento + std::string(1, '\0') + "spazzatura").out, "");
  auto mcp = tesmo({"mcp"}, wt, std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + '\0' + "x\n");
  EXPECT_EQ(mcp.out, R"({"error":{"code":-32700,"message":"Messaggio non valido"},"id":null,"jsonrpc":"2.0"})"
                     "\n");
  // A settings file with a NUL and garbage after it is not read: the guard counts as off.
  auto vero = radice / "vero";
  nuovoRepo(vero, casa());
  scrivi(dati() + "/config.json",
         Json{{"progetti", {{vero, {{"guardia", true}}}}}}.dump() + std::string(1, '\0') + "x");
  EXPECT_EQ(tesmo({"prenota", "a"}, vero).out, "Tesmo: la guardia non è accesa su questo progetto.\n");
}

TEST_F(Bordi, InteriFuoriMisuraRifiutanoIlRegistro) {
  auto testo = base.dump();
  auto eta = testo.find("\"eta\":0");
  ASSERT_NE(eta, std::string::npos);
  for (const char* numero : {"-9223372036854775809", "9223372036854775808", "18446744073709551616"}) {
    auto rotto = testo;
    rotto.replace(eta, 7, std::string("\"eta\":") + numero);
    scrivi(dati() + "/registro.json", rotto);
    EXPECT_EQ(hook(modifica(wt + "/docs/a.md").dump()).out, "") << numero;
  }
  auto estremo = testo;
  estremo.replace(eta, 7, "\"eta\":-9223372036854775808");
  scrivi(dati() + "/registro.json", estremo);
  EXPECT_NE(hook(modifica(wt + "/docs/a.md").dump()).out, "");
}

TEST_F(Bordi, ClienteMcpVeroRisposteEVersioni) {
  // As a client writes: initialize, a response of its own (never answered), a ping with a wide id.
  auto u = tesmo({"mcp"}, wt,
                 R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})"
                 "\n"
                 R"({"jsonrpc":"2.0","id":"s1","result":{"roots":[]}})"
                 "\n"
                 R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})"
                 "\n");
  auto righe = dividi(u.out, '\n');
  ASSERT_EQ(righe.size(), 2u) << u.out;
  EXPECT_EQ(Json::parse(righe[0])["result"]["protocolVersion"], "2025-11-25");
  EXPECT_EQ(righe[1], R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})");
}

TEST_F(Bordi, SuggerimentiSicuriDaIncollare) {
  auto u = hook(bash("make MSG='$(touch X)' `touch Y` \\\\").dump());
  auto testo = motivo(u);
  auto fai = testo.find(" fai \"");
  ASSERT_NE(fai, std::string::npos) << u.out;
  EXPECT_EQ(testo.substr(fai), " fai \"make MSG='\\$(touch X)' \\`touch Y\\` \\\\\\\\\"");
  // Pasted into a shell, the suggestion names the command and runs nothing.
  auto incollato = sh("printf '%s\\n' " + testo.substr(fai + 5), wt);
  EXPECT_EQ(incollato.out, "make MSG='$(touch X)' `touch Y` \\\\\n");
  EXPECT_FALSE(esiste(wt + "/X"));
  EXPECT_FALSE(esiste(wt + "/Y"));
  // An ordinary command stays byte for byte.
  EXPECT_NE(motivo(hook(bash("make test -j4").dump())).find(" fai \"make test -j4\""), std::string::npos);
  // A file name in a git diff suggestion.
  auto altro = analizza(hook(modifica(wt + "/src/a$b.c").dump()).out);
  ASSERT_TRUE(altro);
  std::string contesto = (*altro)["hookSpecificOutput"].value("additionalContext", "");
  EXPECT_NE(contesto.find("-- \"src/a\\$b.c\""), std::string::npos) << contesto;
}

TEST_F(Bordi, AltreGrafieDelloStessoComando) {
  for (const char* comando :
       {"git status\r\ngit push", "git \\\npush", "(git push)", "{ git push; }", "command git push",
        "env git push", "env A=1 git push", "exec git push", "nohup git push", "time git push",
        "sudo git push", "/usr/bin/git push", "x=$(git push)", "! git push", "echo a\\\\\ngit push",
        "\\git push", "sudo -u x git push", "timeout -s KILL 10 git push", "stdbuf -oL git push"}) {
    EXPECT_EQ(motivo(hook(bash(comando).dump())),
              "Tesmo: niente push. Il tronco lo muove chi usa Tesmo, da Tesmo.")
        << comando;
  }
  for (const char* comando :
       {"echo git push", "git status", "legit push", "echo \"(git push)\"", "echo a\\\\\\\ngit push"}) {
    EXPECT_EQ(hook(bash(comando).dump()).out, "") << comando;
  }
  EXPECT_NE(motivo(hook(bash("(make)").dump())).find("make si lancia uno alla volta"), std::string::npos);
}

TEST_F(Bordi, PercorsiDegliEventiPulitiPrimaDelConfronto) {
  for (const auto& file :
       {wt + "/./docs/a.md", wt + "//docs/a.md", wt + "/src/../docs/a.md", wt + "/docs//a.md"}) {
    EXPECT_NE(motivo(hook(modifica(file).dump())).find("docs/a.md è prenotato dal ramo altro"),
              std::string::npos)
        << file;
  }
  EXPECT_EQ(hook(modifica(wt + "/docs/../a.md").dump()).out, "");
}

// The file an edit really writes is judged: a relative path below the event's folder, a notebook's own path,
// a link inside the worktree, a folder reached by a link, a path into the other agent's worktree, and the
// event's folder itself reached through a link. Paths that reach nothing of the project stay unjudged.
TEST_F(Bordi, IlFileCheLaModificaRaggiunge) {
  namespace fs = std::filesystem;
  scrivi(wt + "/docs/a.md", "");
  scrivi(progetto + "/docs/b.md", "");
  scrivi(radice / "fuori/x.md", "");
  scrivi(progetto + "/src/a$b.c", "");
  fs::create_symlink(wt + "/docs/a.md", wt + "/collegamento.md");
  fs::create_symlink(progetto + "/docs", wt + "/scorciatoia");
  fs::create_symlink(progetto + "/src", wt + "/sorgenti");
  fs::create_symlink(radice / "fuori/x.md", wt + "/esterno.md");
  fs::create_symlink(wt, radice / "alias");
  fs::create_symlink(progetto + "/docs/ancora.md", wt + "/sospeso.md");  // to a file not created yet
  auto quaderno = [&](const std::string& cwd, const std::string& file, const std::string& notebook) {
    Json e = modifica(file);
    e["cwd"] = cwd;
    e["tool_name"] = "NotebookEdit";
    e["tool_input"]["notebook_path"] = notebook;
    return e;
  };
  auto in = [&](const std::string& cwd, const std::string& file) {
    Json e = modifica(file);
    e["cwd"] = cwd;
    return e;
  };
  struct Caso {
    const char* nome = "";
    Json evento{};
    std::string atteso{};  // the start of the refusal, or "" for no answer at all
  };
  const std::string prenotato = " è prenotato dal ramo altro.";
  const Caso kCasi[] = {
      {.nome = "relativo", .evento = modifica("docs/a.md"), .atteso = "Tesmo: docs/a.md" + prenotato},
      {.nome = "relativo nell'altro worktree",
       .evento = modifica("../p/docs/z.md"),
       .atteso = "Tesmo: docs/z.md" + prenotato},
      {.nome = "assoluto nell'altro worktree",
       .evento = modifica(progetto + "/docs/b.md"),
       .atteso = "Tesmo: docs/b.md" + prenotato},
      {.nome = "collegamento a un file prenotato",
       .evento = modifica(wt + "/collegamento.md"),
       .atteso = "Tesmo: docs/a.md" + prenotato},
      {.nome = "cartella raggiunta da un collegamento, file nuovo",
       .evento = modifica(wt + "/scorciatoia/nuovo.md"),
       .atteso = "Tesmo: docs/nuovo.md" + prenotato},
      {.nome = "quaderno",
       .evento = quaderno(wt, wt + "/ok.py", "docs/n.ipynb"),
       .atteso = "Tesmo: docs/n.ipynb" + prenotato},
      {.nome = "cartella dell'evento raggiunta da un collegamento",
       .evento = in(radice / "alias", radice / "alias/docs/a.md"),
       .atteso = "Tesmo: docs/a.md" + prenotato},
      {.nome = "collegamento a un file che non c'è ancora",
       .evento = modifica(wt + "/sospeso.md"),
       .atteso = "Tesmo: docs/ancora.md" + prenotato},
      {.nome = "file semplice", .evento = modifica(wt + "/ok.md")},
      {.nome = "collegamento fuori dal progetto", .evento = modifica(wt + "/esterno.md")},
      {.nome = "fuori da tutto", .evento = modifica(radice / "fuori/y.md")},
  };
  for (const auto& caso : kCasi) {
    auto u = hook(caso.evento.dump());
    if (caso.atteso.empty()) {
      EXPECT_EQ(u.out, "") << caso.nome;
    } else {
      EXPECT_EQ(motivo(u).rfind(caso.atteso, 0), 0u) << caso.nome << ": " << u.out;
    }
    EXPECT_EQ(u.err, "") << caso.nome;
  }
  // The other branch's work on the file a link reaches is told, with its diff.
  auto altrui = analizza(hook(modifica(wt + "/sorgenti/a$b.c").dump()).out);
  ASSERT_TRUE(altrui);
  EXPECT_EQ((*altrui)["hookSpecificOutput"]
                .value("additionalContext", "")
                .rfind("Tesmo: il file src/a$b.c è già stato modificato dal ramo altro", 0),
            0u)
      << altrui->dump();
}

// Reservations through a real project: what is stored is relative to the worktree's root.
class Prenota : public Scena {
 protected:
  void SetUp() override {
    progetto = progettoSorvegliato();
    wt = worktree(progetto, "lavoro", "wt");
    std::filesystem::create_directories(wt + "/src");
    std::filesystem::create_directories(wt + "/docs");
  }
  std::vector<std::string> salvate() const {
    auto j = Json::parse(leggi(dati() + "/prenotazioni.json"));
    return j[progetto]["lavoro"]["file"].get<std::vector<std::string>>();
  }
  std::string progetto, wt;
};

TEST_F(Prenota, VociRelativeAllaRadiceDelWorktree) {
  struct Caso {
    std::string cartella;
    std::string voce;
    std::string salvata;
  };
  const std::vector<Caso> casi = {
      {wt, "./docs/guida.md", "docs/guida.md"},
      {wt, wt + "/README.md", "README.md"},
      {wt + "/src", "util.py", "src/util.py"},
      {wt + "/src", "../docs/", "docs/"},
      {wt + "/src", ".", "src/"},
      {wt, "src//a/./b/../c.txt", "src/a/c.txt"},
      {wt, "docs", "docs"},
  };
  for (const auto& c : casi) {
    std::filesystem::remove(dati() + "/prenotazioni.json");
    auto u = tesmo({"prenota", c.voce}, c.cartella);
    EXPECT_EQ(u.stato, 0) << c.voce << ": " << u.out;
    EXPECT_EQ(u.out,
              "Tesmo: prenotati per lavoro: " + c.salvata + ". Gli altri agenti non possono scriverli.\n");
    EXPECT_EQ(salvate(), std::vector<std::string>{c.salvata}) << c.voce;
  }
}

TEST_F(Prenota, FuoriDalWorktreeONonUtf8SiRifiuta) {
  for (const auto& voce : {std::string("../fuori.txt"), std::string("/etc/passwd"), progetto + "/x.txt",
                           std::string("."), std::string("")}) {
    auto u = tesmo({"prenota", voce}, wt);
    EXPECT_EQ(u.stato, 1) << voce;
    EXPECT_NE(u.out.find("non è un file di questo worktree"), std::string::npos) << voce << ": " << u.out;
  }
  auto rotto = tesmo({"prenota", "a\xff.txt"}, wt);
  EXPECT_EQ(rotto.stato, 1);
  EXPECT_EQ(rotto.out, "Tesmo: i nomi dei file devono essere testo UTF-8. Non ho prenotato niente.\n");
  EXPECT_FALSE(esiste(dati() + "/prenotazioni.json"));
  commit(wt, "f.txt", "x\n", casa());
  auto nota = tesmo({"pronto", "nota \xc3"}, wt);
  EXPECT_EQ(nota.stato, 1);
  EXPECT_EQ(nota.out, "Tesmo: la nota deve essere testo UTF-8.\n");
}

// The git guard installs where git runs hooks from.
class GuardiaDove : public Scena {
 protected:
  void SetUp() override {
    progetto = radice / "p";
    nuovoRepo(progetto, casa());
  }
  Uscita accendi() const { return lancia({TESMO_PANNELLO, "accendi"}, "", progetto, env()); }
  std::string progetto;
};

TEST_F(GuardiaDove, HooksPathFuoriDalWorktree) {
  auto fuori = radice / "hook-condivisi";
  git(progetto, {"config", "core.hooksPath", fuori}, casa());
  auto u = accendi();
  EXPECT_EQ(u.stato, 0) << u.err;
  EXPECT_TRUE(esiste(fuori + "/pre-push"));
  EXPECT_FALSE(esiste(progetto + "/.git/hooks/pre-push"));
}

TEST_F(GuardiaDove, HooksPathDentroIlWorktreeNonSiTocca) {
  for (const auto& valore : {std::string(".githooks"), progetto + "/strumenti/hook"}) {
    git(progetto, {"config", "core.hooksPath", valore}, casa());
    auto u = accendi();
    EXPECT_EQ(u.stato, 1) << valore;
    EXPECT_NE(u.out.find("Guardia via git non accesa: git prende gli hook da "), std::string::npos) << u.out;
    EXPECT_FALSE(esiste(progetto + "/.githooks"));
    EXPECT_FALSE(esiste(progetto + "/strumenti"));
  }
}

TEST_F(GuardiaDove, UnCollegamentoSimbolicoEDellUtente) {
  std::filesystem::create_directories(progetto + "/.git/hooks");
  std::filesystem::create_symlink(radice / "non-esiste", progetto + "/.git/hooks/pre-push");
  auto u = accendi();
  EXPECT_EQ(u.stato, 0);
  EXPECT_NE(u.out.find("Non ho toccato gli hook che avevi già: pre-push."), std::string::npos) << u.out;
  EXPECT_TRUE(std::filesystem::is_symlink(progetto + "/.git/hooks/pre-push"));
}

TEST_F(GuardiaDove, UnWorktreeConUnaRigaNuovaNelNome) {
  // A worktree path holding a line feed and a fake "worktree /etc" line: no session outside the project.
  scrivi(dati() + "/config.json", Json{{"progetti", {{progetto, {{"guardia", true}}}}}}.dump());
  git(progetto, {"worktree", "add", "-q", "-b", "strano", radice / "a\nworktree /etc"}, casa());
  EXPECT_EQ(lancia({TESMO_OSSERVA, "--una-volta"}, "", casa(), env()).stato, 0);
  auto r = Json::parse(leggi(dati() + "/registro.json"));
  ASSERT_EQ(r["progetti"][progetto]["sessioni"].size(), 1u);
  EXPECT_EQ(r["progetti"][progetto]["sessioni"][0]["radice"], radice / "a\nworktree /etc");
}

}  // namespace
}  // namespace tesmo::prova
