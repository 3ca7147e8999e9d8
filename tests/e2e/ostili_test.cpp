// Hostile files and inputs, through the built programs: nothing may crash, hang, or confirm a change that was
// not stored.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/git.hpp"
#include "scena.hpp"

namespace tesmo::prova {
namespace {

// Each test starts from a guarded project whose worktree holds one commit and whose state files
// come from a real observer pass, and then damages or strains that state.
class Ostili : public Scena {
 protected:
  // The order matters: config.json must name the project before the observer runs, and the
  // worktree must exist by then to be seen. That pass leaves registro.json and the pre-push hook
  // behind, so the tests replace files the programs really use.
  void SetUp() override {
    progetto = radice / "progetto";
    nuovoRepo(progetto, casa());
    scrivi(dati() + "/config.json",
           Json{{"progetti", {{progetto, {{"guardia", true}, {"guardiaGit", true}}}}}}.dump());
    wt = worktree(progetto, "lavoro", "wt");
    commit(wt, "a.txt", "a\n", casa());
    EXPECT_EQ(lancia({TESMO_OSSERVA, "--una-volta"}, "", casa(), env()).stato, 0);
  }

  // Returns the first .json file the directory iterator meets, in no particular order. With none
  // there it returns a path that does not exist yet, which pianta can still fill.
  std::string semaforo() const {
    for (const auto& voce : std::filesystem::directory_iterator(dati() + "/semaforo"))
      if (voce.path().extension() == ".json") return voce.path();
    return dati() + "/semaforo/nessuno.json";
  }

  std::string progetto, wt;
};

// What takes the place of a file the tool reads.
enum class Ostile { fifo, zero, cartella, profondo, enorme };

// Clears the path first, because mkfifo and the symlink and directory calls need a free name;
// remove_all deletes a symlink itself, not its target. The function is void because ASSERT_
// returns from it, and such a failure ends only pianta, not the calling test.
void pianta(const std::string& percorso, Ostile come) {
  std::filesystem::remove_all(percorso);
  std::filesystem::create_directories(std::filesystem::path(percorso).parent_path());
  switch (come) {
    case Ostile::fifo:
      // Opening a FIFO for reading normally blocks until a writer appears, and none ever does
      // here.
      ASSERT_EQ(::mkfifo(percorso.c_str(), 0644), 0);
      break;
    case Ostile::zero:
      // Reading to the end of this file would never finish.
      std::filesystem::create_symlink("/dev/zero", percorso);
      break;
    case Ostile::cartella:
      std::filesystem::create_directory(percorso);
      break;
    case Ostile::profondo:
      // Well-formed JSON, nested 100000 arrays deep, so a parser that recurses per level would use
      // up its stack.
      scrivi(percorso, "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
      break;
    case Ostile::enorme: {  // sparse: larger than any bound, without using the disk
      scrivi(percorso, "");
      // off_t{3} << 30 is 3221225472 bytes (3 GiB); the wide type keeps the shift from overflowing
      // an int.
      ASSERT_EQ(::truncate(percorso.c_str(), off_t{3} << 30), 0);
      break;
    }
  }
}

// Runs 5 kinds of obstacle on 10 files against 8 commands, 400 launches in all. Commands may fail,
// but must end in time and not by a signal.
TEST_F(Ostili, NessunFileOstileBloccaOFaCadere) {
  auto evento = Json{
      {"hook_event_name", "PreToolUse"},
      {"cwd", wt},
      {"tool_name", "Edit"},
      {"tool_input", {{"file_path", wt + "/a.txt"}}},
      {"session_id",
       "s"}}.dump();
  std::string mcp = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"tesmo_stato"}})"
                    "\n"
                    R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                    "\n";
  struct Passo {
    const char* nome;
    std::vector<std::string> argomenti;
    std::string ingresso;
    bool silenzioso;  // nothing on standard error, ever
  };
  const std::vector<Passo> passi = {
      {"hook", {TESMO_BIN, "hook"}, evento, true},
      {"mcp", {TESMO_BIN, "mcp"}, mcp, true},
      {"prenota", {TESMO_BIN, "prenota", "b.txt"}, "", false},
      {"pronto", {TESMO_BIN, "pronto", "nota"}, "", false},
      {"fai", {TESMO_BIN, "fai", "true"}, "", false},
      {"githook", {TESMO_BIN, "githook", "pre-commit"}, "", false},
      {"osserva", {TESMO_OSSERVA, "--una-volta"}, "", false},
      {"pannello", {TESMO_PANNELLO, "stato"}, "", false},
  };
  // semaforo() is resolved here, before anything is planted, so its path stays fixed through all
  // five rounds.
  const std::vector<std::string> file = {
      dati() + "/registro.json",
      dati() + "/config.json",
      dati() + "/pronti.json",
      dati() + "/prenotazioni.json",
      dati() + "/promemoria.json",
      dati() + "/coda.json",
      semaforo(),
      dati() + "/osserva.lock",
      progetto + "/tesmo.toml",
      progetto + "/.git/hooks/pre-push",
  };
  for (auto come : {Ostile::fifo, Ostile::zero, Ostile::cartella, Ostile::profondo, Ostile::enorme}) {
    for (const auto& f : file) {
      // Planted once for all eight commands, so a later one meets whatever the earlier ones left.
      // Afterwards the path is removed, not restored.
      pianta(f, come);
      for (const auto& passo : passi) {
        auto u = lancia(passo.argomenti, passo.ingresso, wt, env(), 20);
        auto dove =
            std::string(passo.nome) + " con " + f + " (" + std::to_string(static_cast<int>(come)) + ")";
        EXPECT_FALSE(u.scaduto) << dove;
        // By shell convention a death by signal reads as 128 plus its number, such as 139 for
        // signal 11; ordinary refusals stay below.
        EXPECT_LT(u.stato, 128) << dove << "\n" << u.err;
        if (passo.silenzioso) {
          EXPECT_EQ(u.err, "") << dove;
        }
      }
      std::filesystem::remove_all(f);
    }
  }
}

// -32700 is JSON-RPC's parse error. The ping on the next line must still be answered, which shows
// the server drops one bad line and reads on. The reply is matched as text, so key order and
// spacing count.
TEST_F(Ostili, UnaRichiestaMcpProfondaNonFermaLeAltre) {
  auto profondo = R"({"jsonrpc":"2.0","id":)" + std::string(60000, '[') + std::string(60000, ']') +
                  R"(,"method":"ping"})";
  auto u = lancia({TESMO_BIN, "mcp"}, profondo + "\n" + R"({"jsonrpc":"2.0","id":7,"method":"ping"})" + "\n",
                  wt, env(), 20);
  EXPECT_EQ(u.stato, 0);
  EXPECT_EQ(u.err, "");
  EXPECT_NE(u.out.find("\"code\":-32700"), std::string::npos) << u.out;
  EXPECT_NE(u.out.find(R"({"id":7,"jsonrpc":"2.0","result":{}})"), std::string::npos) << u.out;
}

// The forbidden push comes after 104857600 filler bytes, so the refusal appears only if the
// command is judged to its end. A failure prints just the first 300 characters of output.
TEST_F(Ostili, UnComandoEnormeEUnoQualunque) {
  // A hundred megabytes of command line: read in one linear pass, and still judged.
  auto comando = "git status; " + std::string(100u << 20, 'x') + "; git push";
  auto evento = Json{
      {"hook_event_name", "PreToolUse"},
      {"cwd", wt},
      {"tool_name", "Bash"},
      {"tool_input", {{"command", comando}}},
      {"session_id",
       "s"}}.dump();
  auto u = lancia({TESMO_BIN, "hook"}, evento, wt, env(), 60);
  EXPECT_FALSE(u.scaduto);
  EXPECT_NE(u.out.find("Tesmo: niente push."), std::string::npos) << u.out.substr(0, 300);
}

TEST_F(Ostili, ScritturaFallitaNonSiConferma) {
  // A file-size limit makes every write of a state file fail: status 1 naming the file, the old file kept.
  ASSERT_EQ(lancia({TESMO_BIN, "prenota", "primo.txt"}, "", wt, env()).stato, 0);
  auto prima = leggi(dati() + "/prenotazioni.json");
  // The limit is set inside the child shell, so the test process can still write. Exceeding it
  // raises SIGXFSZ, which kills by default; status 1 therefore also shows that the tool survived
  // to report the error.
  auto u = sh("ulimit -f 0; \"$T\" prenota secondo.txt", wt);
  EXPECT_EQ(u.stato, 1);
  EXPECT_EQ(u.out.rfind("Tesmo: non riesco a scrivere " + dati() + "/prenotazioni.json: ", 0), 0u) << u.out;
  EXPECT_EQ(leggi(dati() + "/prenotazioni.json"), prima);
  for (const auto* comando : {"libera", "annulla"}) {
    auto v = sh(std::string("ulimit -f 0; \"$T\" ") + comando, wt);
    // Under the same limit libera must report failure, while annulla is expected to end with 0.
    EXPECT_EQ(v.stato, comando == std::string("libera") ? 1 : 0) << comando << ": " << v.out;
  }
  EXPECT_EQ(leggi(dati() + "/prenotazioni.json"), prima);
  auto mcp =
      sh("ulimit -f 0; printf '%s\\n' '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":"
         "{\"name\":\"tesmo_prenota\",\"arguments\":{\"file\":[\"terzo.txt\"]}}}' | \"$T\" mcp",
         wt);
  // Over MCP the failure travels in the tool result, so the output is checked rather than the exit
  // status.
  EXPECT_NE(mcp.out.find("\"isError\":true"), std::string::npos) << mcp.out;
  EXPECT_NE(mcp.out.find("non riesco a scrivere"), std::string::npos) << mcp.out;
  EXPECT_EQ(leggi(dati() + "/prenotazioni.json"), prima);
}

}  // namespace
}  // namespace tesmo::prova
