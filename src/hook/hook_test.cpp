#include "hook/hook.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/texto.hpp"

namespace tesmo {
namespace {

TEST(Hook, IngressiRifiutati) {
  for (const char* testo : {"", "null", "[]", "5", "{}", R"({"hook_event_name":"Stop"})",
                            R"({"hook_event_name":1,"cwd":"/x"})", R"({"cwd":"/x"})"}) {
    EXPECT_EQ(leggiEvento(testo), std::nullopt) << testo;
  }
}

TEST(Hook, ChiaviDellEvento) {
  auto e = leggiEvento(R"({"hook_event_name":"PreToolUse","cwd":"/w","tool_name":"Edit","session_id":"s",
    "tool_input":{"file_path":"/w/a","notebook_path":"/w/b","command":"ls"},"stop_hook_active":true})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->evento, (EventoHook{"PreToolUse", "/w", "Edit", "/w/a", "ls", true}));
  EXPECT_EQ(e->chiave, "s");
  auto n = leggiEvento(R"({"hook_event_name":"X","cwd":"/w","tool_name":3,"session_id":7,
    "tool_input":{"file_path":1,"notebook_path":"/w/n.ipynb"},"stop_hook_active":"true"})");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->evento, (EventoHook{"X", "/w", "", "/w/n.ipynb", "", false}));
  EXPECT_EQ(n->chiave, "/w");
  auto senzaIngresso = leggiEvento(R"({"hook_event_name":"X","cwd":"/w","tool_input":[1]})");
  ASSERT_TRUE(senzaIngresso);
  EXPECT_EQ(senzaIngresso->evento.file, "");
}

// The file an edit writes: a notebook edit's notebook_path wins over file_path, a relative path lies below
// cwd.
TEST(Hook, FileDellaModifica) {
  struct Caso {
    const char* nome = "";
    const char* strumento = "";
    const char* ingresso = "";
    const char* file = "";
  };
  const Caso kCasi[] = {
      {.nome = "assoluto", .strumento = "Edit", .ingresso = R"({"file_path":"/w/a"})", .file = "/w/a"},
      {.nome = "relativo",
       .strumento = "Write",
       .ingresso = R"({"file_path":"src/a.c"})",
       .file = "/w/sub/src/a.c"},
      {.nome = "relativo che sale",
       .strumento = "Edit",
       .ingresso = R"({"file_path":"../altro-wt/a.txt"})",
       .file = "/w/sub/../altro-wt/a.txt"},
      {.nome = "quaderno prima del file",
       .strumento = "NotebookEdit",
       .ingresso = R"({"file_path":"/w/x.py","notebook_path":"/w/n.ipynb"})",
       .file = "/w/n.ipynb"},
      {.nome = "quaderno relativo",
       .strumento = "NotebookEdit",
       .ingresso = R"({"notebook_path":"n.ipynb","file_path":"/w/x.py"})",
       .file = "/w/sub/n.ipynb"},
      {.nome = "quaderno senza notebook_path",
       .strumento = "NotebookEdit",
       .ingresso = R"({"file_path":"/w/x.py"})",
       .file = "/w/x.py"},
      {.nome = "altri strumenti: file_path prima",
       .strumento = "Edit",
       .ingresso = R"({"file_path":"/w/a","notebook_path":"/w/n.ipynb"})",
       .file = "/w/a"},
      {.nome = "vuoto", .strumento = "Edit", .ingresso = R"({"file_path":""})", .file = ""},
  };
  for (const auto& caso : kCasi) {
    auto e = leggiEvento(std::string(R"({"hook_event_name":"PreToolUse","cwd":"/w/sub","tool_name":")") +
                         caso.strumento + R"(","tool_input":)" + caso.ingresso + "}");
    ASSERT_TRUE(e) << caso.nome;
    EXPECT_EQ(e->evento.file, caso.file) << caso.nome;
  }
}

// A lone surrogate escape in any field reads as U+FFFD, and the event is read whole.
TEST(Hook, SurrogatiSoliInOgniCampo) {
  const std::string r = "\xEF\xBF\xBD";
  auto e = leggiEvento(
      R"({"hook_event_name":"PreToolUse\ud800","cwd":"/w\udc00","tool_name":"Bash\ud83d","session_id":"s\udfff",
    "tool_input":{"file_path":"/w/a\ud800\ud83d\ude00","command":"git push # \ud800","old_string":"\udc00"}})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->evento, (EventoHook{"PreToolUse" + r, "/w" + r, "Bash" + r, "/w/a" + r + "\xF0\x9F\x98\x80",
                                   "git push # " + r, false}));
  EXPECT_EQ(e->chiave, "s" + r);
}

// An MCP tool's path arguments are kept, in order; another tool's are not.
TEST(Hook, PercorsiDiUnoStrumentoMcp) {
  auto e = leggiEvento(R"({"hook_event_name":"PreToolUse","cwd":"/w","tool_name":"mcp__fs__move_file",
    "tool_input":{"source":"a","content":"x","destination":"/b","path":3,"target":"t","relative_path":"r"}})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->evento.percorsi,
            (std::vector<std::pair<std::string, std::string>>{
                {"source", "a"}, {"destination", "/b"}, {"target", "t"}, {"relative_path", "r"}}));
  auto edit = leggiEvento(R"({"hook_event_name":"PreToolUse","cwd":"/w","tool_name":"Edit",
    "tool_input":{"file_path":"a","path":"b"}})");
  ASSERT_TRUE(edit);
  EXPECT_TRUE(edit->evento.percorsi.empty());
  EXPECT_EQ(edit->evento.file, "/w/a");
}

TEST(Hook, FormeDellaRisposta) {
  EventoHook pre{"PreToolUse", "/w", "", "", "", false};
  EventoHook stop{"Stop", "/w", "", "", "", false};
  EXPECT_EQ(rispostaHost(pre, risposta::Niente{}), std::nullopt);
  EXPECT_EQ(*rispostaHost(pre, risposta::Blocca{"no"}),
            Json::parse(R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",
              "permissionDecisionReason":"no"}})"));
  EXPECT_EQ(*rispostaHost(stop, risposta::Blocca{"aspetta"}),
            Json::parse(R"({"decision":"block","reason":"aspetta"})"));
  EXPECT_EQ(*rispostaHost(stop, risposta::Contesto{"c"}),
            Json::parse(R"({"hookSpecificOutput":{"hookEventName":"Stop","additionalContext":"c"}})"));
}

TEST(Hook, ChiaviDeiPromemoria) {
  EventoLetto stop{{"Stop", "/w", "", "", "", false}, "s1"};
  EventoLetto pre{{"PreToolUse", "/w", "", "", "", false}, "/w"};
  EXPECT_EQ(chiavePromemoria(stop, risposta::Blocca{"x"}), "s1");
  EXPECT_EQ(chiavePromemoria(pre, risposta::Blocca{"x"}), std::nullopt);
  EXPECT_EQ(chiavePromemoria(pre, risposta::Contesto{"Tesmo: il tuo ramo"}),
            "sistemare:/w:" + std::to_string(impronta("Tesmo: il tuo ramo")));
  EXPECT_EQ(chiavePromemoria(pre, risposta::Contesto{"Tesmo: su x"}), std::nullopt);
}

}  // namespace
}  // namespace tesmo
