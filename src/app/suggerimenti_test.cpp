// Every command a message tells an agent to paste, with hostile branch, file and tool names: the shell reads
// it as the words meant, and runs nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "aiuto.hpp"
#include "app/entrata.hpp"
#include "base/file.hpp"
#include "base/texto.hpp"
#include "guard/guardia.hpp"
#include "hook/vigile.hpp"
#include "mcp/mcp.hpp"
#include "registri.hpp"

namespace tesmo {
namespace {

constexpr double kOra = 1'000'000;
// Git allows no space in a branch name, so ${IFS} supplies it: left bare, this name ends the git
// command at the semicolon and then runs touch pwned.
const std::string kRamo = "fix;touch${IFS}pwned";
const std::string kFile = "src/x$(touch${IFS}y).c";
const std::string kTronco = "t`touch${IFS}pwned`&&x";
// Holds the four characters that keep a meaning inside double quotes: dollar, double quote,
// backtick and backslash.
const std::string kPrenotato = "p$(touch${IFS}y)\"`touch${IFS}pwned`\\.c";

// One registry serves all rows: mio is the acting session, and the other entries give the messages
// their reasons. Its time is the same kOra handed to the deciders, so its age is zero.
Registro registro(const std::string& tronco) {
  ProgettoRegistro p;
  p.nome = "p";
  p.tronco = tronco;
  p.guardia = true;
  auto mia = prova::sessione("mio", "/w/p/mio", StatoSessione::lavora, {"m.c"});
  auto altra = prova::sessione(kRamo, "/w/altra", StatoSessione::lavora, {kFile, "a\"b\\`c\\\\d"});
  auto lontana = prova::sessione(kRamo + "$(id)", "/w/lontana", StatoSessione::lavora, {"r$HOME"});
  lontana.remoto = "MacB";
  p.sessioni = {mia, altra, lontana};
  p.previsti = {{{"mio", kRamo}, {"conflitto'$(x).c"}}};
  p.prenotazioni = {{kRamo, {kPrenotato}, 0}};
  p.riservati = {"make"};
  Registro r;
  r.aggiornato = kOra;
  r.progetti["/w/p"] = p;
  return r;
}

// An answer of another kind gives an empty text, in which no command is found, so the test stops
// at that row's first assertion.
std::string testo(const Risposta& risposta) {
  if (const auto* c = std::get_if<risposta::Contesto>(&risposta)) return c->testo;
  if (const auto* b = std::get_if<risposta::Blocca>(&risposta)) return b->testo;
  return "";
}

std::string hook(const EventoHook& evento, const std::string& tronco = "main") {
  return testo(Vigile::decidi(evento, registro(tronco), kOra));
}

// The path lies in mio's own folder, while the registry lists the same relative name under another
// session or among the predicted clashes.
EventoHook modifica(const std::string& file) {
  return {"PreToolUse", "/w/p/mio", "Edit", "/w/p/mio/" + file, "", false};
}

// The command is cut from the message between inizio and fine, run by a shell, and its printed
// words compared with parole.
struct Caso {
  const char* nome = "";
  std::function<std::string()> messaggio{};
  std::string inizio{};               // how the command to paste begins: its program
  const char* fine = "";              // what follows it in the message; "" when it runs to the end
  std::vector<std::string> parole{};  // the words the shell hands to the program
};

TEST(Suggerimenti, SiIncollanoSenzaEseguireAltro) {
  prova::Cartella c;
  // Stand-ins for git and the tool that print their words; the tool's folder has a name that would run
  // commands if left bare.
  auto cartella = c / "b$(touch${IFS}pwned)\"`touch${IFS}y`";
  creaCartelle(cartella);
  for (const auto* nome : {"/tesmo", "/git"}) {
    // One line per argument: a name split in two words, or expanded, shows up as different lines.
    prova::scrivi(cartella + nome, "#!/bin/sh\nprintf '%s\\n' \"$@\"\n");
    ::chmod((cartella + nome).c_str(), 0755);
  }
  // Set before the table is built: rows copy this quoted path into inizio, and the messages must
  // name the same one.
  eseguibileTesmo() = eseguibileDa(cartella + "/tesmo", cartella + "/tesmo");
  const auto tesmo = eseguibileTesmo();
  // Inside double quotes the shell turns two backslashes into one, so this name comes back whole
  // only if each of its backslashes is escaped.
  const std::string strano = "a\"b\\`c\\\\d";

  auto commit = [](const std::string& gancio, const std::vector<std::string>& inScena) {
    return GuardiaGit::decidi(gancio, "/w/p/mio", "mio", inScena, registro("main"), kOra, false).value_or("");
  };
  const Caso casi[] = {
      {.nome = "lavoro altrui",
       .messaggio = [] { return hook(modifica(kFile)); },
       .inizio = "git diff",
       .parole = {"diff", "main..." + kRamo, "--", kFile}},
      {.nome = "lavoro altrui, nome con virgolette",
       .messaggio = [&] { return hook(modifica(strano)); },
       .inizio = "git diff",
       .parole = {"diff", "main..." + kRamo, "--", strano}},
      {.nome = "tronco ostile",
       .messaggio = [] { return hook(modifica(kFile), kTronco); },
       .inizio = "git diff",
       .parole = {"diff", kTronco + "..." + kRamo, "--", kFile}},
      {.nome = "su un altro Mac",
       .messaggio = [] { return hook(modifica("r$HOME")); },
       .inizio = "git diff",
       .parole = {"diff", "main...origin/" + kRamo + "$(id)", "--", "r$HOME"}},
      {.nome = "scontro previsto",
       .messaggio = [] { return hook(modifica("conflitto'$(x).c")); },
       .inizio = "git diff",
       .parole = {"diff", "main..." + kRamo, "--", "conflitto'$(x).c"}},
      {.nome = "comando riservato",
       .messaggio =
           [] {
             // The whole command must come back as one word after fai; its last backslash would
             // escape the closing quote if left as it is.
             return hook({"PreToolUse", "/w/p/mio", "Bash", "", "make $(touch pwned) `touch y` \\"});
           },
       .inizio = tesmo,
       .parole = {"fai", "make $(touch pwned) `touch y` \\"}},
      {.nome = "stop",
       .messaggio =
           [] {
             return hook({"Stop", "/w/p/mio"});
           },
       .inizio = tesmo,
       .fine = ", altrimenti",
       .parole = {"pronto", "cosa hai fatto"}},
      {.nome = "file prenotato nel commit",
       .messaggio = [&] { return commit("pre-commit", {kPrenotato}); },
       .inizio = "git restore",
       .fine = ". Se sei tu",
       .parole = {"restore", "--staged", kPrenotato}},
      {.nome = "unione a mano",
       .messaggio = [&] { return commit("pre-merge-commit", {}); },
       .inizio = tesmo,
       .fine = ". L'unione",
       .parole = {"pronto", "cosa hai fatto"}},
      {.nome = "strumento tesmo_file",
       .messaggio = [] { return MCP::file(kFile, "/w/p/mio", registro("main"), kOra); },
       .inizio = "git diff",
       .parole = {"diff", "main..." + kRamo, "--", kFile}},
  };
  auto ambiente = prova::ambiente(c.percorso());
  ambiente["PATH"] = cartella + ":/usr/bin:/bin";
  int n = 0;
  for (const auto& caso : casi) {
    auto qui = c / ("caso" + std::to_string(++n));  // a scratch folder of its own: one row's harm is its own
    creaCartelle(qui);
    auto messaggio = caso.messaggio();
    auto da = messaggio.find(caso.inizio);
    ASSERT_NE(da, std::string::npos) << caso.nome << ": " << messaggio;
    // An empty fine takes the message to its end; in the stop row the cut falls at the comma,
    // where prose resumes.
    auto a = *caso.fine ? messaggio.find(caso.fine, da) : messaggio.size();
    ASSERT_NE(a, std::string::npos) << caso.nome << ": " << messaggio;
    auto comando = messaggio.substr(da, a - da);

    auto controllo = prova::lancia({"/bin/sh", "-n", "-c", comando}, "", qui, ambiente, 30);
    EXPECT_EQ(controllo.stato, 0) << caso.nome << ": " << comando << "\n" << controllo.err;
    auto u = prova::lancia({"/bin/sh", "-c", comando}, "", qui, ambiente, 30);
    std::string attese;
    for (const auto& p : caso.parole) attese += p + "\n";
    EXPECT_EQ(u.out, attese) << caso.nome << ": " << comando << "\n" << u.err;
    // The printed words could be right while something else also ran: the touch commands in the
    // names would leave pwned or y in this folder.
    EXPECT_FALSE(prova::esiste(qui + "/pwned")) << caso.nome << ": " << comando;
    EXPECT_FALSE(prova::esiste(qui + "/y")) << caso.nome << ": " << comando;
  }
  // The path is shared by the whole process: tests after this one would otherwise still name this
  // scratch folder.
  eseguibileTesmo() = "tesmo";
}

// Ordinary names stay as they were, byte for byte.
TEST(Suggerimenti, NomiComuniSenzaVirgolette) {
  EXPECT_EQ(comandoDiff("main", "feature/x-1.2_a+b", "src/a.c"),
            "git diff main...feature/x-1.2_a+b -- \"src/a.c\"");
  EXPECT_EQ(comandoDiff("main", "lavoro/è", "a", "origin/"), "git diff main...origin/lavoro/è -- \"a\"");
  // Some shells expand braces: bare, this would become the two words main...ab and main...ac.
  EXPECT_EQ(comandoDiff("main", "a{b,c}", "a"), "git diff main...\"a{b,c}\" -- \"a\"");
  // A leading tilde can turn into a home folder and a star into matching file names, so each side
  // is quoted on its own.
  EXPECT_EQ(comandoDiff("~x", "a*", "a"), "git diff \"~x\"...\"a*\" -- \"a\"");
}

}  // namespace
}  // namespace tesmo
