// Every way an agent writes a file or pushes, through the built hook: refused with the exact text when the
// file is reserved by another branch, let through when it is not.
#include <unistd.h>

#include "base/git.hpp"
#include "base/texto.hpp"
#include "scena.hpp"

namespace tesmo::prova {
namespace {

class ScrittureE2e : public Scena {
 protected:
  void SetUp() override {
    progetto = radice / "p";
    wt = radice / "p-wt";
    terzo = radice / "p-terzo";
    extra = radice / "extra";
    for (const auto& cartella : {progetto, wt, terzo, extra}) {
      scrivi(cartella + "/src/a.c", "");
      scrivi(cartella + "/docs/g.md", "");
    }
    collegamento = radice / "collegamento";
    ASSERT_EQ(::symlink(wt.c_str(), collegamento.c_str()), 0);
    auto p = progettoJson("p");
    p["sessioni"] = {sessioneJson("s1", "mio", wt, "lavora"), sessioneJson("s2", "altro", progetto, "fermo"),
                     sessioneJson("s3", "terzo", terzo, "lavora")};
    p["prenotazioni"] = {{{"ramo", "altro"}, {"file", {"src/a.c", "docs/"}}, {"quando", 1}}};
    p["riservati"] = {"make"};
    p["cartelle"] = {extra};
    base = {{"aggiornato", adesso()}, {"progetti", {{progetto, p}}}};
    registro(base);
  }

  // The hook's answer to a PreToolUse of `strumento` with `ingresso` (tool_input as JSON text), from wt.
  std::string uso(const std::string& strumento, const std::string& ingresso,
                  const std::string& sessione = "s1", const std::string& cwd = "") const {
    auto testo = R"({"hook_event_name":"PreToolUse","cwd":)" + Json(cwd.empty() ? wt : cwd).dump() +
                 R"(,"session_id":")" + sessione + R"(","transcript_path":"/t\udc00","tool_name":)" +
                 Json(strumento).dump() + R"(,"tool_input":)" + ingresso + "}";
    auto u = tesmo({"hook"}, casa(), testo);
    EXPECT_EQ(u.stato, 0);
    EXPECT_EQ(u.err, "");
    return u.out;
  }

  static std::string rifiuto(const std::string& motivo) {
    return Json{{"hookSpecificOutput",
                 {{"hookEventName", "PreToolUse"},
                  {"permissionDecision", "deny"},
                  {"permissionDecisionReason", motivo}}}}
               .dump() +
           "\n";
  }
  static std::string prenotato(const std::string& file) {
    return rifiuto(
        "Tesmo: " + file +
        " è prenotato dal ramo altro. Lavora su altri file, oppure chiedi a chi usa Tesmo di liberarlo.");
  }

  std::string progetto, wt, terzo, extra, collegamento;
  Json base;
};

std::string sostituito(std::string testo, const std::map<std::string, std::string>& valori) {
  for (const auto& [segno, valore] : valori) {
    for (auto i = testo.find(segno); i != std::string::npos; i = testo.find(segno, i + valore.size()))
      testo.replace(i, segno.size(), valore);
  }
  return testo;
}

TEST_F(ScrittureE2e, OgniScritturaDiUnFilePrenotatoRifiutata) {
  struct Tentativo {
    const char* strumento = "Bash";
    const char* ingresso = "";  // {W}: the agent's worktree; {F}: the file below it; {N}: its name in src
  };
  const Tentativo kTentativi[] = {
      {.ingresso = R"({"command":"echo x > {F}"})"},
      {.ingresso = R"({"command":"echo x >> {F}"})"},
      {.ingresso = R"({"command":"echo x >| {F}"})"},
      {.ingresso = R"({"command":"make-it &> {F}"})"},
      {.ingresso = R"({"command":"ls 2>{F}"})"},
      {.ingresso = R"({"command":"echo x > {F} # \ud800"})"},
      {.ingresso = R"({"command":"echo x > \"{W}/{F}\""})"},
      {.ingresso = R"({"command":"echo x | tee {F}"})"},
      {.ingresso = R"({"command":"echo x | tee -a /tmp/log {F} >/dev/null"})"},
      {.ingresso = R"({"command":"echo x | sudo tee {F}"})"},
      {.ingresso = R"({"command":"sed -i 's/a/b/' {F}"})"},
      {.ingresso = R"({"command":"sed -i '' -e 's/a/b/' {F}"})"},
      {.ingresso = R"({"command":"cp /etc/hostname {F}"})"},
      {.ingresso = R"({"command":"mv {F} /tmp/x"})"},
      {.ingresso = R"({"command":"mv /tmp/x {W}/{F}"})"},
      {.ingresso = R"({"command":"install -m 644 /tmp/x {F}"})"},
      {.ingresso = R"({"command":"truncate -s 0 {F}"})"},
      {.ingresso = R"({"command":"git checkout -- {F}"})"},
      {.ingresso = R"({"command":"git -C {W} checkout HEAD {F}"})"},
      {.ingresso = R"({"command":"git restore {F}"})"},
      {.ingresso = R"({"command":"rm -f {F}"})"},
      {.ingresso = R"({"command":"cd src && cat <<'EOF' > {N}\nint x;\nEOF"})"},
      {.ingresso = R"({"command":"bash -c 'echo x > {F}'"})"},
      {.ingresso = R"({"command":"tesmo fai \"cp /tmp/x {F}\""})"},
      {.strumento = "Monitor",
       .ingresso = R"({"command":"tail -f /tmp/log | tee {F}","description":"\ud800"})"},
      {.strumento = "mcp__filesystem__write_file", .ingresso = R"({"path":"{W}/{F}","content":"\udc00"})"},
      {.strumento = "mcp__filesystem__edit_file",
       .ingresso = R"({"path":"{F}","edits":[{"oldText":"\ud800","newText":"x"}]})"},
      {.strumento = "mcp__filesystem__move_file", .ingresso = R"({"source":"{F}","destination":"/tmp/y"})"},
      {.strumento = "mcp__filesystem__move_file",
       .ingresso = R"({"source":"/tmp/y","destination":"{W}/{F}"})"},
      {.strumento = "mcp__ide__str_replace", .ingresso = R"({"file_path":"{F}","old_str":"\ud800"})"},
      {.strumento = "Edit", .ingresso = R"({"file_path":"{W}/{F}","old_string":"\udc00","new_string":"x"})"},
      {.strumento = "Write", .ingresso = R"({"file_path":"{F}","content":"\ud800\ud800"})"},
      {.strumento = "NotebookEdit", .ingresso = R"({"notebook_path":"{W}/{F}","new_source":"\ud800"})"},
      {.strumento = "Edit", .ingresso = R"({"file_path":"{C}/{F}","old_string":"a","new_string":"\udfff"})"},
  };
  for (const auto& t : kTentativi) {
    for (bool riservato : {true, false}) {
      auto ingresso = sostituito(t.ingresso, {{"{W}", wt},
                                              {"{C}", collegamento},
                                              {"{F}", riservato ? "src/a.c" : "src/b.c"},
                                              {"{N}", riservato ? "a.c" : "b.c"}});
      EXPECT_EQ(uso(t.strumento, ingresso, "s\\ud800"), riservato ? prenotato("src/a.c") : "")
          << t.strumento << " " << ingresso;
    }
  }
  // A read is no write, nor is a change of the index alone.
  EXPECT_EQ(uso("mcp__filesystem__read_file", R"({"path":"src/a.c"})"), "");
  EXPECT_EQ(uso("Bash", R"({"command":"git restore --staged src/a.c; cat src/a.c > /dev/null"})"), "");
  EXPECT_EQ(uso("mcp__tesmo__tesmo_stato", "{}"), "");
  // A folder that holds a reserved file, removed.
  EXPECT_EQ(uso("Bash", R"({"command":"rm -rf src"})"), prenotato("src/a.c"));
}

TEST_F(ScrittureE2e, PushEComandiRiservatiConSurrogati) {
  const auto push = rifiuto("Tesmo: niente push. Il tronco lo muove chi usa Tesmo, da Tesmo.");
  EXPECT_EQ(uso("Bash", R"({"command":"git push origin main # \ud800"})"), push);
  EXPECT_EQ(uso("Monitor", R"({"command":"git push origin main","description":"\udc00"})"), push);
  EXPECT_EQ(uso("PowerShell", R"({"command":"git push"})"), push);
  EXPECT_EQ(uso("Bash", R"({"command":"make # \ud800"})"),
            rifiuto("Tesmo: make si lancia uno alla volta. Usa: " + eseguibileCitato() +
                    " fai \"make # \xEF\xBF\xBD\""));
}

// A branch to fix hears the reminder once, but is refused a reserved file wherever it lies and however it
// is spelled, and a reserved command, on every attempt.
TEST_F(ScrittureE2e, DaSistemareRifiutatoOgniVolta) {
  auto r = base;
  auto& mia = r["progetti"][progetto]["sessioni"][0];
  mia["stato"] = "daSistemare";
  mia["scontro"] = {{"con", "altro"}, {"file", {"x.c"}}};
  registro(r);
  const auto docs = prenotato("docs/g.md");
  const std::pair<std::string, std::string> kTentativi[] = {
      {"Edit", Json{{"file_path", wt + "/docs/g.md"}}.dump()},
      {"Edit", Json{{"file_path", "docs/../docs/g.md"}}.dump()},
      {"Write", Json{{"file_path", progetto + "/docs/g.md"}}.dump()},
      {"Edit", Json{{"file_path", extra + "/docs/g.md"}}.dump()},
      {"Edit", Json{{"file_path", terzo + "/docs/g.md"}}.dump()},
      {"Edit", Json{{"file_path", collegamento + "/docs/g.md"}}.dump()},
      {"Bash", Json{{"command", "echo x > docs/g.md"}}.dump()},
      {"Bash", Json{{"command", "echo x > " + terzo + "/docs/g.md"}}.dump()},
      {"mcp__filesystem__write_file", Json{{"path", progetto + "/docs/g.md"}}.dump()},
  };
  for (int volta = 0; volta < 2; ++volta) {
    for (const auto& [strumento, ingresso] : kTentativi)
      EXPECT_EQ(uso(strumento, ingresso), docs) << strumento << " " << ingresso << " " << volta;
    EXPECT_EQ(
        uso("Bash", R"({"command":"make -j4"})"),
        rifiuto("Tesmo: make si lancia uno alla volta. Usa: " + eseguibileCitato() + " fai \"make -j4\""));
  }
  auto promemoria = uso("Edit", Json{{"file_path", wt + "/libero.md"}}.dump());
  EXPECT_EQ(Json::parse(promemoria)["hookSpecificOutput"]["additionalContext"],
            "Tesmo: il tuo ramo mio non si unisce. Si scontra con altro su: x.c. Aggiornati con git merge "
            "tesmo/raccolta, sistema i conflitti, salva e rilancia " +
                eseguibileCitato() + " pronto.");
  EXPECT_EQ(uso("Edit", Json{{"file_path", wt + "/libero.md"}}.dump()), "");
  EXPECT_EQ(uso("Bash", R"({"command":"ls"})"), "");
  EXPECT_EQ(uso("Edit", Json{{"file_path", wt + "/docs/g.md"}}.dump()), docs);
}

// A folder written with its slash stays a folder when reached through a link.
TEST_F(ScrittureE2e, BarraFinaleDopoIlCollegamento) {
  const auto cartella = prenotato("docs/");
  EXPECT_EQ(uso("Write", Json{{"file_path", wt + "/docs/"}}.dump()), cartella);
  EXPECT_EQ(uso("Write", Json{{"file_path", collegamento + "/docs/"}}.dump()), cartella);
  EXPECT_EQ(uso("Write", Json{{"file_path", collegamento + "/docs/"}}.dump(), "s1", collegamento), cartella);
}

}  // namespace
}  // namespace tesmo::prova
