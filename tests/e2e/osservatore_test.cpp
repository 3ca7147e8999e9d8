#include <filesystem>

#include "registry/registro.hpp"
#include "scena.hpp"

namespace tesmo::prova {
namespace {

class Osservatore : public Scena {
 protected:
  Uscita osserva(const std::vector<std::string>& argomenti) const {
    std::vector<std::string> argv{TESMO_OSSERVA, "--una-volta"};
    argv.insert(argv.end(), argomenti.begin(), argomenti.end());
    return lancia(argv, "", casa(), env());
  }
  std::optional<Registro> letto() const { return Registro::decodifica(leggi(dati() + "/registro.json")); }
};

TEST_F(Osservatore, RegistroDiUnProgettoConPiuWorktree) {
  auto p = progettoSorvegliato();
  commit(p, "comune.txt", "base\n", casa());
  git(p, {"worktree", "add", "-q", "-b", "uno", radice / "wt-uno"}, casa());
  git(p, {"worktree", "add", "-q", "-b", "due", radice / "wt-due"}, casa());
  commit(radice / "wt-uno", "comune.txt", "uno\n", casa());
  commit(radice / "wt-due", "comune.txt", "due\n", casa());
  scrivi(p + "/tesmo.toml", "riservati = [\"make\"]\nbudget = 3\n");
  scrivi(dati() + "/pronti.json", Json{{p, {{"uno", {{"nota", "fatto"}, {"quando", 1}}}}}}.dump());

  auto u = osserva({"--senza-coda"});
  EXPECT_EQ(u.stato, 0) << u.err;
  EXPECT_NE(u.out.find("Scontro in arrivo: progetto: due e uno si scontreranno su comune.txt"), std::string::npos)
      << u.out;
  auto r = letto();
  ASSERT_TRUE(r);
  const auto& e = r->progetti.at(p);
  EXPECT_TRUE(e.guardia);
  EXPECT_EQ(e.sessioni.size(), 2u);  // the main checkout on the trunk is a person's, not an agent's
  EXPECT_EQ(e.coda, std::vector<std::string>{"uno"});
  EXPECT_EQ(e.riservati, std::vector<std::string>{"make"});
  EXPECT_EQ(e.budget, 3);
  EXPECT_EQ(e.previsti, (std::vector<ScontroPrevisto>{{{"due", "uno"}, {"comune.txt"}}}));
  EXPECT_EQ(e.sovrapposizioni, (std::vector<Sovrapposizione>{{"comune.txt", {"due", "uno"}}}));
  EXPECT_FALSE(std::filesystem::exists(p + "/.git/hooks/pre-push"));  // guardiaGit is off
  // Notices already given are not repeated by the next run.
  auto ancora = osserva({"--senza-coda"});
  EXPECT_EQ(ancora.out.find("Scontro in arrivo"), std::string::npos);
  EXPECT_FALSE(esiste(dati() + "/coda.json"));
}

TEST_F(Osservatore, InputSbagliatiNonFermanoGliAltri) {
  auto p = radice / "buono";
  nuovoRepo(p, casa());
  auto u = osserva({radice / "niente", p});
  EXPECT_EQ(u.stato, 0);
  EXPECT_EQ(u.err, "tesmo-osserva: " + (radice / "niente") + " non è un progetto Git.\n");
  auto r = letto();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->progetti.count(p), 1u);
  scrivi(dati() + "/config.json", "{rotto");
  auto rotto = osserva({});
  EXPECT_NE(rotto.err.find("config.json non si legge"), std::string::npos);
  EXPECT_EQ(rotto.stato, 0);
}

TEST_F(Osservatore, GuardiaViaGitAccesaESpenta) {
  auto p = radice / "progetto";
  nuovoRepo(p, casa());
  scrivi(dati() + "/config.json", Json{{"progetti", {{p, {{"guardia", true}, {"guardiaGit", true}}}}}}.dump());
  EXPECT_NE(osserva({}).out.find("Guardia via git accesa."), std::string::npos);
  EXPECT_NE(leggi(p + "/.git/hooks/pre-push").find(std::filesystem::path(TESMO_OSSERVA).parent_path().string() + "/tesmo"),
            std::string::npos);
  scrivi(dati() + "/config.json", Json{{"progetti", {{p, {{"guardia", true}}}}}}.dump());
  osserva({});
  EXPECT_FALSE(std::filesystem::exists(p + "/.git/hooks/pre-push"));
}

TEST_F(Osservatore, DimostrazioneDelLeggimi) {
  auto u = lancia({"/bin/bash", std::string(TESMO_SORGENTI) + "/scripts/dimostrazione.sh",
                   std::filesystem::path(binario()).parent_path().string()},
                  "", casa(), env(), 120);
  EXPECT_EQ(u.stato, 0) << u.out << u.err;
  EXPECT_NE(u.out.find("Dimostrazione riuscita"), std::string::npos);
}

}  // namespace
}  // namespace tesmo::prova
