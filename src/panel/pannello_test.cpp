#include "panel/pannello.hpp"

#include <gtest/gtest.h>

#include <functional>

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

// Another machine's session by branch and machine; a failed verification's lines once, under it.
TEST(Pannello, StatoDiAltreMacchineEDiUnaVerificaFallita) {
  constexpr double kOra = 1'000'000;
  ProgettoRegistro voce;
  voce.nome = "app";
  Sessione s;
  s.ramo = "due";
  s.remoto = "portatile";
  s.cartella = "remoto:fdffa1317922bec91352774c64c8e08d:/casa/app-due";
  s.stato = StatoSessione::daSistemare;
  s.scontro = Scontro{"", {}};
  s.avviso = "Tesmo: il tuo ramo due non supera la verifica. Ultime righe:\nerrore 1\nerrore 2";
  voce.sessioni = {s};
  voce.verifica = Verifica{"make test", "fallita (stato 2)", kOra - 60, "errore 1\nerrore 2\n"};
  Quadro q{"/p", {}, false, &voce};
  auto testo = stato(kOra, {q}, kOra);
  EXPECT_NE(
      testo.find(
          "    due su portatile · da sistemare: non supera la verifica dopo l'unione · /casa/app-due · "),
      std::string::npos)
      << testo;
  EXPECT_EQ(testo.find("remoto:"), std::string::npos) << testo;
  EXPECT_NE(testo.find("\n      Tesmo: il tuo ramo due non supera la verifica.\n  Coda:"), std::string::npos)
      << testo;
  EXPECT_EQ(testo.find("errore 1"), testo.rfind("errore 1")) << testo;  // once
  EXPECT_NE(testo.find("    | errore 1\n    | errore 2\n"), std::string::npos) << testo;
  EXPECT_NE(
      testo.find("\nDa fare: uno è da sistemare: due su portatile (non supera la verifica dopo l'unione)\n"),
      std::string::npos)
      << testo;
  EXPECT_EQ(prossimiPassi(std::nullopt, {}, kOra),
            std::vector<std::string>{
                "l'osservatore non ha ancora scritto il registro: systemctl --user start tesmo-osserva"});
  auto j = nlohmann::json::parse(statoJson(kOra, {q}, kOra));
  EXPECT_EQ(j["progetti"][0]["agenti"][0]["macchina"], "portatile");
  EXPECT_EQ(j["progetti"][0]["agenti"][0]["cartella"], "/casa/app-due");
  EXPECT_EQ(j["progetti"][0]["ultimaVerifica"]["riuscita"], false);
}

}  // namespace
}  // namespace tesmo::Pannello
