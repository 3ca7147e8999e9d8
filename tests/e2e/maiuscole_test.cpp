// A project whose git ignores case (core.ignorecase, as git sets it on macOS's default volumes): the file
// system here still tells capitals apart, but the rules follow the flag the observer records.
#include <cstdlib>

#include "base/git.hpp"
#include "guard/guardia.hpp"
#include "registry/registro.hpp"
#include "scena.hpp"

namespace tesmo::prova {
namespace {

class Maiuscole_ : public Scena {
 protected:
  void SetUp() override {
    for (const auto& [k, v] : env()) ::setenv(k.c_str(), v.c_str(), 1);  // for the guard installed from here
    p = progettoSorvegliato();
    commit(p, "a.txt", "a\n", casa());
    altro = worktree(p, "altro", "wt-altro");
    mio = worktree(p, "mio", "wt-mio");
  }

  Uscita osserva() const { return lancia({TESMO_OSSERVA, "--una-volta"}, "", casa(), env()); }

  ProgettoRegistro entrata() const {
    auto r = LetturaRegistro::decodifica(leggi(dati() + "/registro.json"));
    EXPECT_TRUE(r);
    return r && r->progetti.count(p) ? r->progetti.at(p) : ProgettoRegistro{};
  }

  // The hook's answer to an edit of `file` made from the main checkout.
  std::string modifica(const std::string& file) const {
    Json evento = {{"hook_event_name", "PreToolUse"},
                   {"cwd", p},
                   {"tool_name", "Edit"},
                   {"session_id", "s"},
                   {"tool_input", {{"file_path", p + "/" + file}}}};
    return tesmo({"hook"}, p, evento.dump()).out;
  }

  Uscita gitCon(const std::string& cwd, const std::vector<std::string>& argomenti) const {
    std::vector<std::string> argv{"/usr/bin/git"};
    argv.insert(argv.end(), argomenti.begin(), argomenti.end());
    return lancia(argv, "", cwd, env());
  }

  std::string p, altro, mio;
};

TEST_F(Maiuscole_, LeRegoleSeguonoCoreIgnorecase) {
  git(p, {"config", "core.ignorecase", "true"}, casa());
  auto prenotata = tesmo({"prenota", "SRC/x.c"}, altro);
  ASSERT_EQ(prenotata.stato, 0) << prenotata.out;
  // The reservation store's own check: src/x.c is the file SRC/x.c.
  auto rifiutata = tesmo({"prenota", "src/x.c"}, mio);
  EXPECT_EQ(rifiutata.stato, 1);
  EXPECT_EQ(rifiutata.out,
            "Tesmo: src/x.c è già prenotato dal ramo altro. Non ho prenotato niente: scegli altri file.\n");

  auto o = osserva();
  ASSERT_EQ(o.stato, 0) << o.out << o.err;
  EXPECT_TRUE(entrata().ignoraMaiuscole);
  auto risposta = modifica("src/x.c");
  EXPECT_NE(risposta.find("\"permissionDecision\":\"deny\""), std::string::npos) << risposta;
  EXPECT_NE(risposta.find("src/x.c è prenotato dal ramo altro"), std::string::npos) << risposta;

  // The observer's queue made tesmo/raccolta at the trunk: a branch made at another commit in its name moves
  // it.
  commit(mio, "m.txt", "m\n", casa());
  auto esito = GuardiaGit::installa(p, binario());
  ASSERT_TRUE(esito.ok) << esito.msg;
  auto mossa = gitCon(mio, {"branch", "-f", "Tesmo/Raccolta"});
  EXPECT_NE(mossa.stato, 0);
  EXPECT_NE(mossa.err.find("Tesmo: tesmo/raccolta la muove solo Tesmo."), std::string::npos) << mossa.err;
  EXPECT_NE(gitCon(mio, {"branch", "-f", "tesmo/raccolta"}).stato, 0);
  EXPECT_EQ(gitCon(mio, {"branch", "Tesmo/Raccolte"}).stato, 0);
}

TEST_F(Maiuscole_, SenzaIlFlagLeMaiuscoleContano) {
  git(p, {"config", "core.ignorecase", "false"}, casa());
  ASSERT_EQ(tesmo({"prenota", "SRC/x.c"}, altro).stato, 0);
  EXPECT_EQ(tesmo({"prenota", "src/x.c"}, mio).stato, 0);
  auto o = osserva();
  ASSERT_EQ(o.stato, 0) << o.out << o.err;
  EXPECT_FALSE(entrata().ignoraMaiuscole);
  EXPECT_EQ(modifica("Src/x.c"), "");
  EXPECT_EQ(leggi(dati() + "/registro.json").find("ignoraMaiuscole"), std::string::npos);

  commit(mio, "m.txt", "m\n", casa());
  auto esito = GuardiaGit::installa(p, binario());
  ASSERT_TRUE(esito.ok) << esito.msg;
  EXPECT_EQ(gitCon(mio, {"branch", "-f", "Tesmo/Raccolta"}).stato, 0);
  EXPECT_NE(gitCon(mio, {"branch", "-f", "tesmo/raccolta"}).stato, 0);
}

}  // namespace
}  // namespace tesmo::prova
