// The observer as a macOS user's launchd agent: its property list, made here so that it is tested on every
// system (only macOS's implementation installs it).
#pragma once

#include <string>

namespace tesmo::Launchd {

inline constexpr const char* kEtichetta = "it.tesmo.osserva";

// The property list that runs `osserva` at login and again whenever it ends (at most every 10 seconds:
// a second observer on the same data directory exits at once), with `path` as its PATH (launchd gives
// agents a bare one) and its output appended to `registro`. Every value escaped for XML.
std::string agente(const std::string& osserva, const std::string& path, const std::string& registro);

}  // namespace tesmo::Launchd
