#include "guard/guardia.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dati.hpp"
#include "registry/parole.hpp"

namespace tesmo {
namespace {

constexpr double kOra = 5000;

Registro registro(bool guardia = true) {
  ProgettoRegistro p;
  p.tronco = "main";
  p.guardia = guardia;
  p.prenotazioni = {{"mio", {"a.txt"}, 0}, {"altro", {"src/", "b.txt"}, 0}, {"terzo", {"src", "c.txt"}, 0}};
  Registro r;
  r.aggiornato = kOra;
  r.progetti["/w/p"] = p;
  return r;
}

TEST(GuardiaGit, LaRaccoltaLaMuoveSoloTesmo) {
  auto r = registro();
  const std::string rifiuto =
      "Tesmo: tesmo/raccolta la muove solo Tesmo. Per avere la raccolta nel tuo ramo: git merge "
      "tesmo/raccolta."
      " Se sei tu e non un agente: TESMO_IO=1 davanti al comando.";
  EXPECT_EQ(GuardiaGit::decidi("reference-transaction", "/w/p", "mio", {}, r, kOra, false), rifiuto);
  EXPECT_EQ(GuardiaGit::decidi("pre-commit", "/w/p", "tesmo/raccolta", {}, r, kOra, false), rifiuto);
  EXPECT_FALSE(GuardiaGit::decidi("reference-transaction", "/w/p", "mio", {}, r, kOra, true));
  EXPECT_FALSE(GuardiaGit::decidi("reference-transaction", "/w/p", "mio", {}, registro(false), kOra, false));

  const std::string zero(40, '0'), a(40, 'a'), b(40, 'b');
  struct Caso {
    const char* nome;
    std::string righe, attuale;
    bool muove;
  };
  const Caso kCasi[] = {
      {"spostata", zero + " " + b + " refs/heads/tesmo/raccolta\n", a, true},
      {"creata", zero + " " + b + " refs/heads/tesmo/raccolta\n", "", true},
      {"con altri riferimenti", a + " " + b + " HEAD\n" + zero + " " + b + " refs/heads/tesmo/raccolta\n", a,
       true},
      {"impacchettata allo stesso valore", zero + " " + a + " refs/heads/tesmo/raccolta\n", a, false},
      {"cancellata", a + " " + zero + " refs/heads/tesmo/raccolta\n", a, false},
      {"un altro ramo", zero + " " + b + " refs/heads/tesmo/raccolta-mia\n", a, false},
      {"riga rotta", zero + " refs/heads/tesmo/raccolta\n", a, false},
  };
  for (const auto& c : kCasi) EXPECT_EQ(muoveLaRaccolta(c.righe, c.attuale), c.muove) << c.nome;
}

TEST(GuardiaGit, IlTroncoEIRamiProtettiNonSiToccanoDaUnaSessione) {
  auto r = registro();
  auto& p = r.progetti["/w/p"];
  p.protetti = {"rilascio"};
  Sessione s;
  s.ramo = "mio";
  s.radice = "/w/wt";
  p.sessioni = {s};
  p.cartelle = {"/w/wt"};
  const std::string zero(40, '0'), a(40, 'a'), b(40, 'b');
  struct Caso {
    const char* nome;
    std::string righe;
    std::optional<std::string> ref;  // the update refused
  };
  const Caso kCasi[] = {
      {"tronco spostato", a + " " + b + " refs/heads/main\n", "refs/heads/main"},
      {"tronco creato", zero + " " + b + " refs/heads/main\n", "refs/heads/main"},
      {"protetto cancellato", a + " " + zero + " refs/heads/rilascio\n", "refs/heads/rilascio"},
      {"cancellato senza il valore di prima", zero + " " + zero + " refs/heads/main\n", "refs/heads/main"},
      {"dopo altri", a + " " + b + " refs/heads/mio\n" + a + " " + b + " refs/heads/main\n",
       "refs/heads/main"},
      {"il proprio ramo", a + " " + b + " refs/heads/mio\n", std::nullopt},
      {"un nome più lungo", a + " " + b + " refs/heads/main-mio\n", std::nullopt},
      {"lo stesso valore", a + " " + a + " refs/heads/main\n", std::nullopt},
      {"non un ramo", a + " " + b + " refs/remotes/origin/main\n", std::nullopt},
      {"riga rotta", b + " refs/heads/main\n", std::nullopt},
  };
  for (const auto& c : kCasi) {
    auto toccati = GuardiaGit::toccaProtetti(c.righe, "/w/wt/sub", r, kOra, false);
    EXPECT_EQ(toccati.empty() ? std::nullopt : std::optional(toccati.front().ref), c.ref) << c.nome;
  }
  const auto spostato = a + " " + b + " refs/heads/main\n";
  EXPECT_EQ(GuardiaGit::toccaProtetti(spostato + zero + " " + zero + " refs/heads/rilascio\n", "/w/wt", r,
                                      kOra, false)
                .size(),
            2u);
  // A person's git, outside every session or with TESMO_IO=1, moves the trunk; so does anyone's when the
  // guard does not act.
  EXPECT_TRUE(GuardiaGit::toccaProtetti(spostato, "/w/p", r, kOra, false).empty());
  EXPECT_TRUE(GuardiaGit::toccaProtetti(spostato, "/w/wt", r, kOra, true).empty());
  EXPECT_TRUE(GuardiaGit::toccaProtetti(spostato, "/w/wt", r, kOra + 121, false).empty());
  EXPECT_TRUE(GuardiaGit::toccaProtetti(spostato, "/w/wt", std::nullopt, kOra, false).empty());
  p.guardia = false;
  EXPECT_TRUE(GuardiaGit::toccaProtetti(spostato, "/w/wt", r, kOra, false).empty());

  // Packing refs: written again at the value it has, then its loose copy pruned once packed.
  const std::string impacchettati =
      "# pack-refs with: peeled fully-peeled sorted \n" + a + " refs/heads/main\n";
  struct Pacco {
    const char* nome;
    GuardiaGit::Aggiornamento aggiornamento;
    std::string attuale;
    bool solo;
  };
  const Pacco kPacchi[] = {
      {"riscritto uguale", {zero, a, "refs/heads/main"}, a, true},
      {"potato dopo il pacco", {a, zero, "refs/heads/main"}, a, true},
      {"spostato", {a, b, "refs/heads/main"}, a, false},
      {"creato", {zero, b, "refs/heads/main"}, "", false},
      {"cancellato per nome", {zero, zero, "refs/heads/main"}, a, false},
      {"potato ma non nel pacco", {b, zero, "refs/heads/main"}, b, false},
  };
  for (const auto& c : kPacchi)
    EXPECT_EQ(GuardiaGit::soloImpacchettato(c.aggiornamento, c.attuale, impacchettati), c.solo) << c.nome;
}

TEST(GuardiaGit, Decisioni) {
  eseguibileTesmo() = "\"/t/tesmo\"";
  auto r = registro();
  const std::string chiusura = " Se sei tu e non un agente: TESMO_IO=1 davanti al comando.";
  auto decidi = [&](const std::string& nome, std::vector<std::string> inScena = {}, double ora = kOra,
                    bool io = false) {
    return GuardiaGit::decidi(nome, "/w/p/sub", "mio", inScena, r, ora, io);
  };
  EXPECT_EQ(decidi("pre-push"), "Tesmo: niente push da qui. Il tronco lo muove chi usa Tesmo." + chiusura);
  EXPECT_EQ(
      decidi("pre-merge-commit"),
      "Tesmo: le unioni le fa Tesmo, una alla volta. Salva tutto e lancia: \"/t/tesmo\" pronto \"cosa hai "
      "fatto\". L'unione è rimasta a metà: annullala con git merge --abort." +
          chiusura);
  EXPECT_EQ(decidi("pre-commit", {"a.txt", "c.txt", "src/x"}),
            "Tesmo: c.txt è prenotato dal ramo terzo. Toglilo dal commit: git restore --staged \"c.txt\"." +
                chiusura);
  EXPECT_EQ(decidi("pre-commit", {"src/x"}),
            "Tesmo: src/x è prenotato dal ramo altro. Toglilo dal commit: git restore --staged \"src/x\"." +
                chiusura);
  EXPECT_EQ(decidi("pre-commit", {"a.txt", "src"}),
            std::optional<std::string>(
                "Tesmo: src è prenotato dal ramo terzo. Toglilo dal commit: git restore --staged \"src\"." +
                chiusura));
  EXPECT_EQ(decidi("pre-commit", {"a.txt", "d.txt"}), std::nullopt);
  EXPECT_EQ(decidi("post-commit"), std::nullopt);
  EXPECT_EQ(decidi(""), std::nullopt);
  EXPECT_EQ(decidi("Pre-push"), std::nullopt);
  EXPECT_TRUE(decidi("pre-push", {}, kOra + 120));
  EXPECT_FALSE(decidi("pre-push", {}, kOra + 121));
  EXPECT_TRUE(decidi("pre-push", {}, kOra - 1000));  // a registry from the future is fresh here
  EXPECT_FALSE(decidi("pre-push", {}, kOra, true));
  EXPECT_FALSE(GuardiaGit::decidi("pre-push", "/altrove", "mio", {}, r, kOra, false));
  EXPECT_FALSE(GuardiaGit::decidi("pre-push", "/w/p", "mio", {}, std::nullopt, kOra, false));
  EXPECT_FALSE(GuardiaGit::decidi("pre-push", "/w/p", "mio", {}, registro(false), kOra, false));
  // Merging the collection into one's branch is allowed; nothing else changes for that merge's other hooks.
  EXPECT_FALSE(GuardiaGit::decidi("pre-merge-commit", "/w/p/sub", "mio", {}, r, kOra, false, true));
  EXPECT_TRUE(GuardiaGit::decidi("pre-push", "/w/p/sub", "mio", {}, r, kOra, false, true));
  eseguibileTesmo() = "tesmo";
}

class Installazione : public prova::ConDati {};

TEST_F(Installazione, InstallaLasciaGliHookDellUtenteETogli) {
  auto r = dati / "repo";
  prova::nuovoRepo(r, dati.percorso());
  prova::git(r, {"worktree", "add", "-q", "-b", "w", dati / "wt"}, dati.percorso());
  auto hook = r + "/.git/hooks";
  prova::scrivi(hook + "/pre-commit", "#!/bin/sh\necho mio\n");
  EXPECT_EQ(GuardiaGit::cartellaHook(dati / "wt"), hook);
  auto esito = GuardiaGit::installa(dati / "wt", "/opt/con spazi/tesmo");
  EXPECT_EQ(esito, (EsitoInstallazione{
                       true, "Guardia via git accesa. Non ho toccato gli hook che avevi già: pre-commit."}));
  EXPECT_EQ(
      prova::leggi(hook + "/pre-push"),
      "#!/bin/sh\n# tesmo-guardia: scritto da Tesmo, si toglie da Tesmo\n[ -x \"/opt/con spazi/tesmo\" ] || "
      "exit 0  # senza tesmo la guardia non ferma git\n\"/opt/con spazi/tesmo\" githook pre-push \"$@\"\n");
  EXPECT_FALSE(GuardiaGit::daRiscrivere(r, "/opt/con spazi/tesmo"));
  EXPECT_TRUE(GuardiaGit::daRiscrivere(r, "/altro/tesmo"));
  struct stat info {};
  ASSERT_EQ(::stat((hook + "/pre-merge-commit").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(prova::leggi(hook + "/pre-commit"), "#!/bin/sh\necho mio\n");
  EXPECT_TRUE(GuardiaGit::installata(r));
  EXPECT_EQ(GuardiaGit::installa(r, "/x/tesmo"),
            (EsitoInstallazione{
                true, "Guardia via git accesa. Non ho toccato gli hook che avevi già: pre-commit."}));
  GuardiaGit::togli(r);
  EXPECT_FALSE(prova::esiste(hook + "/pre-push"));
  EXPECT_FALSE(prova::esiste(hook + "/pre-merge-commit"));
  EXPECT_TRUE(prova::esiste(hook + "/pre-commit"));
  EXPECT_FALSE(GuardiaGit::installata(r));
}

TEST_F(Installazione, PercorsoConCaratteriSpecialiProtetto) {
  EXPECT_EQ(
      GuardiaGit::script("/a/$b`c\"d\\e", "pre-push"),
      "#!/bin/sh\n# tesmo-guardia: scritto da Tesmo, si toglie da Tesmo\n[ -x \"/a/\\$b\\`c\\\"d\\\\e\" ] || "
      "exit 0  # senza tesmo la guardia non ferma git\n\"/a/\\$b\\`c\\\"d\\\\e\" githook pre-push \"$@\"\n");
}

TEST_F(Installazione, CartellaNonScrivibile) {
  auto r = dati / "repo";
  prova::nuovoRepo(r, dati.percorso());
  ::system(("rm -rf '" + r + "/.git/hooks' && touch '" + r + "/.git/hooks'").c_str());
  auto esito = GuardiaGit::installa(r, "/x/tesmo");
  EXPECT_EQ(esito, (EsitoInstallazione{false, "Non riesco a scrivere in " + r + "/.git/hooks."}));
}

TEST_F(Installazione, FuoriDaGitUsaPuntoGit) {
  EXPECT_EQ(GuardiaGit::cartellaHook(dati / "niente"), dati / "niente/.git/hooks");
}

}  // namespace
}  // namespace tesmo
