#include "base/sentinella.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "aiuto.hpp"

namespace tesmo {
namespace {

// Three trees of three folders each (the root and two below it).
class Sorvegliate : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto* nome : {"a", "b", "c"}) {
      std::filesystem::create_directories(radice / nome + "/uno");
      std::filesystem::create_directories(radice / nome + "/due");
      alberi.push_back(radice / nome);
    }
  }
  void tocca(const std::string& albero) { std::ofstream(albero + "/uno/file") << "x"; }

  prova::Cartella radice;
  std::vector<std::string> alberi;
};

TEST_F(Sorvegliate, OltreIlBudgetUnAlberoNonEMaiFermo) {
  if (prova::kPortabile) GTEST_SKIP() << "senza notifiche nessun albero è mai fermo";
  auto budget = std::make_shared<Sentinella::Budget>(Sentinella::Budget{7});
  Sentinella s(budget);
  s.sorveglia(alberi);
  s.leggi();
  for (const auto& a : alberi) s.calma(a);
  s.leggi();
  // Two trees fit in seven watches; the third gave back the one it had taken, and is always asked.
  EXPECT_TRUE(s.ferma(alberi[0]));
  EXPECT_TRUE(s.ferma(alberi[1]));
  EXPECT_FALSE(s.ferma(alberi[2]));
  EXPECT_EQ(budget->restanti, 1u);
  tocca(alberi[0]);
  s.leggi();
  EXPECT_FALSE(s.ferma(alberi[0]));
  EXPECT_TRUE(s.ferma(alberi[1]));
  // A tree no longer wanted gives its watches back; one that ends returns them all.
  s.sorveglia({alberi[1]});
  EXPECT_EQ(budget->restanti, 4u);
  {
    Sentinella altra(budget);
    altra.sorveglia({alberi[2]});
    EXPECT_EQ(budget->restanti, 1u);
  }
  EXPECT_EQ(budget->restanti, 4u);
}

// Untold, the observer takes its share of what the system grants, never less than it always had.
TEST(Sentinella, LaQuotaSegueIlSistema) {
  auto quota = Sentinella::Budget{}.restanti;
  EXPECT_GE(quota, 4096u);
#ifdef TESMO_PORTABILE
  EXPECT_EQ(quota, 4096u);  // no notifications of the system's: the fallback's fixed share
  return;
#endif
  std::ifstream limite("/proc/sys/fs/inotify/max_user_watches");
  std::size_t concesse = 0;
  if (limite >> concesse) {
    EXPECT_EQ(quota, std::max<std::size_t>(4096, concesse / 4));
  }
}

}  // namespace
}  // namespace tesmo
