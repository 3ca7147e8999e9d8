// Where the tool's data lives, and the loose JSON object files kept there.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/esito.hpp"

namespace tesmo {

using Json = nlohmann::json;

namespace Dove {

// The data directory: TESMO_HOME unchanged when set, else $HOME/.tesmo. Computed at first use;
// an embedding program may assign another directory before that.
std::string& base();

// Why the data directory must not be used, or nothing: TESMO_HOME set but empty or relative, or a data
// directory that is not a folder, is another user's, or others may write in. Said as one line with the fix;
// every reader then sees no registry and every change is refused with it.
std::optional<std::string> problema();

std::string config();      // settings
std::string registro();    // registry snapshot
std::string pronti();      // ready declarations
std::string promemoria();  // reminders already given

// The JSON object in the file; an empty object when it is missing, empty, broken or not an object.
Json leggiJSON(const std::string& percorso);

// Stores the object pretty-printed with sorted keys, replacing the file whole and (when `durevole`) flushed
// to disk. Gives what went wrong ("non riesco a scrivere {file}: {motivo}"); the old file then stays as it
// was.
Fatto scriviJSON(const std::string& percorso, const Json& oggetto, bool durevole = true);

// Reads, changes and writes the file as one step against other processes doing the same. `cambia` returns
// false to leave the file as it was. Gives what went wrong: a lock not had within `attesa` seconds (the
// file is then not touched: an unlocked write could undo another's change) or a failed write.
Fatto modificaJSON(const std::string& percorso, const std::function<bool(Json&)>& cambia,
                   double attesa = 30.0, bool durevole = true);

}  // namespace Dove

}  // namespace tesmo
