// Desktop notifications through the session bus's freedesktop interface, where a desktop session has one.
#pragma once

#include <string>
#include <vector>

namespace tesmo::Notifica {

// The gdbus command line that shows one notification: each string in GVariant's quoted text form, and the
// body's markup characters as entities, so no name an agent chose can change what is shown or called.
std::vector<std::string> comando(const std::string& titolo, const std::string& testo);

// Shows it without waiting for it; silent and harmless where there is no session bus or no gdbus.
void invia(const std::string& titolo, const std::string& testo);

}  // namespace tesmo::Notifica
