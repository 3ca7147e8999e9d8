// Per-project settings: config.json in the data directory, combined with the project's tesmo.toml.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/esito.hpp"

namespace tesmo {

struct ImpostazioniProgetto {
  bool guardia = false;
  std::string verifica{};
  std::vector<std::string> protetti{};
  std::vector<std::string> riservati{};
  bool guardiaGit = false;
  double budget = 0;
  bool squadra = false;
  // The trunk as recorded when the guard was turned on; empty in older settings, where it is guessed from the
  // branches. Agents can make branches, never change this.
  std::string tronco{};
  // The names of the variables the verification gets beside the few every command needs; the rest of the
  // observer's environment (keys, tokens, agents' sockets) stays out of it.
  std::vector<std::string> ambienteVerifica{};
  // Past the budget the warden refuses edits and shell commands (reading stays allowed). Stored only when on.
  bool budgetDuro = false;
  bool operator==(const ImpostazioniProgetto&) const = default;
};

// What a rules file says; an absent field is one the file does not set.
struct Regole {
  std::optional<std::string> verifica{};
  std::optional<std::vector<std::string>> riservati{};
  std::optional<std::vector<std::string>> protetti{};
  std::optional<double> budget{};
  std::optional<std::vector<std::string>> ambienteVerifica{};
  std::optional<bool> budgetDuro{};  // `budgetDuro = true` or `false`, bare
  bool operator==(const Regole&) const = default;
};

namespace RegoleFile {
inline constexpr std::string_view nome = "tesmo.toml";
// Reads the known keys with a line scanner; never fails.
Regole leggi(std::string_view testo);
// The text of a rules file holding the settings' verifica, riservati, protetti, budget and budgetDuro.
std::string scrivi(const ImpostazioniProgetto& impostazioni);
}  // namespace RegoleFile

namespace Impostazioni {
// The project's effective settings: config.json key by key, then the rules file over it.
ImpostazioniProgetto leggi(const std::string& progetto);
// The projects whose guard is on in config.json, ascending.
std::vector<std::string> conGuardia();
// Stores the project's settings; other projects and top-level keys are kept. Gives what went wrong
// when the settings could not be stored.
Fatto registra(const std::string& progetto, const ImpostazioniProgetto& impostazioni);
// The project's settings as config.json alone holds them, the rules file left out: what to change and store
// back.
ImpostazioniProgetto salvate(const std::string& progetto);
// config.json's settings with the given text of a rules file over them (none: config.json alone), for a
// caller that takes the rules from somewhere other than the working tree.
ImpostazioniProgetto conRegole(const std::string& progetto, const std::optional<std::string>& regole);
// The same over settings already read with `salvate`: for a caller that reads config.json once.
ImpostazioniProgetto conRegole(ImpostazioniProgetto salvate, const std::optional<std::string>& regole);
// leggi, with config.json's part already read with `salvate`.
ImpostazioniProgetto leggi(const std::string& progetto, const ImpostazioniProgetto& salvate);
// Every project of config.json, ascending.
std::vector<std::string> tutti();
}  // namespace Impostazioni

}  // namespace tesmo
