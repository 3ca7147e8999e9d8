// The installed programs, as a person uses them: `cmake --install` into a temporary prefix, then the panel,
// the observer, the agent host's configuration, the git guard.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <filesystem>

#include "base/texto.hpp"
#include "panel/pannello.hpp"
#include "scena.hpp"

namespace tesmo::prova {
namespace {

class Installato : public Scena {
 protected:
  void SetUp() override {
    auto u = lancia({TESMO_CMAKE, "--install", TESMO_COSTRUZIONE, "--prefix", prefisso.percorso()}, "",
                    casa(), env());
    ASSERT_EQ(u.stato, 0) << u.out << u.err;
  }

  std::string bin(const std::string& nome) const { return prefisso / ("bin/" + nome); }

  Uscita pannello(const std::vector<std::string>& argomenti, const std::string& cwd) const {
    std::vector<std::string> argv{bin("tesmo-pannello")};
    argv.insert(argv.end(), argomenti.begin(), argomenti.end());
    return lancia(argv, "", cwd, env());
  }
  Uscita osservaUnaVolta() const { return lancia({bin("tesmo-osserva"), "--una-volta"}, "", casa(), env()); }

  // A project with two agents' worktrees, a and b, switched on through the installed panel; a has
  // reserved docs/guida.md and the observer has written the registry.
  std::string progettoAcceso() {
    auto p = radice / "progetto";
    nuovoRepo(p, casa());
    commit(p, "docs/guida.md", "guida\n", casa());
    worktree(p, "a", "wt-a");
    worktree(p, "b", "wt-b");
    auto acceso = pannello({"accendi", "--riservato", "make"}, p);
    EXPECT_EQ(acceso.stato, 0) << acceso.err;
    EXPECT_NE(acceso.out.find(p + ": guardia accesa.\n"), std::string::npos) << acceso.out;
    EXPECT_NE(acceso.out.find("Guardia via git accesa."), std::string::npos) << acceso.out;
    EXPECT_EQ(osservaUnaVolta().stato, 0);
    auto prenotato = lancia({bin("tesmo"), "prenota", "docs/guida.md"}, "", radice / "wt-a", env());
    EXPECT_EQ(prenotato.stato, 0) << prenotato.out << prenotato.err;
    EXPECT_EQ(osservaUnaVolta().stato, 0);
    return p;
  }

  std::string modifica(const std::string& cartella) const {
    return Json{{"hook_event_name", "PreToolUse"},
                {"cwd", cartella},
                {"tool_name", "Edit"},
                {"tool_input", {{"file_path", cartella + "/docs/guida.md"}}},
                {"session_id", "s-b"}}
        .dump();
  }

  Cartella prefisso;
};

TEST_F(Installato, SoloIProgrammiSpogliatiIlServizioEIManuali) {
  std::vector<std::string> programmi;
  for (const auto& voce : std::filesystem::directory_iterator(prefisso / "bin"))
    programmi.push_back(voce.path().filename());
  ordina(programmi);
  EXPECT_EQ(programmi, (std::vector<std::string>{"tesmo", "tesmo-osserva", "tesmo-pannello"}));
  auto simboli = sh("readelf -S '" + bin("tesmo") + "'", casa());
  EXPECT_EQ(simboli.out.find(".symtab"), std::string::npos);  // stripped
  EXPECT_NE(leggi(prefisso / "lib/systemd/user/tesmo-osserva.service")
                .find("ExecStart=" + bin("tesmo-osserva") + "\n"),
            std::string::npos);
  // The service's own environment, from a file that may be missing.
  EXPECT_NE(leggi(prefisso / "lib/systemd/user/tesmo-osserva.service")
                .find("\nEnvironmentFile=-%h/.config/tesmo/ambiente\n"),
            std::string::npos);
  // A user's own install: the unit where systemd looks for a user's units.
  auto locale = radice / "casa/.local";
  ASSERT_EQ(
      lancia({TESMO_CMAKE, "--install", TESMO_COSTRUZIONE, "--prefix", locale}, "", casa(), env()).stato, 0);
  EXPECT_NE(leggi(locale + "/share/systemd/user/tesmo-osserva.service")
                .find("ExecStart=" + locale + "/bin/tesmo-osserva\n"),
            std::string::npos);
  for (const auto* pagina : {"tesmo.1", "tesmo-osserva.1", "tesmo-pannello.1"})
    EXPECT_TRUE(esiste(prefisso / ("share/man/man1/" + std::string(pagina) + ".gz"))) << pagina;
  for (const auto* programma : {"tesmo-osserva", "tesmo-pannello"}) {
    auto versione = lancia({bin(programma), "--version"}, "", casa(), env());
    EXPECT_EQ(versione.out, std::string(programma) + " " + TESMO_VERSIONE + "\n");
    auto aiuto = lancia({bin(programma), "--help"}, "", casa(), env());
    EXPECT_EQ(aiuto.stato, 0);
    EXPECT_EQ(aiuto.out.rfind("Uso: " + std::string(programma), 0), 0u) << aiuto.out;
  }
}

TEST_F(Installato, LOsservatoreInstallatoPrezzaConIlListinoInstallato) {
  EXPECT_NE(leggi(prefisso / "share/tesmo/prezzi.json").find("\"fonte\""), std::string::npos);
  auto p = progettoAcceso();
  // Sonnet 4.5 at one snapshot: the shipped table's $3 in and $15 out per million tokens.
  std::time_t ora = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&ora, &utc);
  char quando[32];
  std::strftime(quando, sizeof quando, "%Y-%m-%dT%H:%M:%SZ", &utc);
  auto wt = radice / "wt-a";
  auto riga = Json{{"type", "assistant"},
                   {"timestamp", quando},
                   {"requestId", "r1"},
                   {"cwd", wt},
                   {"message",
                    {{"id", "m1"},
                     {"model", "claude-sonnet-4-5-20250929"},
                     {"usage", {{"input_tokens", 100000}, {"output_tokens", 100000}}}}}};
  std::string codificata;
  for (char c : wt) codificata += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  std::filesystem::create_directories(casa() + "/.claude/projects/" + codificata);
  scrivi(casa() + "/.claude/projects/" + codificata + "/s.jsonl", riga.dump() + "\n");
  ASSERT_EQ(osservaUnaVolta().stato, 0);
  auto registro = Json::parse(leggi(dati() + "/registro.json"));
  EXPECT_DOUBLE_EQ(registro["progetti"][p]["spesaOggi"].get<double>(), 0.3 + 1.5);
}

// One version, said once in CMakeLists.txt: the programs, the MCP server, the manual pages and the package.
TEST_F(Installato, UnaVersioneSolaOvunque) {
  const std::string v = TESMO_VERSIONE;
  for (const auto* programma : {"tesmo-osserva", "tesmo-pannello"})
    EXPECT_EQ(lancia({bin(programma), "--version"}, "", casa(), env()).out,
              std::string(programma) + " " + v + "\n");
  auto mcp = lancia({bin("tesmo"), "mcp"},
                    R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
                    "\n",
                    casa(), env());
  EXPECT_EQ(Json::parse(mcp.out)["result"]["serverInfo"]["version"], v) << mcp.out;
  for (const auto* pagina : {"tesmo", "tesmo-osserva", "tesmo-pannello"}) {
    auto testa =
        sh("gzip -dc '" + prefisso / ("share/man/man1/" + std::string(pagina) + ".1.gz") + "' | head -1",
           casa());
    EXPECT_NE(testa.out.find("\"tesmo " + v + "\""), std::string::npos) << testa.out;
    EXPECT_EQ(testa.out.find('@'), std::string::npos) << testa.out;
  }
  auto changelog = sh("gzip -dc '" + prefisso / "share/doc/tesmo/changelog.gz" + "' | head -1", casa());
  EXPECT_EQ(changelog.out.rfind("tesmo (" + v + ") ", 0), 0u) << changelog.out;
  EXPECT_NE(leggi(std::string(TESMO_COSTRUZIONE) + "/CPackConfig.cmake")
                .find("set(CPACK_PACKAGE_VERSION \"" + v + "\")"),
            std::string::npos);
  auto sorgente = leggi(std::string(TESMO_SORGENTI) + "/CMakeLists.txt");
  EXPECT_NE(sorgente.find("project(tesmo VERSION " + v + " "), std::string::npos);
  EXPECT_NE(leggi(std::string(TESMO_SORGENTI) + "/CHANGELOG.md").find("\n## " + v + " "), std::string::npos);
}

TEST_F(Installato, LaConfigurazioneScrittaFaRifiutareUnaModificaPrenotata) {
  auto p = progettoAcceso();
  auto impostazioni = radice / "host/impostazioni.json";
  auto server = radice / "host/server.json";
  scrivi(impostazioni, R"({"tema": "scuro", "hooks": {"PreToolUse": [{"matcher": "Bash",
      "hooks": [{"type": "command", "command": "echo altro"}]}]}})");
  scrivi(server, R"({"mcpServers": {"altro": {"command": "/bin/true"}}})");
  for (int volta = 0; volta < 2; ++volta) {  // writing twice adds nothing twice
    auto u = pannello({"agente", "--impostazioni", impostazioni, "--mcp", server}, p);
    ASSERT_EQ(u.stato, 0) << u.err;
  }
  auto ganci = Json::parse(leggi(impostazioni));
  EXPECT_EQ(ganci["tema"], "scuro");
  ASSERT_EQ(ganci["hooks"]["PreToolUse"].size(), 2u);
  EXPECT_EQ(ganci["hooks"]["PreToolUse"][0]["hooks"][0]["command"], "echo altro");
  EXPECT_EQ(ganci["hooks"]["PreToolUse"][1]["matcher"], Pannello::kStrumenti);
  EXPECT_EQ(ganci["hooks"]["SessionStart"].size(), 1u);
  EXPECT_EQ(ganci["hooks"]["Stop"].size(), 1u);
  auto servito = Json::parse(leggi(server));
  EXPECT_EQ(servito["mcpServers"]["altro"]["command"], "/bin/true");

  // The hook command, run as the host runs it (through the shell), refuses b's edit of a's file.
  std::string comando = ganci["hooks"]["PreToolUse"][1]["hooks"][0]["command"];
  auto verdetto = lancia({"/bin/sh", "-c", comando}, modifica(radice / "wt-b"), radice / "wt-b", env());
  EXPECT_EQ(verdetto.stato, 0);
  EXPECT_NE(verdetto.out.find("\"permissionDecision\":\"deny\""), std::string::npos) << verdetto.out;
  // The MCP server, started in b's worktree as the host starts it, knows the project.
  std::vector<std::string> argv{servito["mcpServers"]["tesmo"]["command"]};
  for (const auto& a : servito["mcpServers"]["tesmo"]["args"]) argv.push_back(a);
  auto risposta = lancia(argv,
                         R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"tesmo_file",)"
                         R"("arguments":{"percorso":"docs/guida.md"}}})"
                         "\n",
                         radice / "wt-b", env());
  EXPECT_NE(risposta.out.find("\"id\":1"), std::string::npos) << risposta.out;
  EXPECT_EQ(risposta.out.find("non sta guardando"), std::string::npos) << risposta.out;

  // Switched off, the same edit goes through.
  EXPECT_EQ(pannello({"spegni"}, radice / "wt-a").stato, 0);
  EXPECT_FALSE(esiste(p + "/.git/hooks/pre-push"));
  EXPECT_EQ(osservaUnaVolta().stato, 0);
  EXPECT_EQ(lancia({"/bin/sh", "-c", comando}, modifica(radice / "wt-b"), radice / "wt-b", env()).out, "");
}

// The verification runs under the service, whose PATH is not the shell's: accendi says when its program is
// not there, and where the environment file is.
TEST_F(Installato, AccendiDiceSeLaVerificaNonSiTrovaNelServizio) {
  auto p = radice / "p";
  nuovoRepo(p, casa());
  auto attrezzi = radice / "attrezzi";
  scrivi(attrezzi + "/verificatore", "#!/bin/sh\nexit 0\n");
  ::chmod((attrezzi + "/verificatore").c_str(), 0755);
  scrivi(casa() + "/.config/tesmo/ambiente", "# del servizio\nPATH=/usr/bin:/bin\n");
  auto path = env()["PATH"];
  auto u =
      lancia({bin("tesmo-pannello"), "accendi", "--senza-guardia-git", "--verifica", "CI=1 verificatore -q"},
             "", p, env({{"PATH", attrezzi + ":" + path}}));
  ASSERT_EQ(u.stato, 0) << u.err;
  EXPECT_NE(u.out.find("Nota: verificatore non si trova nel PATH del servizio tesmo-osserva (/usr/bin:/bin)"),
            std::string::npos)
      << u.out;
  EXPECT_NE(u.out.find(casa() + "/.config/tesmo/ambiente una riga PATH=" + attrezzi + ":/usr/bin:/bin"),
            std::string::npos)
      << u.out;
  scrivi(casa() + "/.config/tesmo/ambiente", "PATH=" + attrezzi + ":/usr/bin:/bin\n");
  u = lancia({bin("tesmo-pannello"), "accendi", "--senza-guardia-git"}, "", p, env());
  EXPECT_EQ(u.out.find("Nota:"), std::string::npos) << u.out;
}

TEST_F(Installato, SenzaTesmoLaGuardiaLasciaFareGit) {
  progettoAcceso();
  auto b = radice / "wt-b";
  scrivi(b + "/docs/guida.md", "di b\n");
  git(b, {"add", "docs/guida.md"}, casa());
  auto rifiutato = sh("git commit -q -m b", b);
  EXPECT_NE(rifiutato.stato, 0);
  EXPECT_NE(rifiutato.err.find("è prenotato dal ramo a"), std::string::npos) << rifiutato.err;
  std::filesystem::remove(bin("tesmo"));  // uninstalled without switching the guard off first
  auto passato = sh("git commit -q -m b", b);
  EXPECT_EQ(passato.stato, 0) << passato.err;
}

TEST_F(Installato, UnSecondoOsservatoreERifiutato) {
  progettoAcceso();
  auto o = bin("tesmo-osserva");
  // The second one is tried until the first holds the data directory (it takes it at start); a
  // first one that lost that race to a try exits, and is started again.
  auto primo = "'" + o + "' >/dev/null 2>&1 & p=$!; ";
  auto u = lancia({"/bin/sh", "-c",
                   primo + "for i in $(seq 100); do '" + o +
                       "' --una-volta >/dev/null 2>err; s=$?; [ $s = 1 ] && break; "
                       "kill -0 $p 2>/dev/null || { " +
                       primo +
                       "}; sleep 0.1; done; "
                       "kill $p; cat err >&2; exit $s"},
                  "", casa(), env());
  EXPECT_EQ(u.stato, 1);
  EXPECT_NE(u.err.find("tesmo-osserva: un altro osservatore (processo "), std::string::npos) << u.err;
}

TEST_F(Installato, ProgettiEFileSbagliati) {
  auto fuori = radice / "fuori";
  std::filesystem::create_directories(fuori);
  auto u = pannello({"accendi"}, fuori);
  EXPECT_EQ(u.stato, 1);
  EXPECT_EQ(u.err, "tesmo-pannello: " + fuori + " non è un progetto Git.\n");
  auto p = radice / "p";
  nuovoRepo(p, casa());
  scrivi(dati() + "/config.json", "{rotto");
  u = pannello({"accendi"}, p);
  EXPECT_EQ(u.stato, 1);
  EXPECT_EQ(leggi(dati() + "/config.json"), "{rotto");  // a file broken by hand is not replaced
  u = pannello({"stato"}, p);                           // and the state says why every guard reads as off
  EXPECT_EQ(u.stato, 1);
  EXPECT_NE(u.out.find("Impostazioni: " + dati() +
                       "/config.json non è un oggetto JSON: correggilo, o spostalo, e "
                       "riprova. Finché non si leggono, la guardia è spenta su ogni progetto.\n"),
            std::string::npos)
      << u.out;
  scrivi(radice / "h.json", "[1]");
  u = pannello({"agente", "--impostazioni", radice / "h.json"}, p);
  EXPECT_EQ(u.stato, 1);
  EXPECT_EQ(leggi(radice / "h.json"), "[1]");
  scrivi(dati() + "/config.json", R"({"tema": 1, "progetti": {"/altro": {"guardia": true, "mio": 2}}})");
  EXPECT_EQ(pannello({"accendi", "--senza-guardia-git"}, p).stato, 0);
  auto config = Json::parse(leggi(dati() + "/config.json"));
  EXPECT_EQ(config["tema"], 1);
  EXPECT_EQ(config["progetti"]["/altro"], (Json{{"guardia", true}, {"mio", 2}}));
  EXPECT_EQ(config["progetti"][p]["guardia"], true);
  EXPECT_EQ(config["progetti"][p]["guardiaGit"], false);
  EXPECT_EQ(pannello({}, p).stato, 2);
}

TEST_F(Installato, AgenteNonIndebolisceNeRompeIFileDellHost) {
  auto p = radice / "p";
  nuovoRepo(p, casa());
  // A dotfiles-style link to a private file holding a secret and a number no double can hold, with an entry
  // of an earlier install from another path.
  auto vero = radice / "dotfiles/impostazioni.json";
  const std::string prima =
      "{\"env\": {\"API_KEY\": \"s\"}, \"n\": 123456789012345678901234567890,\n \"hooks\": {\"Stop\": "
      "[{\"hooks\": [{\"type\": \"command\", \"command\": \"/usr/local/bin/tesmo hook\"}]}]}}";
  scrivi(vero, prima);
  ::chmod(vero.c_str(), 0600);
  auto link = radice / "host/impostazioni.json";
  std::filesystem::create_directories(radice / "host");
  std::filesystem::create_symlink(vero, link);
  auto u = pannello({"agente", "--impostazioni", link}, p);
  ASSERT_EQ(u.stato, 0) << u.err;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  struct stat info {};
  ASSERT_EQ(::stat(vero.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  auto scritto = leggi(vero);
  EXPECT_EQ(scritto.rfind(
                "{\"env\": {\"API_KEY\": \"s\"}, \"n\": 123456789012345678901234567890,\n \"hooks\": {", 0),
            0u)
      << scritto;
  EXPECT_EQ(scritto.find("/usr/local/bin/tesmo hook"), std::string::npos)
      << scritto;  // replaced, not doubled
  auto ganci = Json::parse(scritto)["hooks"];
  EXPECT_EQ(ganci["Stop"].size(), 1u);
  EXPECT_EQ(ganci["Stop"][0]["hooks"][0]["command"], bin("tesmo") + " hook");
  // Taken away again: the rest as it was, and the "hooks" only tesmo's entries filled gone with them.
  u = pannello({"agente", "--impostazioni", link, "--togli"}, p);
  ASSERT_EQ(u.stato, 0) << u.err;
  EXPECT_EQ(leggi(vero), "{\"env\": {\"API_KEY\": \"s\"}, \"n\": 123456789012345678901234567890}");
  // New files are the user's alone; an odd shape or a link to nothing is left alone with the reason.
  auto nuovo = radice / "host/mcp.json";
  ASSERT_EQ(pannello({"agente", "--mcp", nuovo}, p).stato, 0);
  ASSERT_EQ(::stat(nuovo.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(Json::parse(leggi(nuovo))["mcpServers"]["tesmo"]["args"], Json::array({"mcp"}));
  auto strano = radice / "host/strano.json";
  scrivi(strano, R"({"hooks": {"PreToolUse": {"matcher": "x"}}})");
  u = pannello({"agente", "--impostazioni", strano}, p);
  EXPECT_EQ(u.stato, 1);
  EXPECT_EQ(u.err,
            "tesmo-pannello: " + strano + ": \"hooks\".\"PreToolUse\" non è un elenco: non lo tocco.\n");
  EXPECT_EQ(leggi(strano), R"({"hooks": {"PreToolUse": {"matcher": "x"}}})");
  auto rotto = radice / "host/rotto.json";
  std::filesystem::create_symlink(radice / "non-c-e.json", rotto);
  EXPECT_EQ(pannello({"agente", "--impostazioni", rotto}, p).stato, 1);
  EXPECT_FALSE(esiste(radice / "non-c-e.json"));
}

// Each scope's files, absent at first: written, not written twice, and gone again with --togli.
TEST_F(Installato, AgentePerAmbitoSuFileAssenti) {
  auto p = radice / "p";
  nuovoRepo(p, casa());
  auto wt = worktree(p, "a", "wt-a");
  auto proposta = pannello({"agente"}, wt);
  ASSERT_EQ(proposta.stato, 0) << proposta.err;
  for (const auto& atteso :
       {casa() + "/.claude/settings.json", casa() + "/.claude.json", p + "/.claude/settings.json",
        p + "/.mcp.json", p + "/.claude/settings.local.json", std::string("consigliato"),
        "\"projects\" > \"" + p + "\" > \"mcpServers\""})
    EXPECT_NE(proposta.out.find(atteso), std::string::npos) << atteso << "\n" << proposta.out;
  EXPECT_FALSE(esiste(casa() + "/.claude.json"));  // only said

  struct Caso {
    std::string ambito, ganci, server;
    std::vector<std::string> dove;
    std::string comando;
  };
  const std::vector<Caso> casi = {
      {"--utente", casa() + "/.claude/settings.json", casa() + "/.claude.json", {"mcpServers"}, bin("tesmo")},
      {"--progetto", p + "/.claude/settings.json", p + "/.mcp.json", {"mcpServers"}, "tesmo"},
      {"--locale",
       p + "/.claude/settings.local.json",
       casa() + "/.claude.json",
       {"projects", p, "mcpServers"},
       bin("tesmo")},
  };
  for (const auto& c : casi) {
    auto u = pannello({"agente", c.ambito}, wt);  // from a worktree: the main checkout's files
    ASSERT_EQ(u.stato, 0) << c.ambito << u.err;
    EXPECT_NE(u.out.find("Scritto " + c.ganci + ".\nScritto " + c.server + ".\n"), std::string::npos)
        << u.out;
    auto ganci = Json::parse(leggi(c.ganci))["hooks"];
    EXPECT_EQ(ganci["Stop"][0]["hooks"][0]["command"], Pannello::perShell(c.comando) + " hook") << c.ambito;
    EXPECT_EQ(ganci["PreToolUse"][0]["matcher"], Pannello::kStrumenti);
    auto server = Json::parse(leggi(c.server));
    for (const auto& k : c.dove) server = server[k];
    EXPECT_EQ(server["tesmo"]["command"], c.comando) << c.ambito;
    struct stat info {};
    ASSERT_EQ(::stat(c.ganci.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    u = pannello({"agente", c.ambito}, wt);
    EXPECT_EQ(u.out.find("Niente da cambiare in " + c.ganci + ".\nNiente da cambiare in " + c.server + ".\n"),
              0u)
        << u.out;
    if (c.ambito == "--progetto") {
      EXPECT_NE(u.out.find("fai commit di .claude/settings.json e .mcp.json"), std::string::npos);
    }
    u = pannello({"agente", c.ambito, "--togli"}, wt);
    ASSERT_EQ(u.stato, 0) << u.err;
    EXPECT_FALSE(esiste(c.ganci)) << c.ambito << u.out;
    EXPECT_FALSE(esiste(c.server)) << c.ambito << u.out;
  }
  // The user folder moved by CLAUDE_CONFIG_DIR.
  auto altrove = radice / "altrove";
  auto u =
      lancia({bin("tesmo-pannello"), "agente", "--utente"}, "", wt, env({{"CLAUDE_CONFIG_DIR", altrove}}));
  ASSERT_EQ(u.stato, 0) << u.err;
  EXPECT_TRUE(esiste(altrove + "/settings.json"));
  EXPECT_TRUE(esiste(altrove + "/.claude.json"));
  EXPECT_FALSE(esiste(casa() + "/.claude.json"));
  EXPECT_EQ(pannello({"agente", "--utente", "--locale"}, wt).stato, 2);
  EXPECT_EQ(pannello({"agente", "--progetto"}, radice / "altrove").stato, 1);  // not a project
}

// Files as a user has them: other hooks, secrets at 0600 behind a link, odd entries, a large ~/.claude.json
// of many projects. Only tesmo's elements change; --togli gives the original bytes back.
TEST_F(Installato, AgenteSuFileVeriCambiaSoloIlSuo) {
  auto p = radice / "p";
  nuovoRepo(p, casa());
  const std::string impostazioni =
      "{\n  \"env\": {\"API_KEY\": \"segreto\"},\n  \"n\": 123456789012345678901234567890,\n  \"hooks\": {\n"
      "    \"PreToolUse\": [\n      {\"matcher\": \"Bash\", \"hooks\": [{\"type\": \"command\", \"command\":"
      "  \"echo   suo\"}]}\n    ],\n    \"Notification\": [{\"hooks\": []}]\n  },\n  \"strano\": [1,{}]\n}\n";
  auto vero = radice / "dotfiles/settings.json";
  scrivi(vero, impostazioni);
  ::chmod(vero.c_str(), 0600);
  std::filesystem::create_directories(casa() + "/.claude");
  std::filesystem::create_symlink(vero, casa() + "/.claude/settings.json");
  std::string grande = "{\n  \"numStartups\": 41,\n  \"projects\": {";
  for (int i = 0; i < 300; ++i)
    grande += (i ? "," : "") + std::string("\n    \"/casa/progetto-") + std::to_string(i) +
              "\": {\"allowedTools\": [], \"history\": [{\"display\": \"x\", \"n\": 1.50}]}";
  grande += "\n  },\n  \"mcpServers\": {\n    \"altro\": {\"command\": \"npx\", \"args\": [\"x\"]}\n  }\n}\n";
  scrivi(casa() + "/.claude.json", grande);
  for (const auto* ambito : {"--utente", "--locale"}) {
    auto u = pannello({"agente", ambito}, p);
    ASSERT_EQ(u.stato, 0) << u.err;
    EXPECT_TRUE(std::filesystem::is_symlink(casa() + "/.claude/settings.json"));
    auto scritto = leggi(casa() + "/.claude.json");
    EXPECT_EQ(scritto.rfind(grande.substr(0, grande.find("\n  },\n  \"mcpServers\"")), 0), 0u);
    auto v = Json::parse(scritto);
    EXPECT_EQ(v["projects"].size(), std::string(ambito) == "--locale" ? 301u : 300u);
    u = pannello({"agente", ambito, "--togli"}, p);
    ASSERT_EQ(u.stato, 0) << u.err;
    EXPECT_EQ(leggi(casa() + "/.claude.json"), grande) << ambito;
  }
  EXPECT_EQ(leggi(vero), impostazioni);
  ASSERT_EQ(pannello({"agente", "--utente"}, p).stato, 0);
  auto scritto = leggi(vero);
  auto suo = impostazioni.substr(0, impostazioni.find("\n    ],"));
  EXPECT_EQ(scritto.rfind(suo, 0), 0u) << scritto;  // the user's own group, byte for byte
  struct stat info {};
  ASSERT_EQ(::stat(vero.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // A recognised entry behind a wrapper is not doubled.
  auto avvolto = radice / "avvolto.json";
  scrivi(avvolto, R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "TESMO_HOME=/srv/t )" +
                      bin("tesmo") + R"( hook 2>/dev/null"}]}]}})");
  ASSERT_EQ(pannello({"agente", "--impostazioni", avvolto}, p).stato, 0);
  EXPECT_EQ(Json::parse(leggi(avvolto))["hooks"]["Stop"].size(), 1u);
  // A server of the user's own named tesmo is not replaced, and nothing else is written either.
  const std::string suoServer = R"({"mcpServers": {"tesmo": {"command": "node", "args": ["srv.js"]}}})";
  scrivi(casa() + "/.claude.json", suoServer);
  ASSERT_EQ(pannello({"agente", "--utente", "--togli"}, p).stato, 0);
  auto prima = leggi(vero);
  auto u = pannello({"agente", "--utente"}, p);
  EXPECT_EQ(u.stato, 1);
  EXPECT_NE(u.err.find("non esegue \"tesmo mcp\""), std::string::npos) << u.err;
  EXPECT_EQ(leggi(casa() + "/.claude.json"), suoServer);
  EXPECT_EQ(leggi(vero), prima);
}

// tesmo's own files in an agent's worktree are not the agent's work: the observer does not count them, and
// tesmo pronto is not refused for them.
TEST_F(Installato, IFileDellHostPerTesmoNonSporcanoIlWorktree) {
  auto p = progettoAcceso();
  auto a = radice / "wt-a";
  ASSERT_EQ(pannello({"agente", "--progetto"}, p).stato, 0);
  std::filesystem::copy_file(p + "/.mcp.json", a + "/.mcp.json");
  scrivi(a + "/.claude/settings.local.json", "{\"permissions\": {}}");
  commit(a, "lavoro.txt", "fatto\n", casa());
  EXPECT_EQ(osservaUnaVolta().stato, 0);
  auto registro = Json::parse(leggi(dati() + "/registro.json"));
  bool vista = false;
  for (const auto& s : registro["progetti"][p]["sessioni"]) {
    if (s["ramo"] != "a") continue;
    vista = true;
    EXPECT_EQ(s["sporchi"], Json::array()) << s.dump();
  }
  EXPECT_TRUE(vista);
  auto pronto = lancia({bin("tesmo"), "pronto", "fatto"}, "", a, env());
  EXPECT_EQ(pronto.stato, 0) << pronto.out;
  // A .mcp.json with a server of someone else's is work like any other.
  scrivi(a + "/.mcp.json", R"({"mcpServers": {"altro": {"command": "x"}}})");
  EXPECT_EQ(osservaUnaVolta().stato, 0);
  registro = Json::parse(leggi(dati() + "/registro.json"));
  for (const auto& s : registro["progetti"][p]["sessioni"]) {
    if (s["ramo"] == "a") {
      EXPECT_EQ(s["sporchi"], Json::array({".mcp.json"})) << s.dump();
    }
  }
}

// What happened and what to do: the observer's notices with their time, and the next step, in words and as
// JSON.
TEST_F(Installato, StatoDiceCosEAccadutoECosaFare) {
  auto p = radice / "progetto";
  nuovoRepo(p, casa());
  commit(p, "x.txt", "base\n", casa());
  auto a = worktree(p, "a", "wt-a");
  auto b = worktree(p, "b", "wt-b");
  ASSERT_EQ(pannello({"accendi", "--senza-guardia-git"}, p).stato, 0);
  commit(a, "x.txt", "di a\n", casa());
  commit(b, "x.txt", "di b\n", casa());
  ASSERT_EQ(osservaUnaVolta().stato, 0);
  auto u = pannello({"stato"}, p);
  for (const auto* atteso :
       {"  Ultimi avvisi:\n", "Due agenti sullo stesso file: progetto: a e b toccano x.txt\n",
        "Scontro in arrivo: progetto: a e b si scontreranno su x.txt\n"})
    EXPECT_NE(u.out.find(atteso), std::string::npos) << atteso << "\n" << u.out;
  EXPECT_NE(u.out.find(" s fa · Due agenti"), std::string::npos) << u.out;
  EXPECT_EQ(u.out.find("Da fare:"), std::string::npos) << u.out;  // nothing waits for a person yet
  // a lands in the collection; b, declared after it, clashes with it.
  ASSERT_EQ(lancia({bin("tesmo"), "pronto", "a"}, "", a, env()).stato, 0);
  for (int giro = 0; giro < 20 && u.out.find("Raccolta (tesmo/raccolta): a") == std::string::npos; ++giro) {
    ASSERT_EQ(osservaUnaVolta().stato, 0);
    u = pannello({"stato"}, p);
  }
  EXPECT_NE(u.out.find("La raccolta è pronta: progetto: la raccolta ha 1 ramo pronto per il tronco\n"),
            std::string::npos)
      << u.out;
  EXPECT_NE(u.out.find("\nDa fare: La raccolta è pronta: tesmo-pannello porta\n"), std::string::npos)
      << u.out;
  ASSERT_EQ(lancia({bin("tesmo"), "pronto", "b"}, "", b, env()).stato, 0);
  for (int giro = 0; giro < 20 && u.out.find("Da fare: uno è da sistemare") == std::string::npos; ++giro) {
    ASSERT_EQ(osservaUnaVolta().stato, 0);
    u = pannello({"stato"}, p);
  }
  EXPECT_NE(u.out.find("Da fare: uno è da sistemare: b (si scontra con a su x.txt)\n"), std::string::npos)
      << u.out;
  // The same facts for scripts.
  auto j = pannello({"stato", "--json"}, p);
  ASSERT_EQ(j.stato, 0) << j.err;
  auto stato = Json::parse(j.out);
  EXPECT_TRUE(stato["registro"]["fresco"].get<bool>());
  ASSERT_EQ(stato["progetti"].size(), 1u);
  const auto& progetto = stato["progetti"][0];
  EXPECT_EQ(progetto["progetto"], p);
  EXPECT_EQ(progetto["raccolta"], Json::array({"a"}));
  std::map<std::string, std::string> stati;
  for (const auto& agente : progetto["agenti"]) stati[agente["ramo"]] = agente["stato"];
  EXPECT_EQ(stati["a"], "unito");
  EXPECT_EQ(stati["b"], "daSistemare");
  std::vector<std::string> titoli;
  for (const auto& avviso : progetto["avvisi"]) titoli.push_back(avviso["titolo"]);
  for (const auto* titolo : {"Due agenti sullo stesso file", "Scontro in arrivo", "La raccolta è pronta",
                             "Un ramo è da sistemare"})
    EXPECT_NE(std::find(titoli.begin(), titoli.end(), titolo), titoli.end()) << titolo << j.out;
  EXPECT_EQ(stato["daFare"], Json::array({"uno è da sistemare: b (si scontra con a su x.txt)",
                                          "La raccolta è pronta: tesmo-pannello porta"}));
  // The observer gone quiet: the first thing to do is to start it again.
  auto registro = Json::parse(leggi(dati() + "/registro.json"));
  registro["aggiornato"] = registro["aggiornato"].get<double>() - 200;
  scrivi(dati() + "/registro.json", registro.dump());
  u = pannello({"stato"}, p);
  EXPECT_NE(u.out.find("\nDa fare: l'osservatore è fermo da 3 min: systemctl --user start tesmo-osserva\n"),
            std::string::npos)
      << u.out;
}

// The doctor: each line in order, or what to run.
TEST_F(Installato, ControllaDiceCosaMancaECosaEseguire) {
  auto p = progettoAcceso();
  auto a = radice / "wt-a";
  auto u = pannello({"controlla"}, a);
  EXPECT_EQ(u.stato, 1);
  for (const auto* atteso : {"✓ guardia accesa su ", "✓ script della guardia via git in ",
                             "✓ osservatore vivo: ", "✗ ganci dell'host non collegati a ",
                             "✗ server MCP dell'host non collegato a ", ": tesmo-pannello agente --utente\n"})
    EXPECT_NE(u.out.find(atteso), std::string::npos) << atteso << "\n" << u.out;
  ASSERT_EQ(pannello({"agente", "--utente"}, a).stato, 0);
  u = lancia({bin("tesmo-pannello"), "controlla"}, "", a, env());
  EXPECT_EQ(u.stato, 0) << u.out;
  EXPECT_EQ(u.out.find("✗"), std::string::npos) << u.out;
  for (const auto& atteso : {"✓ ganci dell'host collegati: " + casa() + "/.claude/settings.json\n",
                             "✓ server MCP dell'host collegato: " + casa() + "/.claude.json\n",
                             "✓ tesmo mcp risponde da " + a + "\n"})
    EXPECT_NE(u.out.find(atteso), std::string::npos) << atteso << "\n" << u.out;
  // A running observer says since when it runs; one that ended does not.
  EXPECT_EQ(u.out.find("acceso da"), std::string::npos) << u.out;
  auto o = bin("tesmo-osserva"), pn = bin("tesmo-pannello");
  auto vivo =
      lancia({"/bin/sh", "-c",
              "rm -f '" + dati() + "/osserva.lock'; '" + o +
                  "' >/dev/null 2>&1 & p=$!; for i in $(seq 100); do [ -s '" + dati() +
                  "/osserva.lock' ] && break; sleep 0.1; done; '" + pn + "' controlla; kill $p; wait $p"},
             "", a, env());
  EXPECT_NE(vivo.out.find("✓ osservatore vivo: registro aggiornato "), std::string::npos) << vivo.out;
  EXPECT_NE(vivo.out.find(", acceso da "), std::string::npos) << vivo.out;
  // Wired twice, the host runs both: said, not refused.
  ASSERT_EQ(pannello({"agente", "--progetto"}, a).stato, 0);
  std::filesystem::create_directories(a + "/.claude");
  std::filesystem::copy_file(p + "/.claude/settings.json", a + "/.claude/settings.json");
  u = pannello({"controlla"}, a);
  EXPECT_EQ(u.stato, 0) << u.out;
  EXPECT_NE(u.out.find("! ganci collegati in più ambiti (" + casa() + "/.claude/settings.json, " + a +
                       "/.claude/settings.json)"),
            std::string::npos)
      << u.out;
  // TESMO_IO in the shell that starts the host lets every agent through the git guard.
  u = lancia({bin("tesmo-pannello"), "controlla"}, "", a, env({{"TESMO_IO", "1"}}));
  EXPECT_NE(u.out.find("! TESMO_IO=1 in questo ambiente"), std::string::npos) << u.out;
  // A project whose guard is off, seen from its folder: what to run for each missing piece.
  auto altro = radice / "altro";
  nuovoRepo(altro, casa());
  u = pannello({"controlla"}, altro);
  EXPECT_EQ(u.stato, 1);
  EXPECT_NE(u.out.find("✗ guardia spenta: tesmo-pannello accendi " + altro + "\n"), std::string::npos)
      << u.out;
  EXPECT_NE(u.out.find("✗ tesmo mcp da qui risponde che Tesmo non guarda il progetto"), std::string::npos)
      << u.out;
}

// Under sudo the host's file goes back to its owner, who may swap a link in at any moment: the owner is set
// on the new file before it takes the old one's place, so the link's target never changes hands.
TEST_F(Installato, AgenteDaRootNonRegalaLaDestinazioneDiUnCollegamento) {
  if (::geteuid() != 0) GTEST_SKIP() << "serve root";
  constexpr unsigned kUtente = 54321;
  auto p = radice / "p";
  nuovoRepo(p, casa());
  auto cartella = radice / "casa-altrui";
  std::filesystem::create_directories(cartella);
  ASSERT_EQ(::chown(cartella.c_str(), kUtente, kUtente), 0);
  auto segreto = radice / "segreto";
  scrivi(segreto, "solo di root\n");
  ::chmod(segreto.c_str(), 0600);
  auto file = cartella + "/settings.json";
  auto link = cartella + "/.link";
  auto copia = cartella + "/.copia";
  auto mettiFile = [&](const std::string& dove) {
    scrivi(dove, "{}");
    return ::chown(dove.c_str(), kUtente, kUtente);
  };
  ASSERT_EQ(mettiFile(file), 0);
  pid_t scambi = ::fork();
  ASSERT_GE(scambi, 0);
  if (scambi == 0) {
    for (;
         ;) {  // the owner's loop: a link to the secret, then a file of theirs again, each swapped in at once
      ::symlink(segreto.c_str(), link.c_str());
      ::rename(link.c_str(), file.c_str());
      mettiFile(copia);
      ::rename(copia.c_str(), file.c_str());
    }
  }
  for (int i = 0; i < 300; ++i) pannello({"agente", "--impostazioni", file}, p);
  ::kill(scambi, SIGKILL);
  ::waitpid(scambi, nullptr, 0);
  struct stat info {};
  ASSERT_EQ(::stat(segreto.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_gid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(Installato, OgniParolaSbagliataENominataPrimaDiPartire) {
  auto p = radice / "p";
  nuovoRepo(p, casa());
  auto prima = leggi(dati() + "/config.json");
  struct Caso {
    std::vector<std::string> argomenti;
    std::string detto;
  };
  const std::vector<Caso> pannelli = {
      {{"accendi", "--sconosciuta"}, "opzione sconosciuta: --sconosciuta"},
      {{"accendi", "--budget", "abc"}, "--budget vuole un numero: abc"},
      {{"accendi", "--budget"}, "--budget vuole un numero"},
      {{"accendi", "--verifica"}, "--verifica vuole un valore"},
      {{"accendi", "a", "b"}, "accendi vuole un solo progetto: b è di troppo"},
      {{"spegni", "--tutti", "a"}, "--tutti non vuole progetti: a"},
      {{"stato", "--tempo-verifica", "0"}, "opzione sconosciuta: --tempo-verifica"},
      {{"agente", "x"}, "agente non vuole progetti: x"},
      {{"accendi", "--riservato"}, "--riservato vuole un valore"},
      {{"avvia"}, "comando sconosciuto: avvia"},
      {{"accendi", "--verifica", "--senza-guardia-git"}, "--verifica vuole un valore"},
      {{"accendi", "--budget", "0x10"}, "--budget vuole un numero: 0x10"},
  };
  for (const auto& c : pannelli) {
    auto u = pannello(c.argomenti, p);
    EXPECT_EQ(u.stato, 2) << c.detto;
    EXPECT_EQ(u.err.rfind("tesmo-pannello: " + c.detto + "\nUso: tesmo-pannello ", 0), 0u) << u.err;
  }
  EXPECT_EQ(leggi(dati() + "/config.json"), prima);  // nothing stored
  auto aiuto = pannello({"stato", "--help"}, p);
  EXPECT_EQ(aiuto.stato, 0);
  EXPECT_NE(aiuto.out.find("Uso: tesmo-pannello"), std::string::npos);

  const std::vector<Caso> osservatori = {
      {{"--sconosciuta"}, "opzione sconosciuta: --sconosciuta"},
      {{"--tempo-verifica", "0"}, "--tempo-verifica vuole un numero intero da 1 a 1000000000: 0"},
      {{"--lotto", "65"}, "--lotto vuole un numero intero da 1 a 64: 65"},
      {{"--lotto"}, "--lotto vuole un numero"},
      {{"help"}, "help non è un progetto Git."},
  };
  for (const auto& c : osservatori) {
    std::vector<std::string> argv{TESMO_OSSERVA, "--una-volta"};
    argv.insert(argv.end(), c.argomenti.begin(), c.argomenti.end());
    auto u = lancia(argv, "", p, env(), 10);
    EXPECT_EQ(u.stato, 2) << c.detto;
    EXPECT_EQ(u.err.rfind("tesmo-osserva: " + c.detto + "\nUso: tesmo-osserva ", 0), 0u) << u.err;
  }
  EXPECT_FALSE(esiste(dati() + "/osserva.lock"));  // refused before it started
}

}  // namespace
}  // namespace tesmo::prova
