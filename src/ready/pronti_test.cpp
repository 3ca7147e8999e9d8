/*
 * Checks the stored declarations by calling Pronti directly and reading the JSON file back, or by
 * writing the file by hand to try shapes that dichiara would not produce.
 */
#include "ready/pronti.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "dati.hpp"

namespace tesmo {
namespace {

class Pronti_ : public prova::ConDati {};

TEST_F(Pronti_, DichiaraEAnnulla) {
  Pronti::dichiara("/p", "b", "prima", 10);
  Pronti::dichiara("/p", "b", "seconda", 20);
  Pronti::dichiara("/q", "b", "altro progetto", 5);
  auto tutto = Dove::leggiJSON(Dove::pronti());
  // The second declaration replaced note and time together, and no "commit" key appears because
  // none was given.
  EXPECT_EQ(tutto["/p"], (Json{{"b", {{"nota", "seconda"}, {"quando", 20}}}}));
  Pronti::annulla("/p", "b");
  // The project keeps its empty object after its last branch goes.
  EXPECT_EQ(Dove::leggiJSON(Dove::pronti())["/p"], Json::object());
  EXPECT_EQ(Dove::leggiJSON(Dove::pronti())["/q"]["b"]["nota"], "altro progetto");
}

TEST_F(Pronti_, AnnullaSenzaProgettoNonRiscrive) {
  prova::scrivi(Dove::pronti(), "{ \"/q\" : {} }");
  Pronti::annulla("/p", "b");
  // The odd spacing is what reveals a rewrite.
  EXPECT_EQ(prova::leggi(Dove::pronti()), "{ \"/q\" : {} }");
  Pronti::annulla("/q", "b");
  EXPECT_NE(prova::leggi(Dove::pronti()), "{ \"/q\" : {} }");  // rewritten even with nothing to withdraw
}

TEST_F(Pronti_, Ordine) {
  prova::scrivi(Dove::pronti(), R"({"/p":{"c":{"quando":30},"a":{"quando":10},"b":{"quando":20},
    "z":{"quando":20},"senza":{"nota":"x"},"rotto":5}})");
  // "rotto" and "senza" have no usable time, so both count as 0 and go by name; "b" and "z" tie at
  // 20.
  EXPECT_EQ(Pronti::ordine("/p"), (std::vector<std::string>{"rotto", "senza", "a", "b", "z", "c"}));
  EXPECT_TRUE(Pronti::ordine("/manca").empty());
}

}  // namespace
}  // namespace tesmo
