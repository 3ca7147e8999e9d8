// The people's side on a machine without the companion application: switching projects on and off,
// what a person sees of them, and the agent host's configuration.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "registry/registro.hpp"
#include "registry/spesa.hpp"
#include "registry/storia.hpp"
#include "settings/impostazioni.hpp"

namespace tesmo::Pannello {

// What a person sees of one project.
struct Quadro {
  std::string progetto{};
  ImpostazioniProgetto impostazioni{};     // effective: settings and rules file together
  bool guardiaInstallata = false;          // the git guard's scripts are in place
  const ProgettoRegistro* voce = nullptr;  // the registry's entry, when it has one
  std::string ostacolo{};                  // the branch whose name keeps the collection from existing
  std::string regoleDiverse{};     // the trunk, when the main checkout's tesmo.toml differs from the trunk's
  std::vector<Lanterna> attese{};  // those waiting for the semaphore, in arrival order
  std::string squadra{};           // with the team flag on: its remote, and this machine's name
  std::vector<AvvisoDetto> avvisi{};   // the observer's last notices for the project, oldest first
  std::optional<Spesa::Voce> spesa{};  // the project's part of spesa.json: its models, those without price
};

// How many of a project's last notices stato shows.
inline constexpr std::size_t kAvvisiMostrati = 5;

// The text of `tesmo-pannello stato`: how fresh the registry is (nothing: there is none), why the settings
// cannot be read (empty: they can), then each project.
std::string stato(const std::optional<double>& aggiornato, const std::vector<Quadro>& quadri, double ora,
                  const std::string& configRotto = "");

// What to do next, most pressing first, one line each: the observer stopped, branches to fix, a collection
// ready for the trunk. Empty when nothing waits for a person.
std::vector<std::string> prossimiPassi(const std::optional<double>& aggiornato,
                                       const std::vector<Quadro>& quadri, double ora);

// `tesmo-pannello stato --json`: the same state as one JSON object (its keys in the manual page).
std::string statoJson(const std::optional<double>& aggiornato, const std::vector<Quadro>& quadri, double ora,
                      const std::string& configRotto = "");

// How long ago, for a person: "12 s", "3 min", "2 h", "4 g".
std::string fa(double secondi);

// The word as a POSIX shell reads it back unchanged: as it is when plain, else in single quotes.
std::string perShell(const std::string& parola);

// The tools whose use the warden judges before it happens: those that edit files, run shell commands, and
// every MCP tool (the hook lets those that write no file go at once). A regular expression for the host,
// anchored so that no other tool whose name holds one of these reaches the hook.
inline constexpr const char* kStrumenti = "^(Edit|Write|NotebookEdit|Bash|Monitor|PowerShell|mcp__.*)$";

// `tesmo-pannello ...`: the exit status; `tesmo` is the path of the tool installed beside it.
int pannello(const std::vector<std::string>& argomenti, const std::string& tesmo);

}  // namespace tesmo::Pannello
