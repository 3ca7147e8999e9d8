// What macOS offers people: launchd (through Homebrew's services, or the agent tesmo-pannello installs),
// Notification Center through osascript, and git from the developer tools.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/sistema.hpp"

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
  return {.avvia = "brew services start tesmo, o tesmo-pannello servizio senza Homebrew",
          .abilita = "brew services start tesmo, o tesmo-pannello servizio senza Homebrew"};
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
