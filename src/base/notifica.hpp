// Desktop notifications: the session bus's freedesktop interface on Linux, Notification Center on macOS.
#pragma once

#include <string>
#include <vector>

namespace tesmo::Notifica {

// The command line that shows one notification. Title and text are data: on Linux each string in
// GVariant's quoted text form and the body's markup characters as entities, on macOS arguments of a fixed
// script; no name an agent chose can change what is shown or called.
std::vector<std::string> comando(const std::string& titolo, const std::string& testo);

// Shows it without waiting for it; silent and harmless where the session cannot show one.
void invia(const std::string& titolo, const std::string& testo);

}  // namespace tesmo::Notifica
