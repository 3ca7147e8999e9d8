#include "hook/vigile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "registri.hpp"

namespace tesmo {
namespace {

using risposta::Blocca;
using risposta::Contesto;
using risposta::Niente;

constexpr double kOra = 1'000'000;

Sessione sessione(std::string id, std::string ramo, std::string radice, StatoSessione stato,
                  std::vector<std::string> file = {}, std::vector<std::string> sporchi = {}) {
  auto s = prova::sessione(std::move(ramo), std::move(radice), stato, std::move(file), std::move(sporchi));
  s.id = std::move(id);
  return s;
}

Registro registro() {
  ProgettoRegistro p;
  p.nome = "p";
  p.tronco = "main";
  p.guardia = true;
  p.sessioni = {sessione("s1", "mio", "/w/p/wt/mio", StatoSessione::lavora, {"a.txt"}),
                sessione("s2", "altro", "/w/altro", StatoSessione::fermo, {"x.txt", "b.txt"}, {"c.txt"}),
                sessione("s3", "lontano", "/w/lontano", StatoSessione::inCoda, {"r.txt"}),
                sessione("s4", "finito", "/w/finito", StatoSessione::unito, {"x.txt", "u.txt"}),
                sessione("s5", "altro", "/w/altro2", StatoSessione::lavora, {"tardi.txt"}),
                sessione("s6", "main", "/w/p", StatoSessione::lavora, {})};
  p.sessioni[1].eta = 3600;
  p.sessioni[2].eta = 59;
  p.sessioni[2].remoto = "MacB";
  p.prenotazioni = {{"altro", {"docs/"}, 0}, {"mio", {"mio.txt"}, 0}};
  p.previsti = {
      {{"mio"}, {"solo.txt"}}, {{"mio", "altro"}, {"conf.txt", "solo.txt"}}, {{"altro", "mio"}, {"x.txt"}}};
  p.riservati = {"npm run build"};
  p.cartelle = {"/fuori/extra"};
  Registro r;
  r.aggiornato = kOra;
  r.progetti["/w/p"] = p;
  return r;
}

EventoHook modifica(std::string cwd, std::string file) {
  return {"PreToolUse", std::move(cwd), "Edit", std::move(file), "", false};
}

EventoHook bash(std::string comando) {
  return {"PreToolUse", "/w/p/wt/mio", "Bash", "", std::move(comando), false};
}

struct Caso {
  const char* nome;
  EventoHook evento;
  Risposta atteso;
};

TEST(Vigile, Decisioni) {
  eseguibileTesmo() = "\"/t/tesmo\"";
  const Caso casi[] = {
      {"fuori dal progetto", modifica("/w/pippo", "/w/pippo/a"), Niente{}},
      {"prenotato da altri", modifica("/w/p/wt/mio", "/w/p/wt/mio/docs/g.md"),
       Blocca{"Tesmo: docs/g.md è prenotato dal ramo altro. Lavora su altri file, oppure chiedi a chi usa "
              "Tesmo di "
              "liberarlo."}},
      {"prenotato da me", modifica("/w/p/wt/mio", "/w/p/wt/mio/mio.txt"), Niente{}},
      {"il file è la radice", modifica("/w/p/wt/mio", "/w/p/wt/mio"), Niente{}},
      {"fuori dalla radice", modifica("/w/p/wt/mio", "/w/p/x.txt"), Niente{}},
      {"scontro previsto", modifica("/w/p/wt/mio/sub", "/w/p/wt/mio/conf.txt"),
       Contesto{"Tesmo: su conf.txt il tuo ramo e altro si scontrano già: oggi l'unione fallirebbe. Guarda "
                "cosa ha "
                "fatto e adattati alle sue righe: git diff main...altro -- \"conf.txt\""}},
      {"previsto solo mio ferma la ricerca", modifica("/w/p/wt/mio", "/w/p/wt/mio/solo.txt"), Niente{}},
      {"lavoro altrui", modifica("/w/p/wt/mio", "/w/p/wt/mio/c.txt"),
       Contesto{"Tesmo: il file c.txt è già stato modificato dal ramo altro (fermo, 60 minuti fa). Prima di "
                "cambiarlo "
                "guarda cosa ha fatto: git diff main...altro -- \"c.txt\""}},
      {"lavoro su un altro Mac", modifica("/w/p/wt/mio", "/w/p/wt/mio/r.txt"),
       Contesto{"Tesmo: il file r.txt è già stato modificato dal ramo lontano (in coda, 0 minuti fa, sul Mac "
                "MacB). "
                "Prima di cambiarlo guarda cosa ha fatto: git fetch, poi git diff main...origin/lontano -- "
                "\"r.txt\""}},
      {"sessione unita ignorata", modifica("/w/p/wt/mio", "/w/p/wt/mio/u.txt"), Niente{}},
      {"senza sessione, cartella extra", modifica("/fuori/extra/z", "/fuori/extra/docs/a"),
       Blocca{
           "Tesmo: docs/a è prenotato dal ramo altro. Lavora su altri file, oppure chiedi a chi usa Tesmo di "
           "liberarlo."}},
      {"strumento che non scrive",
       EventoHook{"PreToolUse", "/w/p/wt/mio", "Read", "/w/p/wt/mio/docs/a", "", false}, Niente{}},
      {"push", bash("git push"), Blocca{"Tesmo: niente push. Il tronco lo muove chi usa Tesmo, da Tesmo."}},
      {"riservato", bash("  npm run build --x  "),
       Blocca{"Tesmo: npm run build si lancia uno alla volta. Usa: \"/t/tesmo\" fai \"npm run build --x\""}},
      {"riservato con virgolette", bash("npm run build \"x\""),
       Blocca{"Tesmo: npm run build si lancia uno alla volta. Usa: \"/t/tesmo\" fai \"npm run build\""}},
      {"riservato lungo", bash(std::string("npm run build ").append(150, 'x')),
       Blocca{"Tesmo: npm run build si lancia uno alla volta. Usa: \"/t/tesmo\" fai \"npm run build\""}},
      {"comando libero", bash("ls -la"), Niente{}},
      {"stop con commit", EventoHook{"Stop", "/w/p/wt/mio", "", "", "", false},
       Blocca{"Tesmo: hai commit non ancora dichiarati su mio. Se hai finito lancia \"/t/tesmo\" pronto "
              "\"cosa hai "
              "fatto\", altrimenti prosegui."}},
      {"stop già attivo", EventoHook{"Stop", "/w/p/wt/mio", "", "", "", true}, Niente{}},
      {"stop sul tronco", EventoHook{"Stop", "/w/p/sotto", "", "", "", false}, Niente{}},
      {"stop in coda", EventoHook{"Stop", "/w/lontano", "", "", "", false}, Niente{}},
      {"evento ignoto", EventoHook{"PostToolUse", "/w/p/wt/mio", "Edit", "/w/p/wt/mio/docs/a", "", false},
       Niente{}},
  };
  auto r = registro();
  for (const auto& caso : casi) EXPECT_EQ(Vigile::decidi(caso.evento, r, kOra), caso.atteso) << caso.nome;
  eseguibileTesmo() = "tesmo";
}

TEST(Vigile, INessunFileDiGit) {
  auto r = registro();
  const std::string testo =
      " è un file di git: impostazioni e hook scritti lì girerebbero anche per Tesmo e per chi lo usa. "
      "Lascialo stare; se serve, chiedilo a chi usa Tesmo.";
  struct CasoGit {
    const char* file;
    bool rifiutato;
  };
  const CasoGit kCasi[] = {
      {"/w/p/.git/config", true},
      {"/w/p/.git/hooks/post-merge", true},
      {"/w/p/.git/worktrees/mio/commondir", true},
      {"/w/p/wt/mio/.git", true},  // where the worktree takes its git folder from
      {"/w/p/wt/mio/.GIT/config", true},
      {"/w/p/wt/mio/sub/.git/config", true},
      {"/w/p/wt/mio/.gitignore", false},
      {"/w/p/wt/mio/.github/ci.yml", false},
      {"/w/p/wt/mio/a.git/x", false},
  };
  // Written by a shell command, too.
  EXPECT_EQ(Vigile::decidi(bash("echo '[core]' >> /w/p/.git/config"), r, kOra),
            Risposta(Blocca{"Tesmo: /w/p/.git/config" + testo}));
  EXPECT_EQ(Vigile::decidi(bash("cp x .git/hooks/post-merge"), r, kOra),
            Risposta(Blocca{"Tesmo: /w/p/wt/mio/.git/hooks/post-merge" + testo}));
  EXPECT_FALSE(std::holds_alternative<Blocca>(Vigile::decidi(bash("echo x > .gitignore"), r, kOra)));
  for (const auto& c : kCasi) {
    auto v = Vigile::decidi(modifica("/w/p/wt/mio", c.file), r, kOra);
    if (c.rifiutato) {
      EXPECT_EQ(v, Risposta(Blocca{"Tesmo: " + std::string(c.file) + testo})) << c.file;
    } else {
      EXPECT_FALSE(std::holds_alternative<Blocca>(v)) << c.file;
    }
  }
}

TEST(Vigile, FinestraDiFreschezza) {
  auto r = registro();
  auto e = bash("git push");
  EXPECT_FALSE(std::holds_alternative<Niente>(Vigile::decidi(e, r, kOra + 120)));
  EXPECT_TRUE(std::holds_alternative<Niente>(Vigile::decidi(e, r, kOra + 120.5)));
  EXPECT_FALSE(std::holds_alternative<Niente>(Vigile::decidi(e, r, kOra - 5)));
  EXPECT_TRUE(std::holds_alternative<Niente>(Vigile::decidi(e, r, kOra - 6)));
  EXPECT_TRUE(std::holds_alternative<Niente>(Vigile::decidi(e, std::nullopt, kOra)));
  r.progetti["/w/p"].guardia = false;
  EXPECT_TRUE(std::holds_alternative<Niente>(Vigile::decidi(e, r, kOra)));
}

TEST(Vigile, InizioSessione) {
  auto r = registro();
  std::vector<std::string> dieci;
  for (char c = '0'; c <= '9'; ++c) dieci.push_back(std::string{'f', c});
  r.progetti["/w/p"].sessioni[1].file = dieci;
  r.progetti["/w/p"].sessioni[1].sporchi = {"f0"};
  auto v = Vigile::decidi({"SessionStart", "/w/p/wt/mio", "", "", "", false}, r, kOra);
  EXPECT_EQ(v, Risposta(Contesto{
                   "Tesmo tiene d'occhio questo progetto. Non unire e non fare push: quando hai finito "
                   "e salvato tutto, lancia tesmo pronto \"cosa hai fatto\".\n"
                   "altro (fermo): f0, f1, f2, f3, f4, f5, f6, f7 e altri 2\n"
                   "lontano (in coda): r.txt"}));
}

TEST(Vigile, PromemoriaDaSistemare) {
  auto r = registro();
  auto& mia = r.progetti["/w/p"].sessioni[0];
  mia.stato = StatoSessione::daSistemare;
  mia.scontro = Scontro{"altro", {"a.txt", "b.txt"}};
  auto testo =
      "Tesmo: il tuo ramo mio non si unisce. Si scontra con altro su: a.txt, b.txt. Aggiornati con git merge "
      "tesmo/raccolta, sistema i conflitti, salva e rilancia tesmo pronto.";
  EXPECT_EQ(Vigile::decidi(modifica("/w/p/wt/mio", "/w/p/wt/mio/q"), r, kOra), Risposta(Contesto{testo}));
  EXPECT_EQ(Vigile::decidi(bash("ls"), r, kOra), Risposta(Contesto{testo}));
  EXPECT_EQ(Vigile::decidi(bash("git push"), r, kOra),
            Risposta(Blocca{"Tesmo: niente push. Il tronco lo muove chi usa Tesmo, da Tesmo."}));
  // Every refusal is told instead of the reminder: a reserved file, however written, a reserved command.
  const std::string prenotato =
      "Tesmo: docs/g.md è prenotato dal ramo altro. Lavora su altri file, oppure chiedi a chi usa Tesmo di "
      "liberarlo.";
  EXPECT_EQ(Vigile::decidi(modifica("/w/p/wt/mio", "/w/p/wt/mio/docs/g.md"), r, kOra),
            Risposta(Blocca{prenotato}));
  EXPECT_EQ(Vigile::decidi(modifica("/w/p/wt/mio/sub", "/w/p/wt/mio/sub/../docs/./g.md"), r, kOra),
            Risposta(Blocca{prenotato}));
  EXPECT_EQ(Vigile::decidi(bash("echo x > docs/g.md"), r, kOra), Risposta(Blocca{prenotato}));
  EXPECT_EQ(
      Vigile::decidi(bash("npm run build"), r, kOra),
      Risposta(Blocca{"Tesmo: npm run build si lancia uno alla volta. Usa: tesmo fai \"npm run build\""}));
  // Others' work on a file is no refusal: the reminder comes first.
  EXPECT_EQ(Vigile::decidi(modifica("/w/p/wt/mio", "/w/p/wt/mio/c.txt"), r, kOra), Risposta(Contesto{testo}));
  mia.scontro = Scontro{"", {}};
  EXPECT_EQ(Vigile::decidi(bash("ls"), r, kOra),
            Risposta(Contesto{
                "Tesmo: il tuo ramo mio non supera la verifica dopo l'unione. Aggiornati con git merge "
                "tesmo/raccolta, sistema, salva e rilancia tesmo pronto."}));
  mia.scontro.reset();
  EXPECT_EQ(Vigile::decidi(bash("ls"), r, kOra), Risposta(Niente{}));
}

TEST(Vigile, AvvisoDellaCodaEStopDaSistemare) {
  auto r = registro();
  auto& mia = r.progetti["/w/p"].sessioni[0];
  mia.avviso = "Tesmo: il tuo ramo mio non contiene più il commit";
  // Told before any context, never in place of a refusal.
  EXPECT_EQ(Vigile::decidi(bash("ls"), r, kOra), Risposta(Contesto{mia.avviso}));
  EXPECT_EQ(Vigile::decidi(bash("git push"), r, kOra),
            Risposta(Blocca{"Tesmo: niente push. Il tronco lo muove chi usa Tesmo, da Tesmo."}));
  mia.avviso.clear();
  const EventoHook ferma{"Stop", "/w/p/wt/mio", "", "", "", false};
  mia.stato = StatoSessione::daSistemare;
  struct Motivo {
    std::optional<Scontro> scontro;
    const char* motivo;
  };
  const Motivo kCasi[] = {
      {Scontro{"altro", {"a.txt", "b.txt"}}, "si scontra con altro su a.txt, b.txt"},
      {Scontro{"uno", {}}, "porta il lavoro di uno, che è uscito dalla coda"},
      {Scontro{"", {}}, "non supera la verifica dopo l'unione"},
  };
  for (const auto& c : kCasi) {
    mia.scontro = c.scontro;
    EXPECT_EQ(
        Vigile::decidi(ferma, r, kOra),
        Risposta(Blocca{std::string("Tesmo: il tuo ramo mio è da sistemare: ") + c.motivo +
                        ". Sistemalo e rilancia tesmo pronto \"cosa hai fatto\", altrimenti prosegui."}))
        << c.motivo;
  }
  EXPECT_EQ(Vigile::decidi(EventoHook{"Stop", "/w/p/wt/mio", "", "", "", true}, r, kOra), Risposta(Niente{}));
}

// Every way a tool writes a file: refused with an edit's text when another branch reserved the file, let
// through when none did.
TEST(Vigile, OgniScritturaGiudicata) {
  const std::string rifiuto =
      "Tesmo: docs/g.md è prenotato dal ramo altro. Lavora su altri file, oppure chiedi a chi usa Tesmo di "
      "liberarlo.";
  struct CasoScrittura {
    const char* nome = "";
    const char* strumento = "Bash";
    const char* comando = "";  // {F}: the file
    std::vector<std::pair<std::string, std::string>> percorsi{};
  };
  const CasoScrittura kCasi[] = {
      {.nome = ">", .comando = "echo x > {F}"},
      {.nome = ">>", .comando = "echo x >> {F}"},
      {.nome = ">|", .comando = "echo x >| {F}"},
      {.nome = "&>", .comando = "ls &> {F}"},
      {.nome = "2>", .comando = "ls 2>{F}"},
      {.nome = "virgolette", .comando = "printf x > \"{F}\""},
      {.nome = "assoluto", .comando = "echo x > /w/p/wt/mio/{F}"},
      {.nome = "tee", .comando = "echo x | tee {F}"},
      {.nome = "tee -a", .comando = "echo x | tee -a out.log {F}"},
      {.nome = "sed -i", .comando = "sed -i 's/a/b/' {F}"},
      {.nome = "cp", .comando = "cp /tmp/x {F}"},
      {.nome = "mv verso", .comando = "mv /tmp/x {F}"},
      {.nome = "mv via", .comando = "mv {F} /tmp/x"},
      {.nome = "install", .comando = "install -m 644 /tmp/x {F}"},
      {.nome = "truncate", .comando = "truncate -s 0 {F}"},
      {.nome = "git checkout --", .comando = "git checkout -- {F}"},
      {.nome = "git checkout", .comando = "git checkout HEAD~1 {F}"},
      {.nome = "git restore", .comando = "git restore {F}"},
      {.nome = "git restore -W", .comando = "git restore --staged --worktree {F}"},
      {.nome = "rm", .comando = "rm -f {F}"},
      {.nome = "dopo un comando libero", .comando = "ls && echo x > {F}"},
      {.nome = "Monitor", .strumento = "Monitor", .comando = "tail -f x | tee {F}"},
      {.nome = "MCP write_file",
       .strumento = "mcp__filesystem__write_file",
       .percorsi = {{"path", "/w/p/wt/mio/{F}"}}},
      {.nome = "MCP edit_file relativo",
       .strumento = "mcp__filesystem__edit_file",
       .percorsi = {{"path", "{F}"}}},
      {.nome = "MCP file_path", .strumento = "mcp__ide__replaceText", .percorsi = {{"file_path", "{F}"}}},
      {.nome = "MCP move_file via",
       .strumento = "mcp__filesystem__move_file",
       .percorsi = {{"source", "{F}"}, {"destination", "/tmp/y"}}},
      {.nome = "MCP move_file verso",
       .strumento = "mcp__filesystem__move_file",
       .percorsi = {{"source", "/tmp/y"}, {"destination", "{F}"}}},
      {.nome = "MCP target", .strumento = "mcp__x__fs_put", .percorsi = {{"target", "{F}"}}},
  };
  auto r = registro();
  auto con = [](std::string testo, const std::string& file) {
    for (auto i = testo.find("{F}"); i != std::string::npos; i = testo.find("{F}")) testo.replace(i, 3, file);
    return testo;
  };
  for (const auto& caso : kCasi) {
    for (bool prenotato : {true, false}) {
      auto file = std::string(prenotato ? "docs/g.md" : "libero.md");
      EventoHook e{"PreToolUse", "/w/p/wt/mio", caso.strumento, "", con(caso.comando, file), false};
      for (const auto& [chiave, valore] : caso.percorsi) e.percorsi.emplace_back(chiave, con(valore, file));
      auto atteso = prenotato ? Risposta(Blocca{rifiuto}) : Risposta(Niente{});
      EXPECT_EQ(Vigile::decidi(e, r, kOra), atteso) << caso.nome << (prenotato ? "" : ", libero");
      // The same when the caller has read what the tool writes.
      auto scritti = Vigile::fileScritti(e);
      EXPECT_EQ(Vigile::decidi(e, r, kOra, nullptr, &scritti), atteso) << caso.nome;
    }
  }
  // A folder that holds a reserved file, removed or checked out: refused with the reservation's name.
  for (const char* riga : {"rm -rf docs", "git checkout -- docs", "mv docs /tmp/d", "cd docs && rm -r ."}) {
    EXPECT_EQ(
        Vigile::decidi(bash(riga), r, kOra),
        Risposta(Blocca{"Tesmo: docs/ è prenotato dal ramo altro. Lavora su altri file, oppure chiedi a "
                        "chi usa Tesmo di liberarlo."}))
        << riga;
  }
  // Neither reads nor the index alone, nor a file of the own branch's.
  for (const char* riga : {"cat docs/g.md > /dev/null", "git restore --staged docs/g.md", "echo > mio.txt",
                           "cp docs/g.md /tmp/x", "echo \"> docs/g.md\""}) {
    EXPECT_EQ(Vigile::decidi(bash(riga), r, kOra), Risposta(Niente{})) << riga;
  }
  for (const char* lettura : {"mcp__filesystem__read_file", "mcp__filesystem__list_directory",
                              "mcp__filesystem__get_file_info", "mcp__x__searchFiles"}) {
    EventoHook e{"PreToolUse", "/w/p/wt/mio", lettura, "", "", false, {{"path", "docs/g.md"}}};
    EXPECT_EQ(Vigile::decidi(e, r, kOra), Risposta(Niente{})) << lettura;
  }
  // A copy reads its source.
  EventoHook copia{"PreToolUse",
                   "/w/p/wt/mio",
                   "mcp__fs__copy_file",
                   "",
                   "",
                   false,
                   {{"source", "docs/g.md"}, {"destination", "x"}}};
  EXPECT_EQ(Vigile::decidi(copia, r, kOra), Risposta(Niente{}));
  EXPECT_EQ(
      Vigile::decidi(EventoHook{"PreToolUse", "/w/p/wt/mio", "Monitor", "", "git push origin main", false}, r,
                     kOra),
      Risposta(Blocca{"Tesmo: niente push. Il tronco lo muove chi usa Tesmo, da Tesmo."}));
  // An MCP tool's word on others' work, as an edit's.
  EventoHook scrivi{"PreToolUse", "/w/p/wt/mio",      "mcp__filesystem__write_file", "", "",
                    false,        {{"path", "c.txt"}}};
  EXPECT_TRUE(std::holds_alternative<Contesto>(Vigile::decidi(scrivi, r, kOra)));
}

// The folder of the project that holds a resolved file, and the file spelled as the registry spells that
// folder: the longest, as written first, then as resolved.
TEST(Vigile, FileRaggiunto) {
  auto r = registro();
  const auto& p = r.progetti.at("/w/p");
  // /w/altro is really /vero/altro; /w/p/wt/mio is really /vero/mio.
  auto risolvi = [](const std::string& cartella) -> std::string {
    if (cartella == "/w/altro") return "/vero/altro";
    if (cartella == "/w/p/wt/mio") return "/vero/mio";
    return cartella;
  };
  struct CasoRaggiunto {
    const char* nome = "";
    const char* reale = "";
    std::optional<Vigile::Raggiunto> atteso{};
  };
  const CasoRaggiunto kCasi[] = {
      {.nome = "nel proprio worktree",
       .reale = "/w/p/wt/mio/a.c",
       .atteso = {{"/w/p/wt/mio", "/w/p/wt/mio/a.c"}}},
      {.nome = "nel worktree di un altro",
       .reale = "/w/altro/d/b.c",
       .atteso = {{"/w/altro", "/w/altro/d/b.c"}}},
      {.nome = "nella chiave, fuori dai worktree", .reale = "/w/p/x.c", .atteso = {{"/w/p", "/w/p/x.c"}}},
      {.nome = "in una cartella in più",
       .reale = "/fuori/extra/z",
       .atteso = {{"/fuori/extra", "/fuori/extra/z"}}},
      {.nome = "cartella risolta", .reale = "/vero/altro/c.c", .atteso = {{"/w/altro", "/w/altro/c.c"}}},
      {.nome = "cartella risolta, la più lunga",
       .reale = "/vero/mio/s/d.c",
       .atteso = {{"/w/p/wt/mio", "/w/p/wt/mio/s/d.c"}}},
      {.nome = "la cartella stessa", .reale = "/w/altro"},
      {.nome = "lettere in più", .reale = "/w/altrove/a.c"},
      {.nome = "fuori da tutto", .reale = "/altrove/a.c"},
  };
  for (const auto& caso : kCasi) {
    EXPECT_EQ(Vigile::raggiunto(p, "/w/p", caso.reale, risolvi), caso.atteso) << caso.nome;
  }
}

TEST(Vigile, ProgettoDelPercorso) {
  auto r = registro();
  EXPECT_EQ(luogoDi("/w/p/wt/mio/x", r)->sessione->id, "s1");
  EXPECT_EQ(luogoDi("/w/p/altrove", r)->sessione->id, "s6");  // the session at the project's root
  r.progetti["/w/p"].sessioni.pop_back();
  auto senza = luogoDi("/w/p/altrove", r);
  ASSERT_TRUE(senza);
  EXPECT_EQ(senza->percorso, "/w/p");
  EXPECT_FALSE(senza->sessione);
  EXPECT_FALSE(luogoDi("/w/pippo", r));
  EXPECT_EQ(luogoDi("/fuori/extra", r)->percorso, "/w/p");
}

}  // namespace
}  // namespace tesmo

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/json.hpp"
#include "dati.hpp"
#include "registry/indice.hpp"
#include "registry/raccoglitore.hpp"
#include "registry/registro.hpp"

namespace tesmo {
namespace {

// The light read keeps every decision about the chosen project exactly as the full read gives it.
TEST(Vigile, LetturaLeggeraStesseDecisioni) {
  auto r = registro();
  r.progetti["/w/p"].sessioni[1].sporchi.push_back("caf\xC3\xA9.txt");
  auto altro = r.progetti["/w/p"];
  altro.cartelle = {"/altrove/extra"};
  for (auto& s : altro.sessioni) s.radice = "/altrove" + s.radice;
  r.progetti["/altrove"] = altro;
  auto testo = inJson(r).dump();
  auto pieno = LetturaRegistro::decodifica(testo);
  ASSERT_TRUE(pieno);
  const EventoHook eventi[] = {
      modifica("/w/p/wt/mio", "/w/p/wt/mio/docs/a"),
      modifica("/w/p/wt/mio", "/w/p/wt/mio/c.txt"),
      modifica("/w/p/wt/mio", "/w/p/wt/mio/x.txt"),
      modifica("/w/p/wt/mio", "/w/p/wt/mio/cafe\xCC\x81.txt"),
      modifica("/w/p/wt/mio", "/w/p/wt/mio"),
      bash("npm run build"),
      {"SessionStart", "/w/p/wt/mio", "", "", "", false},
      {"Stop", "/w/p/wt/mio", "", "", "", false},
      {"UserPromptSubmit", "/w/p/wt/mio", "", "", "", false},
      modifica("/altrove/w/p/wt/mio", "/altrove/w/p/wt/mio/c.txt"),
      modifica("/fuori/extra/x", "/fuori/extra/docs/a"),
      modifica("/nessuno", "/nessuno/a"),
      bash("echo x > c.txt; cp y docs/a"),
      {"PreToolUse", "/w/p/wt/mio", "mcp__fs__write_file", "", "", false, {{"path", "c.txt"}}},
      {"PreToolUse",
       "/w/p/wt/mio",
       "mcp__fs__move_file",
       "",
       "",
       false,
       {{"source", "x.txt"}, {"destination", "/w/p/wt/mio/cafe\xCC\x81.txt"}}}};
  const Identita identita{0, 0, testo.size(), 0, 0};
  auto indice = codifica(indicizza(testo, identita));
  for (const auto& e : eventi) {
    // Through the index, only the chosen project's interval is read.
    // A session start reads the sessions' summaries there instead of their lists.
    auto riassunti = std::make_shared<Riassunti>();
    auto perIndice = daIndice(
        indice, identita, e.cwd, Vigile::sceltaPer(e, riassunti), [&](std::size_t inizio, std::size_t fine) {
          return std::optional<std::string_view>(std::string_view(testo).substr(inizio, fine - inizio));
        });
    EXPECT_EQ(Vigile::decidi(e, perIndice.registro, kOra, riassunti.get()), Vigile::decidi(e, pieno, kOra))
        << e.cwd << " " << e.file;
    EXPECT_EQ(riassunti->letti, e.evento == "SessionStart");
    for (const auto& scelta : {sceltaPer(e.cwd), Vigile::sceltaPer(e)}) {
      auto leggero = LetturaRegistro::decodificaPer(testo, scelta);
      ASSERT_TRUE(leggero) << e.cwd;
      EXPECT_EQ(Vigile::decidi(e, leggero, kOra), Vigile::decidi(e, pieno, kOra)) << e.cwd << " " << e.file;
    }
  }
  auto leggero = LetturaRegistro::decodificaPer(testo, sceltaPer("/w/p/wt/mio"));
  EXPECT_EQ(leggero->progetti.at("/w/p"), pieno->progetti.at("/w/p"));
  EXPECT_TRUE(leggero->progetti.at("/altrove").sessioni[0].file.empty());
  // A tool use keeps only the entries about its own file.
  auto perModifica =
      LetturaRegistro::decodificaPer(testo, Vigile::sceltaPer(modifica("/w/p/wt/mio", "/w/p/wt/mio/c.txt")));
  EXPECT_EQ(perModifica->progetti.at("/w/p").sessioni[1].sporchi, std::vector<std::string>{"c.txt"});
  EXPECT_TRUE(perModifica->progetti.at("/w/p").sessioni[1].file.empty());
  // Stop keeps no more than whether each list is empty.
  auto perStop = LetturaRegistro::decodificaPer(
      testo, Vigile::sceltaPer(EventoHook{"Stop", "/w/p/wt/mio", "", "", "", false}));
  EXPECT_EQ(perStop->progetti.at("/w/p").sessioni[1].file, std::vector<std::string>{"x.txt"});
  EXPECT_TRUE(perStop->progetti.at("/w/p").sessioni[5].file.empty());
  // A broken entry in a project that is not chosen still rejects the whole file.
  auto rotto = inJson(r);
  rotto["progetti"]["/altrove"]["sessioni"][0]["file"] = {"a", 1};
  EXPECT_FALSE(LetturaRegistro::decodificaPer(rotto.dump(), sceltaPer("/w/p")));
  auto testoRotto = testo;
  testoRotto.replace(testoRotto.find("/altrove/w/altro\""), 16,
                     "/altrove/w/a\xC3ro");  // invalid UTF-8 elsewhere
  EXPECT_FALSE(LetturaRegistro::decodifica(testoRotto));
  EXPECT_FALSE(LetturaRegistro::decodificaPer(testoRotto, sceltaPer("/w/p")));
  EXPECT_FALSE(indicizza(testoRotto, {}).valido);
}

class ConIndice : public prova::ConDati {};

// The file read through its index answers as a full read: at the first reading (which writes the index),
// at the next ones, once the file is replaced, and whatever the index file holds.
TEST_F(ConIndice, LetturaConIndiceComeQuellaIntera) {
  auto r = registro();
  r.aggiornato = kOra;
  // Written a second ago: an index is kept only for a file that has stayed still for a while.
  auto scrivi = [&](const std::string& testo) {
    ASSERT_EQ(scriviAtomico(Dove::registro(), testo), 0);
    std::filesystem::last_write_time(Dove::registro(),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1));
  };
  auto e = modifica("/w/p/wt/mio", "/w/p/wt/mio/c.txt");
  auto atteso = [&] { return Vigile::decidi(e, LetturaRegistro::leggi(), kOra); };
  auto letto = [&] {
    return Vigile::decidi(e, LetturaRegistro::leggiScelto(Vigile::sceltaPer(e), e.cwd), kOra);
  };
  auto indice = Dove::base() + "/registro.indice";
  ASSERT_EQ(creaCartelle(Dove::base()), 0);
  // Written in place twice within moments, same size: its identity may not change, so no index is kept.
  auto attiva = r;
  for (auto& s : attiva.progetti["/w/p"].sessioni) s.eta = 600;
  { std::ofstream(Dove::registro()) << inJson(attiva).dump(); }
  auto primo = letto();
  EXPECT_EQ(primo, atteso());
  EXPECT_FALSE(leggiFile(indice));
  for (auto& s : attiva.progetti["/w/p"].sessioni) s.eta = 900;
  { std::ofstream(Dove::registro()) << inJson(attiva).dump(); }
  EXPECT_EQ(letto(), atteso());
  EXPECT_NE(letto(), primo);
  scrivi(inJson(r).dump());
  ASSERT_NE(atteso(), Risposta{risposta::Niente{}});
  EXPECT_EQ(letto(), atteso());
  EXPECT_TRUE(leggiFile(indice));
  EXPECT_EQ(letto(), atteso());
  r.progetti["/w/p"].sessioni[1].sporchi.clear();  // a new version: its own index
  scrivi(inJson(r).dump());
  EXPECT_EQ(letto(), atteso());
  scrivi("{\"aggiornato\": 1, \"progetti\": 2}");  // rejected, at the first reading and after
  EXPECT_FALSE(LetturaRegistro::leggiScelto(Vigile::sceltaPer(e), e.cwd));
  EXPECT_FALSE(LetturaRegistro::leggiScelto(Vigile::sceltaPer(e), e.cwd));
  scrivi(inJson(r).dump());
  for (const std::string guasto : {"", "tesmo-indice-registro 2\n1\n", "\xFF\xFE rotto"}) {
    ASSERT_EQ(scriviAtomico(indice, guasto), 0);
    EXPECT_EQ(letto(), atteso());
  }
  // A FIFO or a gigabyte in its place is neither waited on nor read.
  std::filesystem::remove(indice);
  ASSERT_EQ(::mkfifo(indice.c_str(), 0644), 0);
  EXPECT_EQ(letto(), atteso());
  std::filesystem::remove(indice);
  { std::ofstream(indice) << "x"; }
  std::filesystem::resize_file(indice, std::uintmax_t{1} << 30);
  EXPECT_EQ(letto(), atteso());
  EXPECT_LT(std::filesystem::file_size(indice), std::uintmax_t{1} << 20);  // replaced by a true index
  // An index of this very version whose intervals are wrong: the file is read whole again.
  auto bugiardo = indicizza(*leggiFile(Dove::registro()), *identitaDi(Dove::registro()));
  for (auto& voce : bugiardo.progetti) voce.inizio = voce.fine = 1;
  ASSERT_EQ(scriviAtomico(indice, codifica(bugiardo)), 0);
  EXPECT_EQ(letto(), atteso());
}

// The index is there before the version it describes: a fresh registry is never read whole, and a reader
// still holding the version before finds that one's index too. Each file is broken past the chosen
// project's part, in place and with its times put back, so that only a whole reading would notice.
TEST_F(ConIndice, IlRegistroNuovoArrivaConIlSuoIndice) {
  auto r = registro();
  r.aggiornato = kOra;
  auto e = modifica("/w/p/wt/mio", "/w/p/wt/mio/c.txt");
  auto letto = [&] {
    return Vigile::decidi(e, LetturaRegistro::leggiScelto(Vigile::sceltaPer(e), e.cwd), kOra);
  };
  auto guasta = [](const std::string& percorso) {
    auto quando = std::filesystem::last_write_time(percorso);
    std::fstream f(percorso, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-1, std::ios::end);
    f.put(' ');  // the closing brace of the whole document
    f.close();
    std::filesystem::last_write_time(percorso, quando);
  };
  ASSERT_TRUE(Raccoglitore::scrivi(r, Dove::registro()).ok());
  auto atteso = letto();
  ASSERT_NE(atteso, Risposta{risposta::Niente{}});
  auto vecchio = Dove::base() + "/vecchio.json";
  std::filesystem::create_hard_link(Dove::registro(), vecchio);  // the version a slow reader still holds
  guasta(vecchio);
  EXPECT_FALSE(LetturaRegistro::leggi());
  EXPECT_EQ(letto(), atteso);
  auto nuovo = r;
  nuovo.progetti["/w/p"].sessioni[1].sporchi.clear();
  ASSERT_TRUE(Raccoglitore::scrivi(nuovo, Dove::registro()).ok());
  guasta(Dove::registro());
  EXPECT_FALSE(LetturaRegistro::leggi());
  EXPECT_EQ(letto(), Risposta{risposta::Niente{}});
  std::filesystem::rename(vecchio, Dove::registro());
  EXPECT_EQ(letto(), atteso);
}

}  // namespace
}  // namespace tesmo

namespace tesmo {
namespace {

TEST(Vigile, BudgetDuro) {
  struct CasoBudget {
    const char* nome;
    bool duro;
    double budget, spesa;
    EventoHook evento;
    bool rifiutato;
  };
  const CasoBudget kCasi[] = {
      {"oltre, una modifica", true, 5, 5.01, modifica("/w/p/wt/mio", "/w/p/wt/mio/nuovo.txt"), true},
      {"oltre, un comando", true, 5, 7, bash("ls"), true},
      {"oltre, una lettura",
       true,
       5,
       7,
       {"PreToolUse", "/w/p/wt/mio", "Read", "/w/p/wt/mio/a.txt", "", false},
       false},
      {"oltre, la fine della sessione", true, 5, 7, {"Stop", "/w/p/wt/mio", "", "", "", true}, false},
      {"pari al budget", true, 5, 5, bash("ls"), false},
      {"senza budget", true, 0, 7, bash("ls"), false},
      {"budget non duro", false, 5, 7, bash("ls"), false},
  };
  for (const auto& c : kCasi) {
    auto r = registro();
    auto& p = r.progetti["/w/p"];
    p.budgetDuro = c.duro, p.budget = c.budget, p.spesaOggi = c.spesa;
    auto verdetto = Vigile::decidi(c.evento, r, kOra);
    const auto* blocca = std::get_if<Blocca>(&verdetto);
    EXPECT_EQ(blocca != nullptr && blocca->testo.find("budget duro") != std::string::npos, c.rifiutato)
        << c.nome;
    if (c.rifiutato && blocca != nullptr) {
      EXPECT_EQ(
          blocca->testo,
          "Tesmo: oggi gli agenti di p hanno speso " + dollari(c.spesa) +
              ", oltre il budget duro di $5.00 al giorno: fino a domani (UTC) niente modifiche né comandi, "
              "leggere si può. Chi usa Tesmo lo alza con tesmo-pannello accendi /w/p --budget N (o budget = "
              "N in tesmo.toml).")
          << c.nome;
    }
  }
}

}  // namespace
}  // namespace tesmo
