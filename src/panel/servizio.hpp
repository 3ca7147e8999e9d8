// The observer as a systemd user service: the environment it runs with, which is not the shell's.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tesmo::Pannello {

// The service's optional environment file (`EnvironmentFile=-%h/.config/tesmo/ambiente` in the unit).
std::string fileAmbiente();

// The assignments of an environment file as systemd reads the simple ones: `NOME=valore` per line, `#` and
// `;` comments, a value in single or double quotes unquoted.
std::map<std::string, std::string> leggiAmbiente(const std::string& testo);

// The PATH the service runs with: the environment file's, else the user manager's (asked of systemctl), else
// systemd's default.
std::string percorsoDelServizio();

// The first program of the verification command when it cannot be found on `percorso` (a colon-separated
// PATH): builtins, `NOME=valore` prefixes and paths relative to the tree are not judged. `eseguibile` says
// whether a file is an executable (a seam for the tests).
std::optional<std::string> mancaNelPercorso(const std::string& comando, const std::string& percorso,
                                            const std::function<bool(const std::string&)>& eseguibile);

}  // namespace tesmo::Pannello
