// The collector: a project's registry entry built from what git reports.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/esito.hpp"
#include "base/git.hpp"
#include "registry/registro.hpp"
#include "settings/impostazioni.hpp"

namespace tesmo {

// An agent session as the companion application sees it.
struct SessioneVista {
  std::string id{};
  std::string cwd{};
  std::string ramo{};  // empty when the caller does not know it
  std::int64_t eta = 0;
  bool operator==(const SessioneVista&) const = default;
};

// Git is asked through `git`: an observer's pass hands its runner that keeps answers, everyone else the plain
// one.
namespace Raccoglitore {

// The trunk recorded in the settings; where none is, "main" if that branch exists, else "master" if it does,
// else "main".
std::string tronco(const std::string& progetto, Git::Esecutore& git = Git::diretto());
// The guess alone, among branches already read (their short names, as git gives them).
std::string tronco(const std::vector<Git::Ramo>& rami);
// The recorded trunk of settings already read, else the guess among the branches.
std::string tronco(const ImpostazioniProgetto& salvate, const std::vector<Git::Ramo>& rami);
// The trunk to record when the guard is turned on: the branch origin/HEAD names where the project has it,
// else the guess.
std::string troncoDaRegistrare(const std::string& progetto);
// Beside the trunk, the branches agents may not make, move or delete: the protected ones, and, while no trunk
// is recorded, both names the guess picks from (an agent's "main" would otherwise become the trunk).
std::vector<std::string> intoccabili(const ImpostazioniProgetto& impostazioni);
// Paths the branch changed since it left the trunk, ascending.
std::vector<std::string> fileDelRamo(const std::string& progetto, const std::string& tronco,
                                     const std::string& ramo, Git::Esecutore& git = Git::diretto());
// Whether an MCP server entry runs a tesmo's "mcp", as `tesmo-pannello agente` writes it (a plain path, no
// shell): the host's files for tesmo are not an agent's work.
bool serverDiTesmo(const nlohmann::json& server);
// Paths with uncommitted changes (untracked included) in the folder's working tree, ascending; tesmo's own
// files for the agent host (.claude/settings.local.json, a .mcp.json naming only tesmo's server) left out.
std::vector<std::string> fileSporchi(const std::string& cartella, Git::Esecutore& git = Git::diretto());
// The paths of NUL-separated `git status --porcelain -z` output, former names of renames and copies left out.
std::vector<std::string> percorsiDaStato(std::string_view uscita);
// The project's ready declarations: branch to note.
std::map<std::string, std::string> pronti(const std::string& progetto);
// The same from the file's content, read once by a caller that needs it for more.
std::map<std::string, std::string> pronti(const nlohmann::json& dichiarate, const std::string& progetto);
// The project's entry: trunk (asked of git unless given), guard (read from the settings unless given), one
// session per live view, overlaps.
ProgettoRegistro progetto(const std::string& percorso, const std::vector<SessioneVista>& sessioni,
                          const std::map<std::string, std::string>& pronti,
                          const std::optional<std::string>& tronco = std::nullopt,
                          std::optional<bool> guardia = std::nullopt, Git::Esecutore& git = Git::diretto());
// Applies the merge queue's outcome to the entry.
void applicaCoda(ProgettoRegistro& progetto, const std::vector<std::string>& ordine,
                 const std::vector<std::string>& uniti, const std::map<std::string, Scontro>& daSistemare);

// Writes the snapshot compactly with sorted keys, atomically, creating the folder.
// Gives the error when the folder, the encoding (a non-finite number) or the write fails.
Fatto scrivi(const Registro& registro, const std::string& percorso);
// Removes the projects whose entry cannot be encoded (a number that is not finite, text that is not UTF-8),
// so that the others can still be written; gives their keys, each with the reason.
std::vector<std::pair<std::string, std::string>> togliNonScrivibili(Registro& registro);

}  // namespace Raccoglitore

// Paths touched by more than one branch (merged sessions left out), ascending by path.
std::vector<Sovrapposizione> sovrapposizioni(const std::vector<Sessione>& sessioni);

}  // namespace tesmo
