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

}  // namespace
}  // namespace tesmo
