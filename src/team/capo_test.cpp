#include "team/capo.hpp"

#include <gtest/gtest.h>

namespace tesmo::Squadra {
namespace {

const std::string kIo = "0123456789abcdef0123456789abcdef";
const Capo kAltro{"fedcba9876543210fedcba9876543210", "B", 4};

TEST(Capo, ChiPrendeLaCodaEQuando) {
  struct Caso {
    std::optional<Capo> capo;
    int precedenza;
    double silenzio;
    Mossa mossa;
  };
  const Caso kCasi[] = {
      {Capo{kIo, "A", 3}, 0, 1e9, Mossa::tieni},  // its own lease, however old: renewed
      {std::nullopt, 9, 0, Mossa::prendi},        // none, the highest precedence: at once
      {std::nullopt, 5, 15.9, Mossa::aspetta},    // none: a lower precedence leaves room to the higher
      {std::nullopt, 5, 16, Mossa::prendi},
      {kAltro, 9, kLapsoCapo - 0.1, Mossa::aspetta},  // alive
      {kAltro, 9, kLapsoCapo, Mossa::prendi},
      {kAltro, 0, kLapsoCapo + 35.9, Mossa::aspetta},
      {kAltro, 0, kLapsoCapo + 36, Mossa::prendi},
      {kAltro, 42, kLapsoCapo, Mossa::prendi},  // out of range: as the nearest
  };
  for (const auto& c : kCasi) {
    EXPECT_EQ(decidi(c.capo, kIo, c.precedenza, c.silenzio), c.mossa)
        << (c.capo ? c.capo->nome : "nessuno") << " " << c.precedenza << " " << c.silenzio;
  }
  // Whatever the precedence, a silent holder is replaced within the team's bound.
  EXPECT_LE(kLapsoCapo + 9 * kPerPrecedenza + 4 /* a fetch */, 90);
  EXPECT_TRUE(ancoraCapo(kLapsoCapo / 2 - 0.1));
  EXPECT_FALSE(ancoraCapo(kLapsoCapo / 2));
}

TEST(Capo, DocumentoAndataERitorno) {
  EXPECT_EQ(capoDa(inJson(kAltro)), kAltro);
  for (const auto& rotto :
       {Json::parse(R"({"chi":"x","nome":"B","battito":1})"),
        Json::parse(R"({"chi":"fedcba9876543210fedcba9876543210","nome":"","battito":1})"),
        Json::parse(R"({"chi":"fedcba9876543210fedcba9876543210","nome":"B","battito":1.5})"),
        Json::parse(R"([1,2])"), Json()}) {
    EXPECT_EQ(capoDa(rotto), std::nullopt) << rotto.dump();
  }
}

}  // namespace
}  // namespace tesmo::Squadra
