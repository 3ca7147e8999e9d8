#include "registry/raccoglitore.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "dati.hpp"
#include "ready/pronti.hpp"
#include "settings/impostazioni.hpp"

namespace tesmo {
namespace {

TEST(Raccoglitore, StatoPorcellana) {
  using namespace std::string_literals;
  auto uscita = " M b.txt\0R  nuovo.txt\0vecchio.txt\0?? a.txt\0 D via.txt\0C  copia\0orig\0ab\0"s;
  EXPECT_EQ(Raccoglitore::percorsiDaStato(uscita),
            (std::vector<std::string>{"a.txt", "b.txt", "copia", "nuovo.txt", "via.txt"}));
  // A short piece is ignored, and the skip flag still takes exactly the piece after a rename.
  EXPECT_EQ(Raccoglitore::percorsiDaStato("R  n\0o\0xy\0 M z\0"s), (std::vector<std::string>{"n", "z"}));
}

Sessione con(std::string ramo, std::vector<std::string> file, std::vector<std::string> sporchi,
             StatoSessione stato = StatoSessione::lavora) {
  Sessione s;
  s.ramo = std::move(ramo);
  s.file = std::move(file);
  s.sporchi = std::move(sporchi);
  s.stato = stato;
  return s;
}

TEST(Raccoglitore, Sovrapposizioni) {
  auto risultato = sovrapposizioni({con("b", {"x", "y"}, {"x"}), con("a", {}, {"x"}), con("b", {"y"}, {}),
                                    con("u", {"y"}, {}, StatoSessione::unito), con("c", {"w"}, {"a0"}),
                                    con("d", {"a0"}, {})});
  EXPECT_EQ(risultato, (std::vector<Sovrapposizione>{{"a0", {"c", "d"}}, {"x", {"a", "b"}}}));
}

TEST(Raccoglitore, ApplicaCoda) {
  ProgettoRegistro p;
  p.sessioni = {con("a", {"f"}, {}), con("b", {"f"}, {}), con("c", {}, {}),
                con("d", {}, {}, StatoSessione::pronto)};
  Raccoglitore::applicaCoda(p, {"b", "c", "c", "a", "x"}, {"a"},
                            {{"a", Scontro{"z", {}}}, {"b", Scontro{"a", {"f"}}}});
  EXPECT_EQ(p.sessioni[0].stato, StatoSessione::unito);
  EXPECT_FALSE(p.sessioni[0].scontro);
  EXPECT_EQ(p.sessioni[1].stato, StatoSessione::daSistemare);
  EXPECT_EQ(p.sessioni[1].scontro, (Scontro{"a", {"f"}}));
  EXPECT_EQ(p.sessioni[2].stato, StatoSessione::inCoda);
  EXPECT_EQ(p.sessioni[3].stato, StatoSessione::pronto);
  EXPECT_EQ(p.coda, (std::vector<std::string>{"c", "c", "x"}));
  EXPECT_EQ(p.raccolta, std::vector<std::string>{"a"});
  EXPECT_TRUE(p.sovrapposizioni.empty());  // a merged branch no longer overlaps
}

class Raccoglitore_ : public prova::ConDati {
 protected:
  std::string casa() const { return dati.percorso(); }
};

TEST_F(Raccoglitore_, Tronco) {
  auto r = dati / "r";
  prova::nuovoRepo(r, casa());
  // Asked of git, or chosen among branches the pass already read: the same answer.
  auto tronco = [&](const std::string& progetto) {
    auto scelto = Raccoglitore::tronco(progetto);
    EXPECT_EQ(Raccoglitore::tronco(Git::rami(progetto, Git::diretto()).value_or(std::vector<Git::Ramo>{})),
              scelto);
    return scelto;
  };
  EXPECT_EQ(tronco(r), "main");
  prova::git(r, {"branch", "master"}, casa());
  EXPECT_EQ(tronco(r), "main");
  prova::git(r, {"tag", "main"}, casa());  // git then shortens the branch to "heads/main"
  EXPECT_EQ(tronco(r), "master");
  prova::git(r, {"tag", "-d", "main"}, casa());
  prova::git(r, {"branch", "-m", "main", "altro"}, casa());
  EXPECT_EQ(tronco(r), "master");
  prova::git(r, {"branch", "-m", "master", "x"}, casa());
  EXPECT_EQ(tronco(r), "main");
  EXPECT_EQ(tronco(dati / "niente"), "main");
}

TEST_F(Raccoglitore_, ProgettoDaWorktreeVeri) {
  auto r = dati / "progetto";
  prova::nuovoRepo(r, casa());
  prova::commit(r, "comune.txt", "1\n", casa());
  prova::git(r, {"worktree", "add", "-q", "-b", "uno", dati / "wt-uno"}, casa());
  prova::git(r, {"worktree", "add", "-q", "-b", "due", dati / "wt-due"}, casa());
  prova::commit(dati / "wt-uno", "a.txt", "a\n", casa());
  prova::git(dati / "wt-uno", {"mv", "comune.txt", "rinominato.txt"}, casa());
  prova::scrivi(dati / "wt-due/comune.txt", "2\n");
  prova::scrivi(dati / "wt-due/a.txt", "nuovo\n");
  prova::scrivi(dati / "file-non-cartella", "x");
  prova::scrivi(Dove::config(), Json{{"progetti", {{r, {{"guardia", true}}}}}}.dump());
  Pronti::dichiara(r, "due", "fatto", 1);

  auto p = Raccoglitore::progetto(r,
                                  {{"s1", dati / "wt-uno", "", 3},
                                   {"s2", dati / "wt-due/", "due", 25},
                                   {"s3", r, "", 24},
                                   {"s4", dati / "file-non-cartella", "", 0},
                                   {"s5", dati / "manca", "", 0}},
                                  Raccoglitore::pronti(r));
  EXPECT_EQ(p.nome, "progetto");
  EXPECT_EQ(p.tronco, "main");
  EXPECT_TRUE(p.guardia);
  ASSERT_EQ(p.sessioni.size(), 3u);
  const auto& uno = p.sessioni[0];
  EXPECT_EQ(uno.ramo, "uno");
  EXPECT_EQ(uno.radice, dati / "wt-uno");
  EXPECT_EQ(uno.stato, StatoSessione::lavora);
  EXPECT_EQ(uno.file, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(uno.sporchi, std::vector<std::string>{"rinominato.txt"});
  const auto& due = p.sessioni[1];
  EXPECT_EQ(due.stato, StatoSessione::pronto);
  EXPECT_EQ(due.nota, "fatto");
  EXPECT_EQ(due.sporchi, (std::vector<std::string>{"a.txt", "comune.txt"}));
  const auto& tronco = p.sessioni[2];
  EXPECT_EQ(tronco.ramo, "main");
  EXPECT_EQ(tronco.stato, StatoSessione::lavora);
  EXPECT_TRUE(tronco.file.empty());
  EXPECT_EQ(p.sovrapposizioni, (std::vector<Sovrapposizione>{{"a.txt", {"due", "uno"}}}));
}

TEST_F(Raccoglitore_, RamoIgnotoFuoriDaGit) {
  ::mkdir((dati / "sciolta").c_str(), 0755);
  auto p = Raccoglitore::progetto(dati / "sciolta", {{"s", dati / "sciolta", "", 0}}, {});
  ASSERT_EQ(p.sessioni.size(), 1u);
  EXPECT_EQ(p.sessioni[0].ramo, "");
  EXPECT_EQ(p.sessioni[0].radice, dati / "sciolta");
}

TEST_F(Raccoglitore_, ProntiLetti) {
  prova::scrivi(Dove::pronti(),
                R"({"/p":{"a":{"nota":""},"b":{"nota":3},"c":[],"d":{"nota":"x","quando":1}}})");
  EXPECT_EQ(Raccoglitore::pronti("/p"), (std::map<std::string, std::string>{{"a", ""}, {"d", "x"}}));
  EXPECT_TRUE(Raccoglitore::pronti("/q").empty());
}

TEST_F(Raccoglitore_, IlTroncoRegistratoNonSiIndovina) {
  auto r = dati / "r";
  prova::nuovoRepo(r, casa());
  prova::git(r, {"branch", "-m", "main", "master"}, casa());
  EXPECT_EQ(Raccoglitore::troncoDaRegistrare(r), "master");
  // origin/HEAD names the trunk where the project has that branch.
  prova::git(r, {"branch", "sviluppo"}, casa());
  prova::git(r, {"update-ref", "refs/remotes/origin/sviluppo", "sviluppo"}, casa());
  prova::git(r, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/sviluppo"}, casa());
  EXPECT_EQ(Raccoglitore::troncoDaRegistrare(r), "sviluppo");
  prova::git(r, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/manca"}, casa());
  EXPECT_EQ(Raccoglitore::troncoDaRegistrare(r), "master");
  // Recorded, it holds whatever branches agents make.
  prova::git(r, {"branch", "main"}, casa());
  EXPECT_EQ(Raccoglitore::tronco(r), "main");
  ImpostazioniProgetto s;
  s.tronco = "master";
  ASSERT_TRUE(Impostazioni::registra(r, s).ok());
  EXPECT_EQ(Raccoglitore::tronco(r), "master");
  auto rami = Git::rami(r, Git::diretto()).value_or(std::vector<Git::Ramo>{});
  EXPECT_EQ(Raccoglitore::tronco(Impostazioni::salvate(r), rami), "master");
  EXPECT_EQ(Raccoglitore::tronco(ImpostazioniProgetto{}, rami), "main");
}

TEST(Raccoglitore, Intoccabili) {
  ImpostazioniProgetto s;
  s.protetti = {"rilascio"};
  EXPECT_EQ(Raccoglitore::intoccabili(s), (std::vector<std::string>{"main", "master", "rilascio"}));
  s.tronco = "master";
  EXPECT_EQ(Raccoglitore::intoccabili(s), std::vector<std::string>{"rilascio"});
}
}  // namespace
}  // namespace tesmo
