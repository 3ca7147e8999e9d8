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

TEST(Hook, FormeDellaRisposta) {
  EventoHook pre{"PreToolUse", "/w", "", "", "", false};
  EventoHook stop{"Stop", "/w", "", "", "", false};
  EXPECT_EQ(rispostaHost(pre, risposta::Niente{}), std::nullopt);
  EXPECT_EQ(*rispostaHost(pre, risposta::Blocca{"no"}),
            Json::parse(R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",
              "permissionDecisionReason":"no"}})"));
  EXPECT_EQ(*rispostaHost(stop, risposta::Blocca{"aspetta"}), Json::parse(R"({"decision":"block","reason":"aspetta"})"));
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
