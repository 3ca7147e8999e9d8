// The people's side on a machine without the companion application: switching projects on and off,
// what a person sees of them, and the agent host's configuration.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "registry/registro.hpp"
#include "registry/spesa.hpp"
#include "settings/impostazioni.hpp"

namespace tesmo::Pannello {

using JsonOrdinato = nlohmann::ordered_json;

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
  std::optional<Spesa::Voce> spesa{};  // the project's part of spesa.json: its models, those without price
};

// The text of `tesmo-pannello stato`: how fresh the registry is (nothing: there is none), why the settings
// cannot be read (empty: they can), then each project.
std::string stato(const std::optional<double>& aggiornato, const std::vector<Quadro>& quadri, double ora,
                  const std::string& configRotto = "");

// How long ago, for a person: "12 s", "3 min", "2 h", "4 g".
std::string fa(double secondi);

// The word as a POSIX shell reads it back unchanged: as it is when plain, else in single quotes.
std::string perShell(const std::string& parola);

// The tools whose use the warden judges before it happens.
inline constexpr const char* kStrumenti = "Edit|Write|MultiEdit|NotebookEdit|Bash";

// The host's settings object with the three hook events running `tesmo hook` added; every other entry
// is kept, and an entry that already runs this very command is not added twice.
JsonOrdinato conGanci(JsonOrdinato impostazioni, const std::string& tesmo);
// The host's MCP servers object with the "tesmo" server running `tesmo mcp`; other servers kept.
JsonOrdinato conServer(JsonOrdinato server, const std::string& tesmo);

// `tesmo-pannello ...`: the exit status; `tesmo` is the path of the tool installed beside it.
int pannello(const std::vector<std::string>& argomenti, const std::string& tesmo);

}  // namespace tesmo::Pannello
