#include "team/capo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "team/macchine.hpp"

namespace tesmo::Squadra {
namespace {

const std::string kIo = "0123456789abcdef0123456789abcdef";
const Capo kAltro{"fedcba9876543210fedcba9876543210", "B", 4};
const Tempi kT;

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
      {kAltro, 9, kT.lapso - 0.1, Mossa::aspetta},  // alive
      {kAltro, 9, kT.lapso, Mossa::prendi},
      {kAltro, 0, kT.lapso + 35.9, Mossa::aspetta},
      {kAltro, 0, kT.lapso + 36, Mossa::prendi},
      {kAltro, 42, kT.lapso, Mossa::prendi},  // out of range: as the nearest
  };
  for (const auto& c : kCasi) {
    EXPECT_EQ(decidi(c.capo, kIo, c.precedenza, c.silenzio), c.mossa)
        << (c.capo ? c.capo->nome : "nessuno") << " " << c.precedenza << " " << c.silenzio;
  }
  // Whatever the precedence, a silent holder is replaced within the team's bound.
  EXPECT_LE(kT.lapso + 9 * kT.perPrecedenza + 4 /* a fetch */, 90);
  EXPECT_TRUE(ancoraCapo(kT.lapso / 2 - 0.1));
  EXPECT_FALSE(ancoraCapo(kT.lapso / 2));
  EXPECT_EQ(tempiPer(6), (Tempi{1, 6, 0.8}));
}

// Machines taking turns at the lease on a clock the test drives: each looks at the lease at its passes (one
// every 2 s, the lease as the last fetch brought it), renews it when due, takes it when `decidi` says so.
struct Giro {
  struct Membro {
    std::string id;
    int precedenza;
    Battiti battiti{};
    bool capo = false;
    double rinnovato = -1e18;
    bool fermo = false;
  };
  Tempi tempi;
  std::vector<Membro> membri;
  std::optional<Capo> capo{};   // on the remote
  std::optional<Capo> visto{};  // as the last fetch brought it
  double scaricato = -1e18;

  // Who acts as the queue's runner at `t`: holds the lease, and renewed it recently enough.
  std::vector<std::string> attivi(double t) const {
    std::vector<std::string> chi;
    for (const auto& m : membri) {
      if (!m.fermo && m.capo && ancoraCapo(t - m.rinnovato, tempi)) chi.push_back(m.id);
    }
    return chi;
  }

  void passo(Membro& m, double t) {
    if (t - scaricato >= 4) {
      visto = capo;
      scaricato = t;
    }
    auto chiave = visto ? visto->chi : std::string();
    m.battiti.vedi(chiave, visto ? visto->battito : 0, t);
    auto mossa = decidi(visto, m.id, m.precedenza, m.battiti.silenzio(chiave, t).value_or(0), tempi);
    if (mossa == Mossa::aspetta) {
      m.capo = false;
      return;
    }
    if (m.capo && t - m.rinnovato < tempi.rinnovo) return;
    // The write goes through only with a lease on what this machine saw.
    if (capo != visto) {
      m.capo = false;
      return;
    }
    capo = Capo{m.id, m.id, (capo ? capo->battito : 0) + 1};
    visto = capo;
    m.capo = true;
    m.rinnovato = t;
  }

  // Runs until `fine`, A paused from `pausa` to `ripresa`: the times at which each member first acted.
  std::vector<std::pair<double, std::string>> corri(double fine, double pausa, double ripresa) {
    std::vector<std::pair<double, std::string>> turni;
    for (double t = 0; t <= fine; t += 0.5) {
      membri[0].fermo = t >= pausa && t < ripresa;
      if (static_cast<long long>(t * 2) % 4 == 0) {
        for (auto& m : membri) {
          if (!m.fermo) passo(m, t);
        }
      }
      auto chi = attivi(t);
      EXPECT_LE(chi.size(), 1u) << "at " << t;  // never two runners at once
      if (!chi.empty() && (turni.empty() || turni.back().second != chi.front()))
        turni.emplace_back(t, chi.front());
    }
    return turni;
  }
};

TEST(Capo, LaCodaPassaDiManoSuUnOrologioGuidato) {
  for (const auto& tempi : {Tempi{}, tempiPer(6)}) {
    Giro g{tempi, {{"A", 9}, {"B", 8}}};
    const double pausa = 4 * tempi.lapso, ripresa = 8 * tempi.lapso;
    auto turni = g.corri(12 * tempi.lapso, pausa, ripresa);
    ASSERT_EQ(turni.size(), 2u) << tempi.lapso;
    EXPECT_EQ(turni[0].second, "A");
    EXPECT_LE(turni[0].first, 4);
    EXPECT_EQ(turni[1].second, "B");
    // B takes over once A's counter has stood still a lapse and B's precedence's wait, seen at its fetches.
    EXPECT_GE(turni[1].first, pausa - tempi.rinnovo - 4 + tempi.lapso);
    EXPECT_LE(turni[1].first, pausa + tempi.lapso + tempi.perPrecedenza + 4 + 2 + tempi.rinnovo);
    // A, woken, never acts again: the lease is B's.
    EXPECT_EQ(g.capo->chi, "B");
    EXPECT_FALSE(g.membri[0].capo);
  }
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
