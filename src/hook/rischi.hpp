// Git commands whose effects outlive the agent that runs them: settings that make git run programs or look
// elsewhere, and changes to the trunk and the protected branches. Both read a command as the shell-command
// reader gives it: the subcommand and its words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmo::Vigile {

// The refusal for a `git config` or `git remote` (subcommand `sotto`, then `argomenti`) that writes a key
// making git run a program or look elsewhere, in any file: the observer and the person read them all. `riga`
// is the whole command line, for quotes the reader dropped.
std::optional<std::string> configurazioneRischiosa(const std::string& sotto,
                                                   const std::vector<std::string>& argomenti,
                                                   std::string_view riga);

// The branch of `protetti` (the trunk among them) that the subcommand makes, moves or deletes.
std::optional<std::string> ramoProtettoScritto(const std::string& sotto,
                                               const std::vector<std::string>& argomenti,
                                               const std::vector<std::string>& protetti);

}  // namespace tesmo::Vigile
