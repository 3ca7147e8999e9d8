#include "registry/verifica.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace tesmo {
namespace {

TEST(Verifica, JsonAndata) {
  const Verifica v{"make test", "fallita (stato 2)", 17.25, "riga\nè finita"};
  const auto o = inJson(v);
  EXPECT_EQ(o, (Json{{"comando", "make test"},
                     {"esito", "fallita (stato 2)"},
                     {"quando", 17.25},
                     {"uscita", "riga\nè finita"}}));
  EXPECT_EQ(verificaDa(o), v);
}

TEST(Verifica, JsonIncompletoSiLeggeVuoto) {
  EXPECT_EQ(verificaDa(Json::object()), Verifica{});
  EXPECT_EQ(verificaDa(Json{{"comando", 3}, {"esito", "riuscita"}, {"quando", "ieri"}}),
            (Verifica{"", "riuscita", 0, ""}));
}

TEST(Verifica, TestiDegliEsiti) {
  struct Caso {
    EsitoVerifica esito;
    long long numero;
    std::string testo;
  };
  const Caso kCasi[] = {
      {EsitoVerifica::riuscita, 0, "riuscita"},
      {EsitoVerifica::fallita, 3, "fallita (stato 3)"},
      {EsitoVerifica::scaduta, 1800, "scaduta (limite 1800 s)"},
      {EsitoVerifica::nonPartita, 0, "non partita"},
      {EsitoVerifica::senzaTurno, 0, "non partita (il semaforo non si è liberato in tempo)"},
  };
  for (const auto& c : kCasi) {
    EXPECT_EQ(testoEsito(c.esito, c.numero), c.testo);
    EXPECT_EQ(esitoDi(c.testo), c.esito) << c.testo;
    // A repeated run's text is named by its own outcome.
    EXPECT_EQ(esitoDi(esitoRipetuto(c.testo, "fallita (stato 1)")), c.esito) << c.testo;
  }
  EXPECT_EQ(esitoRipetuto("riuscita", "fallita (stato 1)"),
            "riuscita (ripetuta: la prima volta fallita (stato 1))");
  EXPECT_EQ(esitoDi("fallita"), EsitoVerifica::fallita);
  EXPECT_EQ(esitoDi(""), std::nullopt);
  EXPECT_EQ(esitoDi("riuscita ieri"), std::nullopt);
}

TEST(Verifica, AvvisoDiVerificaFallitaAndata) {
  struct Caso {
    std::string ultime, motivo;
  };
  const Caso kCasi[] = {
      {"", ". Verifica di abc1234: fallita (stato 2)."},
      {"errore\nfine", ". Verifica di abc1234: fallita (stato 2). Ultime righe:\nerrore\nfine"},
  };
  for (const auto& c : kCasi) {
    auto avviso = avvisoVerifica({.ramo = "b",
                                  .eseguibile = "\"tesmo\"",
                                  .commit = "abc1234",
                                  .esito = "fallita (stato 2)",
                                  .ultime = c.ultime});
    EXPECT_EQ(
        avviso,
        "Tesmo: il tuo ramo b non supera la verifica dopo l'unione. Aggiornati con git merge tesmo/raccolta, "
        "sistema, salva e rilancia \"tesmo\" pronto" +
            c.motivo)
        << c.ultime;
    EXPECT_EQ(motivoVerifica(avviso), c.motivo) << c.ultime;
  }
  EXPECT_EQ(motivoVerifica("Tesmo: il tuo ramo b ha commit dopo quello che avevi dichiarato pronto."),
            std::nullopt);
}

TEST(Verifica, InCorsoSoloColSemaforoDellaRaccolta) {
  struct Caso {
    std::optional<Lanterna> semaforo;
    std::optional<double> da;
  };
  const Caso kCasi[] = {
      {std::nullopt, std::nullopt},
      {Lanterna{"b", "make", 90, 7}, std::nullopt},
      {Lanterna{"tesmo/raccolta", "make", 90, 7}, 10},
      {Lanterna{"tesmo/raccolta", "make", 130, 7}, -30},  // a clock behind: each caller says it its way
  };
  for (const auto& c : kCasi) {
    ProgettoRegistro p;
    p.semaforo = c.semaforo;
    EXPECT_EQ(verificaInCorsoDa(p, 100), c.da) << (c.semaforo ? c.semaforo->ramo : "nessuno");
  }
}

}  // namespace
}  // namespace tesmo
