// Wiring the agent host: its hooks run `tesmo hook`, its MCP server `tesmo mcp`, in the scope a person picks.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tesmo::Pannello {

enum class Ambito { nessuno, utente, progetto, locale };

// One host file and tesmo's place in it.
struct FileOspite {
  std::string percorso{};
  std::vector<std::string>
      dove{};           // the keys down to tesmo's member: {"hooks"}, {"mcpServers"}, or a project's
  std::string tesmo{};  // the program the entries run: an absolute path, or "tesmo" on PATH
};

// The host's files of a scope: the hooks' and the MCP servers'. `progetto` is the main checkout (empty
// outside a project; the project and local scopes then have none); `tesmo` the installed tool.
struct FileDellAmbito {
  FileOspite ganci{};
  FileOspite server{};
};
std::optional<FileDellAmbito> fileDellAmbito(Ambito ambito, const std::string& progetto,
                                             const std::string& tesmo);

// The host's user folder: CLAUDE_CONFIG_DIR when set, else ~/.claude; and the file of its MCP servers beside
// it.
std::string cartellaUtente();
std::string fileServerUtente();

struct SceltaAgente {
  Ambito ambito = Ambito::nessuno;
  std::optional<std::string> impostazioni{};
  std::optional<std::string> mcp{};
  bool togli = false;
};

// `tesmo-pannello agente ...`: the exit status.
int agente(const SceltaAgente& s, const std::string& tesmo);

// What one host file holds of tesmo's: whether its hooks (`ganci`) or its server run this very tool.
bool cablato(const FileOspite& file, bool ganci);

}  // namespace tesmo::Pannello
