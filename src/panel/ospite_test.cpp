#include "panel/ospite.hpp"

#include <gtest/gtest.h>

#include "panel/pannello.hpp"

namespace tesmo::Pannello {
namespace {

JsonOrdinato j(const std::string& testo) { return JsonOrdinato::parse(testo); }

TEST(Ospite, GanciUnitiSenzaPerdereNienteNeDoppiare) {
  const std::string esistente = R"({"z": 1, "hooks": {"Stop": [{"hooks": [{"type": "command",
      "command": "altro"}]}], "PostToolUse": []}, "a": [2]})";
  auto una = conGanci(esistente, "/b/tesmo", false);
  EXPECT_EQ(conGanci(una, "/b/tesmo", false), una);  // nothing twice
  auto v = j(una);
  EXPECT_EQ(v["z"], 1);
  EXPECT_EQ(v["a"], JsonOrdinato::array({2}));
  EXPECT_EQ(v["hooks"]["PostToolUse"], JsonOrdinato::array());
  ASSERT_EQ(v["hooks"]["Stop"].size(), 2u);
  EXPECT_EQ(v["hooks"]["Stop"][0]["hooks"][0]["command"], "altro");
  EXPECT_EQ(v["hooks"]["Stop"][1]["hooks"][0]["command"], "/b/tesmo hook");
  EXPECT_EQ(v["hooks"]["PreToolUse"][0]["matcher"], kStrumenti);
  EXPECT_EQ(v.begin().key(), "z");  // the file's own order is kept
  EXPECT_EQ(j(conGanci("{}", "/a b/tesmo", false))["hooks"]["SessionStart"][0]["hooks"][0]["command"],
            "'/a b/tesmo' hook");
  // A new install after one from another path: one set of entries, the new path's.
  auto prima = conGanci("{}", "/usr/local/bin/tesmo", false);
  EXPECT_EQ(j(conGanci(prima, "/usr/bin/tesmo", false)), j(conGanci("{}", "/usr/bin/tesmo", false)));
}

// The user's own entries keep their bytes, odd spacing and numbers no double holds included; only tesmo's
// elements are added, and taking them away gives the original bytes back.
TEST(Ospite, IlFileDellHostCambiaSoloDoveCambiaTesmo) {
  const std::vector<std::string> originali = {
      "{\"n\": 123456789012345678901234567890,  \"hooks\" : {\"PreToolUse\":[ "
      "{\"matcher\":\"Bash\",\"hooks\":"
      "[{\"type\":\"command\",\"command\":\"echo  x\"}]} ]},\n\"z\":[1 ,2]}",
      "{\n    \"env\": {\"K\": \"v\"},\n    \"hooks\": {\n        \"Stop\": [\n            {\"hooks\": []}\n "
      " "
      "      ]\n    }\n}\n",
      "{}", "{ \"a\": \"}\\\"\" }"};
  for (const auto& originale : originali) {
    auto scritto = conGanci(originale, "/usr/bin/tesmo", false);
    ASSERT_TRUE(Documento::da(scritto)) << scritto;
    auto v = j(scritto);
    for (const auto* evento : {"PreToolUse", "SessionStart", "Stop"}) {
      EXPECT_EQ(v["hooks"][evento].back()["hooks"][0]["command"], "/usr/bin/tesmo hook") << scritto;
    }
    EXPECT_EQ(conGanci(scritto, "/usr/bin/tesmo", true), originale) << scritto;
  }
  // What only tesmo's entries filled goes with them: an empty "hooks" cannot say who made it.
  EXPECT_EQ(conGanci(conGanci("{\"hooks\": {}}", "/usr/bin/tesmo", false), "/usr/bin/tesmo", true), "{}");
  // The user's group keeps its bytes when tesmo's is added beside it.
  auto scritto = conGanci(originali[0], "/usr/bin/tesmo", false);
  EXPECT_EQ(
      scritto.rfind(
          "{\"n\": 123456789012345678901234567890,  \"hooks\" : {\"PreToolUse\":[ {\"matcher\":\"Bash\","
          "\"hooks\":[{\"type\":\"command\",\"command\":\"echo  x\"}]}, {",
          0),
      0u)
      << scritto;
}

TEST(Ospite, LeVociDiTesmoDietroPrefissiERedirezioni) {
  struct Caso {
    const char* comando;
    bool nostro;
  };
  for (const auto& c : std::vector<Caso>{{"/usr/local/bin/tesmo hook", true},
                                         {"'/a b/tesmo' hook", true},
                                         {"tesmo hook", true},
                                         {"/usr/bin/tesmo hook ", true},
                                         {"/usr/bin/tesmo-pannello hook", false},
                                         {"/usr/bin/tesmo hook --altro", false},
                                         {"altro hook", false},
                                         {"hook", false},
                                         {"/usr/bin/tesmo  hook", true},
                                         {"/usr/bin/tesmo\thook", true},
                                         {"echo /x/tesmo hook", false},
                                         {"nice -n 5 /usr/bin/tesmo hook", false},
                                         {"cd /x && /usr/bin/tesmo hook", false},
                                         {"logger -t x \"/var/tesmo\" hook", false},
                                         {"/a\\ b/tesmo hook", true},
                                         {"TESMO_HOME=/srv/t /usr/local/bin/tesmo hook 2>/dev/null", true},
                                         {"A=1 B='x y' tesmo hook >/dev/null 2>&1", true},
                                         {"tesmo hook 2> /tmp/log", true},
                                         {"tesmo hook &>/dev/null", true},
                                         {"tesmo hook </dev/null", true},
                                         {"tesmo hook >", false},
                                         {"tesmo hook &", false},
                                         {"tesmo hook | tee x", false},
                                         {"1A=x tesmo hook", false},
                                         {"X=$(id) tesmo hook", false}}) {
    EXPECT_EQ(eNostro(c.comando, "hook"), c.nostro) << c.comando;
  }
  // Such an entry stays where it is, prefixes and redirections with it; a move changes only its program.
  const std::string avvolto =
      R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "TESMO_HOME=/srv/t /usr/local/bin/tesmo hook 2>/dev/null"}]}]}})";
  auto v = j(conGanci(avvolto, "/usr/bin/tesmo", false));
  ASSERT_EQ(v["hooks"]["Stop"].size(), 1u);
  EXPECT_EQ(v["hooks"]["Stop"][0]["hooks"][0]["command"],
            "TESMO_HOME=/srv/t /usr/bin/tesmo hook 2>/dev/null");
  auto stesso = conGanci(avvolto, "/usr/local/bin/tesmo", false);
  EXPECT_EQ(j(stesso)["hooks"]["Stop"], j(avvolto)["hooks"]["Stop"]);
  EXPECT_EQ(conGanci(stesso, "/usr/local/bin/tesmo", false), stesso);
  // An earlier path's entries go from anywhere, anyone else's stay, groups emptied by that go too.
  auto ganci = conGanci(R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "/old/tesmo hook"},
      {"type": "command", "command": "altro"}]}], "SessionStart": [{"hooks": [{"command": "/old/tesmo hook"}]}],
      "Strano": [5]}})",
                        "/x/tesmo", true);
  EXPECT_EQ(j(ganci), j(R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "altro"}]}],
      "Strano": [5]}})"));
}

TEST(Ospite, ServerMcpAccantoAgliAltriENonAlPostoDiQuelloDiUnAltro) {
  auto server = conServer(R"({"mcpServers": {"altro": {"command": "x"}}, "k": true})", {"mcpServers"},
                          "/a b/tesmo", false);
  ASSERT_EQ(server.rifiuto, "");
  auto v = j(server.testo);
  EXPECT_EQ(v["k"], true);
  EXPECT_EQ(v["mcpServers"]["altro"]["command"], "x");
  EXPECT_EQ(v["mcpServers"]["tesmo"]["command"], "/a b/tesmo");  // run without a shell: no quoting
  EXPECT_EQ(v["mcpServers"]["tesmo"]["args"], JsonOrdinato::array({"mcp"}));
  // An earlier install's server under another name goes; the user's own "tesmo" is refused, untouched.
  auto vecchio = conServer(R"({"mcpServers": {"vecchio": {"command": "/usr/local/bin/tesmo", "args": ["mcp"]},
      "altro": {"command": "/usr/local/bin/tesmo", "args": ["x"]}}})",
                           {"mcpServers"}, "/usr/bin/tesmo", false);
  EXPECT_EQ(j(vecchio.testo)["mcpServers"].size(), 2u);
  EXPECT_FALSE(j(vecchio.testo)["mcpServers"].contains("vecchio"));
  const std::string suo = R"({"mcpServers": {"tesmo": {"command": "node", "args": ["tesmo.js"]}}})";
  auto rifiutato = conServer(suo, {"mcpServers"}, "/usr/bin/tesmo", false);
  EXPECT_EQ(rifiutato.testo, suo);
  EXPECT_NE(rifiutato.rifiuto.find("non esegue \"tesmo mcp\" (\"node\")"), std::string::npos)
      << rifiutato.rifiuto;
  EXPECT_EQ(conServer(suo, {"mcpServers"}, "/usr/bin/tesmo", true).testo, suo);  // not tesmo's to take
  // A project's member of the host's file, made on the way and gone again with tesmo's server.
  const std::string grande =
      "{\n  \"numStartups\": 41,\n  \"projects\": {\n    \"/altro\": {\"allowedTools\": []},\n    \"/p\": "
      "{\n      \"history\": [1, 2]\n    }\n  }\n}\n";
  for (const auto* p : {"/p", "/nuovo"}) {
    auto locale = conServer(grande, {"projects", p, "mcpServers"}, "/usr/bin/tesmo", false);
    EXPECT_EQ(j(locale.testo)["projects"][p]["mcpServers"]["tesmo"]["command"], "/usr/bin/tesmo")
        << locale.testo;
    EXPECT_EQ(j(locale.testo)["projects"]["/altro"], j(R"({"allowedTools": []})"));
    EXPECT_EQ(conServer(locale.testo, {"projects", p, "mcpServers"}, "/usr/bin/tesmo", true).testo, grande);
  }
  EXPECT_EQ(formaStrana(j(R"({"hooks": {"PreToolUse": {}}})"), {"hooks"}),
            "\"hooks\".\"PreToolUse\" non è un elenco");
  EXPECT_EQ(formaStrana(j(R"({"mcpServers": []})"), {"mcpServers"}), "\"mcpServers\" non è un oggetto");
  EXPECT_EQ(formaStrana(j(R"({"projects": {"/p": 1}})"), {"projects", "/p", "mcpServers"}),
            "\"projects\".\"/p\" non è un oggetto");
  EXPECT_EQ(formaStrana(j(R"({"hooks": {"Stop": []}})"), {"hooks"}), std::nullopt);
}

TEST(Ospite, UnDocumentoCambiaSoloDoveSiCambia) {
  auto d = Documento::da("{\"n\": 123456789012345678901234567890,  \"a\" : {\"x\": []},\n\"z\":[1 ,2]}");
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->sostituisci({"a"}, JsonOrdinato::object()));
  EXPECT_EQ(d->testo(), "{\"n\": 123456789012345678901234567890,  \"a\" : {},\n\"z\":[1 ,2]}");
  ASSERT_TRUE(d->aggiungi({"z"}, std::nullopt, 3));
  EXPECT_EQ(d->testo(), "{\"n\": 123456789012345678901234567890,  \"a\" : {},\n\"z\":[1 ,2, 3]}");
  ASSERT_TRUE(d->togli({"n"}));
  EXPECT_EQ(d->testo(), "{\"a\" : {},\n\"z\":[1 ,2, 3]}");
  EXPECT_FALSE(d->togli({"nessuno"}));
  EXPECT_FALSE(d->aggiungi({"z"}, "k", 1));  // an array takes no key
  EXPECT_FALSE(Documento::da("[1"));
  EXPECT_FALSE(Documento::da("{} x"));
  EXPECT_EQ(Documento::da("{\"a\": 1, \"a\": 2}")->valore({"a"}),
            JsonOrdinato(2));  // the last one, as readers do
}

}  // namespace
}  // namespace tesmo::Pannello
