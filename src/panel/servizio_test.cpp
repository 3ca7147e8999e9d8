#include "panel/servizio.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tesmo::Pannello {
namespace {

TEST(Servizio, IlFileDAmbienteComeLoLeggeSystemd) {
  auto valori = leggiAmbiente(
      "# commento\n; altro\nTESMO_HOME=/srv/tesmo\n PATH = \"/opt/node/bin:/usr/bin\" \nVUOTO=\nSOLO\n");
  EXPECT_EQ(valori, (std::map<std::string, std::string>{
                        {"TESMO_HOME", "/srv/tesmo"}, {"PATH", "/opt/node/bin:/usr/bin"}, {"VUOTO", ""}}));
}

TEST(Servizio, LaVerificaSenzaIlSuoProgrammaNelPercorso) {
  const std::set<std::string> presenti = {"/usr/bin/make", "/opt/node/bin/npm", "/usr/local/bin/cargo"};
  auto eseguibile = [&](const std::string& p) { return presenti.count(p) > 0; };
  struct Caso {
    const char* comando;
    std::optional<std::string> manca;
  };
  const std::vector<Caso> casi = {
      {"make test", std::nullopt},
      {"npm test", "npm"},
      {"CI=1 FORCE_COLOR=0 npm test", "npm"},
      {"CI=1 make", std::nullopt},
      {"/opt/node/bin/npm test", std::nullopt},
      {"/opt/altro/npm test", "/opt/altro/npm"},
      {"./scripts/verifica.sh", std::nullopt},  // relative to the tree the verification runs in
      {"cd sub && npm test", std::nullopt},     // a builtin first: the shell decides
      {"\"$HOME/bin/x\"", std::nullopt},
      {"  pytest -q", "pytest"},
      {"", std::nullopt},
  };
  for (const auto& c : casi)
    EXPECT_EQ(mancaNelPercorso(c.comando, "/usr/local/bin:/usr/bin::/bin", eseguibile), c.manca) << c.comando;
}

}  // namespace
}  // namespace tesmo::Pannello
