#include "panel/pannello.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "panel/ospite.hpp"
#include "panel/porta.hpp"

namespace tesmo::Pannello {
namespace {

TEST(Pannello, ParoleSicureDaIncollare) {
  EXPECT_EQ(perShell("/usr/local/bin/tesmo"), "/usr/local/bin/tesmo");
  EXPECT_EQ(perShell("/opt/a b/tesmo"), "'/opt/a b/tesmo'");
  EXPECT_EQ(perShell("/x/$(rm -rf ~)`y`"), "'/x/$(rm -rf ~)`y`'");
  EXPECT_EQ(perShell("/it's"), "'/it'\\''s'");
  EXPECT_EQ(perShell(""), "''");
}

TEST(Pannello, QuantoTempoFa) {
  EXPECT_EQ(fa(0), "0 s");
  EXPECT_EQ(fa(119.9), "119 s");
  EXPECT_EQ(fa(120), "2 min");
  EXPECT_EQ(fa(7200), "2 h");
  EXPECT_EQ(fa(3 * 86400), "3 g");
  EXPECT_EQ(fa(-5), "0 s");
  EXPECT_EQ(fa(std::nan("")), "0 s");
}

TEST(Pannello, GanciUnitiSenzaPerdereNienteNeDoppiare) {
  auto esistente = JsonOrdinato::parse(R"({"z": 1, "hooks": {"Stop": [{"hooks": [{"type": "command",
      "command": "altro"}]}], "PostToolUse": []}, "a": [2]})");
  auto una = conGanci(esistente, "/b/tesmo");
  auto due = conGanci(una, "/b/tesmo");
  EXPECT_EQ(una, due);
  EXPECT_EQ(una["z"], 1);
  EXPECT_EQ(una["a"], JsonOrdinato::array({2}));
  EXPECT_EQ(una["hooks"]["PostToolUse"], JsonOrdinato::array());
  ASSERT_EQ(una["hooks"]["Stop"].size(), 2u);
  EXPECT_EQ(una["hooks"]["Stop"][0]["hooks"][0]["command"], "altro");
  EXPECT_EQ(una["hooks"]["Stop"][1]["hooks"][0]["command"], "/b/tesmo hook");
  EXPECT_EQ(una["hooks"]["PreToolUse"][0]["matcher"], kStrumenti);
  EXPECT_EQ(una.begin().key(), "z");  // the file's own order is kept
  auto spazio = conGanci(JsonOrdinato::object(), "/a b/tesmo");
  EXPECT_EQ(spazio["hooks"]["SessionStart"][0]["hooks"][0]["command"], "'/a b/tesmo' hook");
}

TEST(Pannello, IlFileDellHostCambiaSoloDoveCambiaTesmo) {
  // Every other byte as written: numbers too big for a double, spacing, order; the member replaced or added.
  const std::string testo =
      "{\"n\": 123456789012345678901234567890,  \"hooks\" : {\"x\": []},\n\"z\":[1 ,2]}";
  EXPECT_EQ(conMembro(testo, "hooks", JsonOrdinato::object()),
            "{\"n\": 123456789012345678901234567890,  \"hooks\" : {},\n\"z\":[1 ,2]}");
  EXPECT_EQ(conMembro("{\"a\": \"}\\\"\" }", "mcpServers", JsonOrdinato{{"t", 1}}),
            "{\"a\": \"}\\\"\",\n  \"mcpServers\": {\n    \"t\": 1\n  } }");
  EXPECT_EQ(conMembro("{ }", "b", JsonOrdinato::array()), "{\n  \"b\": []\n }");
  EXPECT_EQ(conMembro("[1]", "b", 1), std::nullopt);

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
                                         {"/a\\ b/tesmo hook", true}}) {
    EXPECT_EQ(eNostro(c.comando, "hook"), c.nostro) << c.comando;
  }
  // An earlier path's entries go, anyone else's stay, groups emptied by that go too.
  auto ganci = JsonOrdinato::parse(R"({"Stop": [{"hooks": [{"type": "command", "command": "/old/tesmo hook"},
      {"type": "command", "command": "altro"}]}], "SessionStart": [{"hooks": [{"command": "/old/tesmo hook"}]}],
      "Strano": [5]})");
  EXPECT_EQ(senzaGanci(ganci),
            JsonOrdinato::parse(R"({"Stop": [{"hooks": [{"type": "command", "command": "altro"}]}],
      "Strano": [5]})"));
  auto server = JsonOrdinato::parse(R"({"vecchio": {"command": "/usr/local/bin/tesmo", "args": ["mcp"]},
      "altro": {"command": "/usr/local/bin/tesmo", "args": ["x"]}})");
  EXPECT_EQ(senzaServer(server),
            JsonOrdinato::parse(R"({"altro": {"command": "/usr/local/bin/tesmo", "args": ["x"]}})"));
  EXPECT_EQ(formaStrana(JsonOrdinato::parse(R"({"hooks": {"PreToolUse": {}}})"), "hooks"),
            "\"hooks\".\"PreToolUse\" non è un elenco");
  EXPECT_EQ(formaStrana(JsonOrdinato::parse(R"({"mcpServers": []})"), "mcpServers"),
            "\"mcpServers\" non è un oggetto");
  EXPECT_EQ(formaStrana(JsonOrdinato::parse(R"({"hooks": {"Stop": []}})"), "hooks"), std::nullopt);
  // A new install after one from another path: one set of entries, the new path's.
  auto una = conGanci(JsonOrdinato::object(), "/usr/local/bin/tesmo");
  auto due = conGanci(una, "/usr/bin/tesmo");
  EXPECT_EQ(due, conGanci(JsonOrdinato::object(), "/usr/bin/tesmo"));
}

TEST(Pannello, LaRaccoltaSiPortaSoloVerificataSulTroncoEDaUnaCartellaPulita) {
  const DaPortare buona{.tronco = "main",
                        .raccolta = "r2",
                        .dellaCoda = "r2",
                        .osservato = true,
                        .testaTronco = "t1",
                        .sopraIlTronco = true,
                        .ramoPrincipale = "main"};
  EXPECT_EQ(percheNonPorto(buona), std::nullopt);
  struct Caso {
    std::function<void(DaPortare&)> cambia;
    const char* detto;
  };
  const std::vector<Caso> casi = {
      {[](DaPortare& d) { d.raccolta.reset(); }, "non c'è ancora una raccolta da portare."},
      {[](DaPortare& d) { d.testaTronco = "r2"; },
       "la raccolta è già tutta nel tronco main: niente da portare."},
      {[](DaPortare& d) { d.dellaCoda = "altro"; }, "tesmo/raccolta non è quella che la coda ha verificato"},
      {[](DaPortare& d) { d.inVerifica = true; }, "c'è una verifica in corso"},
      {[](DaPortare& d) { d.osservato = false; }, "tesmo-osserva non sta girando"},
      {[](DaPortare& d) { d.ritirati = {"uno"}; },
       "uno non è più dichiarato come quando è entrato nella raccolta"},
      {[](DaPortare& d) { d.sopraIlTronco = false; }, "il tronco main è andato avanti per conto suo"},
      {[](DaPortare& d) { d.ramoPrincipale = "uno"; },
       "la cartella principale non è sul tronco main (è su uno): passaci con git switch main e riprova."},
      {[](DaPortare& d) { d.ramoPrincipale = ""; }, "(HEAD staccato)"},
      {[](DaPortare& d) { d.modifiche = true; }, "la cartella principale ha modifiche non salvate"},
      {[](DaPortare& d) { d.illeggibile = true; }, "la coda non unisce niente"},
  };
  for (const auto& c : casi) {
    auto d = buona;
    c.cambia(d);
    auto no = percheNonPorto(d);
    ASSERT_TRUE(no) << c.detto;
    EXPECT_NE(no->find(c.detto), std::string::npos) << *no;
  }
}

TEST(Pannello, LaRaccoltaPortataDiceCosaLasciaFuori) {
  EXPECT_EQ(cosaResta({}), "");
  EXPECT_EQ(cosaResta({.rami = {"tre"}}), "Resta fuori tre, che la raccolta non ha ancora.");
  EXPECT_EQ(cosaResta({.rami = {"tre", "quattro"}, .rinnovati = {{"uno", "aaaaaaa111", "bbbbbbb222"}}}),
            "Di uno entra il commit aaaaaaa, come era entrato: la sua dichiarazione più recente (bbbbbbb) "
            "aspetta la coda. Restano fuori tre, quattro, che la raccolta non ha ancora.");
}

TEST(Pannello, ServerMcpAccantoAgliAltri) {
  auto server = conServer(JsonOrdinato::parse(R"({"mcpServers": {"altro": {"command": "x"}}, "k": true})"),
                          "/a b/tesmo");
  EXPECT_EQ(server["k"], true);
  EXPECT_EQ(server["mcpServers"]["altro"]["command"], "x");
  EXPECT_EQ(server["mcpServers"]["tesmo"]["command"], "/a b/tesmo");  // run without a shell: no quoting
  EXPECT_EQ(server["mcpServers"]["tesmo"]["args"], JsonOrdinato::array({"mcp"}));
}

TEST(Pannello, StatoDelRegistroPerUnaPersona) {
  constexpr double kOra = 1'000'000;
  EXPECT_EQ(stato(std::nullopt, {}, kOra).rfind("Registro: assente. Le protezioni sono spente", 0), 0u);
  EXPECT_EQ(stato(kOra - 120, {}, kOra).rfind("Registro: aggiornato 2 min fa.\n", 0), 0u);
  EXPECT_EQ(stato(kOra - 600, {}, kOra).rfind("Registro: fermo da 10 min. Le protezioni", 0), 0u);

  ProgettoRegistro voce;
  voce.tronco = "main";
  Sessione s;
  s.ramo = "b";
  s.cartella = "/p-b";
  s.stato = StatoSessione::daSistemare;
  s.scontro = Scontro{"a", {"x.txt"}};
  s.eta = 90;
  voce.sessioni = {s};
  voce.coda = {"c"};
  voce.raccolta = {"a"};
  voce.prenotazioni = {{"a", {"docs/", "x.txt"}, kOra}};
  voce.semaforo = Lanterna{"a", "make", kOra - 40, 77};
  voce.verifica =
      Verifica{"make test", "fallita (stato 2)", kOra - 300, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\nerrore\n\n"};
  Quadro q{"/p", {}, false, &voce};
  q.impostazioni.riservati = {"make"};
  auto testo = stato(kOra, {q}, kOra);
  for (const auto* atteso :
       {"\n/p\n  Guardia: spenta · guardia via git: spenta\n  Si accende con: tesmo-pannello accendi /p\n",
        "  Comandi riservati: make\n",
        "  Agenti (1):\n    b · da sistemare: si scontra con a su x.txt · /p-b · 0 file · attivo 90 s fa\n",
        "  Coda: c\n  Raccolta (tesmo/raccolta): a\n  Da sistemare: b (scontro con a su x.txt)\n",
        "  Ultima verifica: make test: fallita (stato 2), 5 min fa\n    | 3\n",
        "    | 11\n    | errore\n  Prenotazioni: a: docs/, x.txt\n",
        "  Semaforo: tenuto da a per \"make\" da 40 s (processo 77)\n"}) {
    EXPECT_NE(testo.find(atteso), std::string::npos) << atteso << "\nin:\n" << testo;
  }
  // What keeps the queue from moving, and which rules file it follows, in words.
  q.ostacolo = "tesmo/raccolta/x";
  q.regoleDiverse = "main";
  voce.sessioni[0].avviso = "Tesmo: il tuo ramo b contiene il lavoro di a";
  testo = stato(kOra, {q}, kOra);
  for (const auto* atteso : {"  tesmo.toml nella cartella principale non è quello del tronco main: la coda "
                             "segue quello del tronco.\n",
                             "  Coda ferma: il ramo tesmo/raccolta/x occupa il nome di tesmo/raccolta. "
                             "Rinominalo (git branch -m) e la "
                             "coda riparte.\n",
                             "attivo 90 s fa\n      Tesmo: il tuo ramo b contiene il lavoro di a\n"}) {
    EXPECT_NE(testo.find(atteso), std::string::npos) << atteso << "\nin:\n" << testo;
  }
  // Each state in words, the batch under verification and those waiting for the semaphore, in order.
  Sessione in = s;
  in.scontro.reset();
  in.stato = StatoSessione::inCoda;
  std::vector<std::pair<std::string, std::string>> casi{
      {"c", "c · in verifica da 40 s"}, {"d", "d · in coda, 2° di 2"}, {"e", "e · in coda ·"}};
  voce.sessioni.clear();
  for (const auto& [ramo, atteso] : casi) voce.sessioni.push_back(in), voce.sessioni.back().ramo = ramo;
  voce.coda = {"c", "d"};
  voce.inVerifica = {"c"};
  voce.semaforo = Lanterna{"tesmo/raccolta", "make test", kOra - 40, 9};
  q.attese = {Lanterna{"d", "make", kOra - 3, 12}, Lanterna{"e", "npm install", kOra - 1, 13}};
  testo = stato(kOra, {q}, kOra);
  for (const auto& [ramo, atteso] : casi)
    EXPECT_NE(testo.find("    " + atteso), std::string::npos) << atteso << testo;
  EXPECT_NE(testo.find("  In verifica: c (da 40 s)\n"), std::string::npos) << testo;
  EXPECT_NE(testo.find("  Aspettano il semaforo, in ordine: d per \"make\" da 3 s (processo 12); e per \"npm "
                       "install\" da 1 s (processo 13)\n"),
            std::string::npos)
      << testo;
  voce.semaforo.reset();
  EXPECT_NE(stato(kOra, {q}, kOra).find("c · in verifica (aspetta il semaforo)"), std::string::npos);
  q.voce = nullptr;
  EXPECT_NE(stato(kOra, {q}, kOra).find("Non è nel registro"), std::string::npos);
}

}  // namespace
}  // namespace tesmo::Pannello
