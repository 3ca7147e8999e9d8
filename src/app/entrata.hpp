// The entry: the tool's own path for messages, then one command picked by the first argument.
#pragma once

#include <string>
#include <vector>

namespace tesmo {

// The usage line, without its line feed.
extern const char* const kUso;

// The quoted path by which messages name the tool: the bundle's Helpers/tesmo two levels above the
// invoked path when that is really this tool, else the tool's own resolved path.
std::string eseguibileDa(const std::string& argomento0, const std::string& propriaImmagine);

// Runs the command named by the arguments; gives the exit status.
int esegui(const std::vector<std::string>& argomenti);

}  // namespace tesmo
