// What macOS offers people: launchd (through Homebrew's services, or the agent tesmo-pannello installs),
// Notification Center through osascript, and git from the developer tools.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/file.hpp"
#include "base/launchd.hpp"
#include "base/processo.hpp"
#include "base/sistema.hpp"
#include "base/texto.hpp"

namespace tesmo::Sistema {

namespace {

constexpr const char* kOsascript = "/usr/bin/osascript";

bool esiste(const std::string& percorso) {
  struct stat info {};
  return ::stat(percorso.c_str(), &info) == 0;
}

// The developer folder the git stand-in would run git from: DEVELOPER_DIR, then the one xcode-select
// chose, then Xcode's and the command-line tools' usual places. Empty when none holds git.
std::string cartellaSviluppo() {
  std::vector<std::string> candidate;
  if (const char* scelta = std::getenv("DEVELOPER_DIR"); scelta != nullptr && *scelta != '\0') {
    candidate.emplace_back(scelta);
  }
  char scelta[PATH_MAX];
  auto n = ::readlink("/var/db/xcode_select_link", scelta, sizeof scelta - 1);
  if (n > 0) candidate.emplace_back(scelta, static_cast<std::size_t>(n));
  candidate.emplace_back("/Applications/Xcode.app/Contents/Developer");
  candidate.emplace_back("/Library/Developer/CommandLineTools");
  for (const auto& c : candidate) {
    if (esiste(c + "/usr/bin/git")) return c;
  }
  return "";
}

}  // namespace

Servizio servizio() {
  return {.avvia = "tesmo-pannello servizio, o brew services start tesmo",
          .abilita = "tesmo-pannello servizio, o brew services start tesmo"};
}

namespace {

std::string launchctl(const std::vector<std::string>& argomenti) {
  std::vector<std::string> a{"/bin/launchctl"};
  a.insert(a.end(), argomenti.begin(), argomenti.end());
  auto e = Processo::esegui({.argomenti = a,
                             .ingresso = Processo::Flusso::nulla,
                             .uscita = Processo::Flusso::cattura,
                             .errori = Processo::Flusso::cattura,
                             .limite = 30});
  return e.stato == 0 ? "" : (e.uscita.empty() ? std::string("launchctl non è riuscito") : rifila(e.uscita));
}

}  // namespace

Uscita servizioUtente(const std::string& osserva, bool togli) {
  const char* casa = std::getenv("HOME");
  if (casa == nullptr || *casa != '/')
    return {1, "HOME non è un percorso assoluto: non so dove mettere l'agente."};
  std::string agenti = std::string(casa) + "/Library/LaunchAgents";
  if (esiste(agenti + "/homebrew.mxcl.tesmo.plist")) {
    return {1, "tesmo-osserva è già un servizio di Homebrew: usa brew services start|stop tesmo."};
  }
  auto dominio = "gui/" + std::to_string(::getuid());
  auto file = agenti + "/" + Launchd::kEtichetta + ".plist";
  launchctl({"bootout", dominio + "/" + Launchd::kEtichetta});  // not loaded is no error
  if (togli) {
    ::unlink(file.c_str());
    return {0, "tesmo-osserva non parte più all'accesso (tolto " + file + ")."};
  }
  auto registri = std::string(casa) + "/Library/Logs";
  creaCartelle(agenti);
  creaCartelle(registri);
  auto cartella = osserva.substr(0, osserva.find_last_of('/'));
  auto testo =
      Launchd::agente(osserva, cartella + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
                      registri + "/tesmo-osserva.log");
  if (int errore = scriviAtomico(file, testo, 0644); errore != 0) {
    return {1, "non riesco a scrivere " + file + ": " + std::strerror(errore)};
  }
  if (auto perche = launchctl({"bootstrap", dominio, file}); !perche.empty()) {
    return {1, "ho scritto " + file + ", ma launchctl non l'ha caricato: " + perche};
  }
  return {0, "tesmo-osserva gira ora e a ogni accesso (" + file + "; il suo registro è in " + registri +
                 "/tesmo-osserva.log)."};
}

std::string gitAssente(const std::string& git) {
  // /usr/bin/git is a stand-in: without the developer tools it opens a dialog that offers to install them,
  // and fails. It is never run then, and the reason is asked once per process and program.
  if (git != "/usr/bin/git") return "";
  static std::once_flag una;
  static std::string perche;
  std::call_once(una, [] {
    if (cartellaSviluppo().empty()) {
      perche =
          "mancano gli strumenti per sviluppatori di Apple, senza i quali /usr/bin/git non funziona: "
          "installali con xcode-select --install";
    }
  });
  return perche;
}

std::vector<std::string> notifica(const std::string& titolo, const std::string& testo) {
  // A fixed script; the title and the text are its arguments, never part of its source.
  return {kOsascript,
          "-e",
          "on run argv",
          "-e",
          "display notification (item 2 of argv) with title (item 1 of argv)",
          "-e",
          "end run",
          titolo,
          testo};
}

bool notifichePossibili() { return esiste(kOsascript); }

}  // namespace tesmo::Sistema
