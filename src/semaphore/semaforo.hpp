// One-at-a-time commands: a per-project semaphore shared by every process through one lock file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "registry/registro.hpp"

namespace tesmo {

namespace presa {
struct Occupato {
  Lanterna chi{};  // the holder; empty when the lock could not be created and nobody was found
  bool operator==(const Occupato&) const = default;
};
struct Presa {
  bool operator==(const Presa&) const = default;
};
}  // namespace presa
using Presa = std::variant<presa::Occupato, presa::Presa>;

namespace Semaforo {

// The data directory + "/semaforo/" + the project path's hash in lowercase hex + ".json".
std::string file(const std::string& progetto);

// The living holder; a broken, non-positive or dead holder's file is removed.
std::optional<Lanterna> chi(const std::string& progetto);

// Takes the semaphore for `pid`, or says who holds it.
Presa prendi(const std::string& progetto, const std::string& ramo, const std::string& cosa, std::int32_t pid,
             double ora);

// Releases the semaphore when `pid` holds it; never another process's lock.
void lascia(const std::string& progetto, std::int32_t pid);

// Records that the holder `pid` runs its command in the process group `gruppo`: while that group has a live
// member, the holder counts as alive even when `pid` itself is gone. False when `pid` is not the holder or
// the record could not be written (the command must then not run).
bool gruppo(const std::string& progetto, std::int32_t pid, std::int32_t gruppo);

}  // namespace Semaforo

struct AttesaFai {
  double pausa = 2;     // seconds between attempts
  double limite = 900;  // give up once more than this has passed
};

// Runs the command through the shell under the project's semaphore; gives its exit status.
std::int32_t fai(const std::string& comando, const AttesaFai& attesa = {});

}  // namespace tesmo
