#include "base/json.hpp"

#include <gtest/gtest.h>

namespace tesmo {
namespace {

// A lone surrogate escape, wherever it stands in a string, reads as U+FFFD; pairs and other escapes stay.
TEST(Json, SurrogatiSoli) {
  struct Caso {
    const char* nome = "";
    const char* testo = "";
    std::optional<Json> atteso{};
  };
  const std::string r = "\xEF\xBF\xBD";
  const Caso kCasi[] = {
      {.nome = "alto solo", .testo = R"({"a":"x\ud800"})", .atteso = Json{{"a", "x" + r}}},
      {.nome = "basso solo", .testo = R"({"a":"\udc00y"})", .atteso = Json{{"a", r + "y"}}},
      {.nome = "alto e poi altro", .testo = R"({"a":"\ud800\u0041"})", .atteso = Json{{"a", r + "A"}}},
      {.nome = "alto solo e poi una coppia",
       .testo = R"({"a":"\uD83D\uD83D\uDE00"})",
       .atteso = Json{{"a", r + "\xF0\x9F\x98\x80"}}},
      {.nome = "nella chiave", .testo = R"({"\ud800":1})", .atteso = Json{{r, 1}}},
      {.nome = "barra scappata", .testo = R"({"a":"\\ud800"})", .atteso = Json{{"a", "\\ud800"}}},
      {.nome = "in una lista", .testo = R"(["\udfff",2])", .atteso = Json::array({r, 2})},
      {.nome = "cifre mancanti", .testo = R"({"a":"\ud800\u12"})"},
      {.nome = "non JSON", .testo = R"({"a":"\ud800",})"},
  };
  for (const auto& caso : kCasi) EXPECT_EQ(analizza(caso.testo), caso.atteso) << caso.nome;
  // As the state files are read: a number too large and a lone surrogate in one file.
  EXPECT_EQ(analizzaSenzaEccessi(R"({"a":1e999,"b":"\ud800"})"), (Json{{"a", nullptr}, {"b", r}}));
  EXPECT_EQ(senzaSurrogatiSoli(R"({"a":"\ud83d\ude00 \n"})"), std::nullopt);
  EXPECT_EQ(senzaSurrogatiSoli(R"({"a":"\ud800"})"), R"({"a":"\ufffd"})");
}

}  // namespace
}  // namespace tesmo
