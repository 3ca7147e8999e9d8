// What differs between systems, as people meet it: the programs name themselves by absolute path however
// they were started, and the panel says how this system runs the observer as a service.
#include <limits.h>
#include <stdlib.h>

#include <string>

#include "scena.hpp"

namespace tesmo::prova {
namespace {

class Sistema : public Scena {};

std::string reale(const std::string& percorso) {
  char buffer[PATH_MAX];
  return ::realpath(percorso.c_str(), buffer) != nullptr ? std::string(buffer) : percorso;
}

// Started by name from PATH, from another folder: the hooks it writes name the tool beside it by its
// absolute path (never "./tesmo"), with or without /proc.
TEST_F(Sistema, AgenteDaPathNominaTesmoConIlSuoPercorso) {
  auto cartella = reale(TESMO_PANNELLO);
  cartella = cartella.substr(0, cartella.find_last_of('/'));
  auto sopra = cartella.substr(0, cartella.find_last_of('/'));
  auto relativo = cartella.substr(sopra.size() + 1) + "/tesmo-pannello agente";
  struct Caso {
    std::string comando, cwd;
  };
  const Caso kCasi[] = {{"tesmo-pannello agente", casa()}, {relativo, sopra}, {"./" + relativo, sopra}};
  for (const auto& [comando, cwd] : kCasi) {
    auto u = lancia({"/bin/sh", "-c", comando}, "", cwd, env({{"PATH", cartella + ":/usr/bin:/bin"}}));
    EXPECT_EQ(u.stato, 0) << comando << u.err;
    EXPECT_NE(u.out.find("\"command\": \"" + reale(TESMO_BIN) + " hook\""), std::string::npos)
        << comando << u.out;
    EXPECT_EQ(u.out.find("./tesmo"), std::string::npos) << comando << u.out;
  }
}

TEST_F(Sistema, IlServizioDellOsservatore) {
  auto u = lancia({TESMO_PANNELLO, "servizio"}, "", casa(), env());
  EXPECT_EQ(u.stato, 0) << u.err;
  EXPECT_EQ(u.out, "Per avviarlo ora e a ogni accesso: systemctl --user enable --now tesmo-osserva\n");
  auto troppo = lancia({TESMO_PANNELLO, "servizio", "x"}, "", casa(), env());
  EXPECT_EQ(troppo.stato, 2);
  EXPECT_EQ(troppo.err.rfind("tesmo-pannello: servizio non vuole progetti: x\n", 0), 0u) << troppo.err;
}

}  // namespace
}  // namespace tesmo::prova
