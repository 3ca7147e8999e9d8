#include "base/notifica.hpp"

#include <gtest/gtest.h>

namespace tesmo::Notifica {
namespace {

TEST(Notifica, NessunNomeCambiaCosaSiMostraOSiChiama) {
  auto c = comando("Tesmo: \"x\\", "a<b>&c\n$(rm) 'q'");
  ASSERT_EQ(c.size(), 19u);
  EXPECT_EQ(c[0], "/usr/bin/gdbus");
  EXPECT_EQ(c[14], "\"Tesmo: \\\"x\\\\\"");
  EXPECT_EQ(c[15], "\"a&lt;b&gt;&amp;c\\u000a$(rm) 'q'\"");
}

}  // namespace
}  // namespace tesmo::Notifica
