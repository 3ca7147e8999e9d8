#include "base/launchd.hpp"

#include <gtest/gtest.h>

namespace tesmo::Launchd {
namespace {

TEST(Launchd, UnAgenteCheRiparteConIValoriComeTesto) {
  auto p =
      agente("/Users/a&b/<bin>/tesmo-osserva", "/opt/homebrew/bin:/usr/bin", "/Users/a&b/Library/Logs/x.log");
  EXPECT_NE(p.find("<string>it.tesmo.osserva</string>"), std::string::npos);
  EXPECT_NE(p.find("<string>/Users/a&amp;b/&lt;bin&gt;/tesmo-osserva</string>"), std::string::npos);
  EXPECT_NE(p.find("<key>KeepAlive</key>\n  <true/>"), std::string::npos);
  EXPECT_NE(p.find("<key>ThrottleInterval</key>\n  <integer>10</integer>"), std::string::npos);
  EXPECT_NE(p.find("<key>PATH</key>\n    <string>/opt/homebrew/bin:/usr/bin</string>"), std::string::npos);
  EXPECT_NE(p.find("<key>StandardErrorPath</key>\n  <string>/Users/a&amp;b/Library/Logs/x.log</string>"),
            std::string::npos);
  EXPECT_EQ(p.find("a&b"), std::string::npos);
}

}  // namespace
}  // namespace tesmo::Launchd
