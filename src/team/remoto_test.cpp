#include "team/remoto.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/json.hpp"
#include "dati.hpp"

namespace tesmo::Squadra {
namespace {

const std::string kRef = "refs/tesmo/v1/prenotazioni";
const std::string kCommit = "19773cc0f9a723057ddc01b1257906fa59f9401f";

struct CasoSpinta {
  const char* nome;
  bool ok;
  std::string uscita;  // what `git push --porcelain` prints on stdout
  Esito atteso;
};

// The shapes git really prints, one ref per push as spingi does it.
const CasoSpinta kSpinte[] = {
    {"nuovo", true, "To /r.git\n*\t" + kCommit + ":" + kRef + "\t[new reference]\nDone", Esito::fatto},
    {"avanti", true, "To /r.git\n \t" + kCommit + ":" + kRef + "\t19773cc..42754a5\nDone", Esito::fatto},
    {"forzato", true, "To /r.git\n+\t" + kCommit + ":" + kRef + "\t42754a5...19773cc (forced update)\nDone",
     Esito::fatto},
    {"uguale", true, "To /r.git\n=\t" + kCommit + ":" + kRef + "\t[up to date]\nDone", Esito::fatto},
    {"tolto", true, "To /r.git\n-\t:" + kRef + "\t[deleted]\nDone", Esito::fatto},
    {"contratto scaduto", false, "To /r.git\n!\t" + kCommit + ":" + kRef + "\t[rejected] (stale info)\nDone",
     Esito::superato},
    {"non in avanti", false,
     "To /r.git\n!\t" + kCommit + ":" + kRef + "\t[rejected] (non-fast-forward)\nDone", Esito::superato},
    {"prima scarica", false, "To /r.git\n!\t" + kCommit + ":" + kRef + "\t[rejected] (fetch first)\nDone",
     Esito::superato},
    {"rifiutato dall'hook", false,
     "To /r.git\n!\t" + kCommit + ":" + kRef + "\t[remote rejected] (hook declined)\nDone", Esito::rifiutato},
    {"rifiuto di una cancellazione", false,
     "To /r.git\n!\t:" + kRef + "\t[remote rejected] (hook declined)\nDone", Esito::rifiutato},
    // Past the lease check, the remote's own ref lock went to another push: a race lost, not a refusal.
    {"lock del remoto perso", false,
     "To /r.git\n!\t" + kCommit + ":" + kRef + "\t[remote rejected] (failed to update ref)\nDone",
     Esito::superato},
    {"ref bloccato dal remoto", false,
     "To /r.git\n!\t" + kCommit + ":" + kRef + "\t[remote rejected] (cannot lock ref '" + kRef +
         "': is at 19773cc but expected 42754a5)\nDone",
     Esito::superato},
    {"guasto del remoto", false,
     "To /r.git\n!\t" + kCommit + ":" + kRef + "\t[remote failure] (remote failed to report status)\nDone",
     Esito::irraggiungibile},
    // fatal: '/nonexistent' does not appear to be a git repository (on stderr): no line at all.
    {"nessuna riga", false, "", Esito::irraggiungibile},
    {"riga di un altro ref", true, "To /r.git\n*\t" + kCommit + ":" + kRef + "-altro\t[new reference]\nDone",
     Esito::irraggiungibile},
    {"riga buona ma git fallito", false, "To /r.git\n*\t" + kCommit + ":" + kRef + "\t[new reference]\nDone",
     Esito::irraggiungibile},
};

TEST(Squadra, EsitoSpinta) {
  for (const auto& caso : kSpinte)
    EXPECT_EQ(esitoSpinta(caso.ok, caso.uscita, kRef), caso.atteso) << caso.nome;
}

class RemotoVero : public prova::ConDati {};

// A remote whose address runs a command (ext::), allowed by a setting an agent could write: the team's fetch,
// its listing and its push never run it.
TEST_F(RemotoVero, UnRemotoCheEsegueComandiNonParte) {
  auto r = dati / "r";
  prova::nuovoRepo(r, dati.percorso());
  auto segno = dati / "eseguito";
  prova::git(r, {"config", "protocol.ext.allow", "always"}, dati.percorso());
  prova::git(r, {"remote", "add", "origin", "ext::sh -c touch% " + segno}, dati.percorso());
  // The same fetch by plain git runs the command: what is planted would run.
  prova::lancia({"/usr/bin/git", "fetch", "-q", "origin"}, "", r, prova::ambiente(dati.percorso()));
  ASSERT_TRUE(prova::esiste(segno));
  ::unlink(segno.c_str());
  Patto patto;
  EXPECT_EQ(scarica(r, patto, 10), Esito::irraggiungibile);
  EXPECT_EQ(scaricaTronco(r, patto, "main"), Esito::irraggiungibile);
  std::optional<std::string> spazio;
  EXPECT_EQ(spazioInUso(r, patto, spazio), Esito::irraggiungibile);
  EXPECT_EQ(spingi(r, patto, "prova/x", Json{{"a", 1}}, "", nullptr, 10), Esito::irraggiungibile);
  EXPECT_FALSE(prova::esiste(segno));
  // Nor does a program the remote's settings name for the other end, with a remote that is a folder.
  auto remoto = dati / "remoto.git";
  prova::git(dati.percorso(), {"init", "-q", "--bare", remoto}, dati.percorso());
  prova::git(r, {"remote", "set-url", "origin", remoto}, dati.percorso());
  for (const auto* chiave : {"remote.origin.uploadpack", "remote.origin.receivepack"})
    prova::git(r, {"config", chiave, "touch '" + segno + "'; git-upload-pack"}, dati.percorso());
  prova::lancia({"/usr/bin/git", "ls-remote", "origin"}, "", r, prova::ambiente(dati.percorso()));
  ASSERT_TRUE(prova::esiste(segno));
  ::unlink(segno.c_str());
  EXPECT_EQ(scarica(r, patto, 10), Esito::fatto);
  EXPECT_EQ(spazioInUso(r, patto, spazio), Esito::fatto);
  EXPECT_EQ(spingi(r, patto, "prova/x", Json{{"a", 1}}, "", nullptr, 10), Esito::fatto);
  EXPECT_FALSE(prova::esiste(segno));
}
}  // namespace
}  // namespace tesmo::Squadra
