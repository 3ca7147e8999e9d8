// One-at-a-time commands: a per-project semaphore shared by every process through one lock file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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

// The living holder; a broken, non-positive or dead holder's file is only looked at.
std::optional<Lanterna> chi(const std::string& progetto);

// Removes what nobody holds any more: a broken, non-positive or dead holder's file, and the tickets of
// waiters that died.
void sgombra(const std::string& progetto);

// Takes the semaphore for `pid`, or says who holds it.
Presa prendi(const std::string& progetto, const std::string& ramo, const std::string& cosa, std::int32_t pid,
             double ora);

// Releases the semaphore when `pid` holds it; never another process's lock.
void lascia(const std::string& progetto, std::int32_t pid);

// Records that the holder `pid` runs its command in the process group `gruppo`: while that group has a live
// member, the holder counts as alive even when `pid` itself is gone. False when `pid` is not the holder or
// the record could not be written (the command must then not run).
bool gruppo(const std::string& progetto, std::int32_t pid, std::int32_t gruppo);

// The command group the holder `pid` recorded, if any.
std::optional<std::int32_t> gruppoDi(const std::string& progetto, std::int32_t pid);

// Waiting in arrival order. Each waiter leaves a ticket (its arrival time and pid in the name, its lantern
// inside) in the folder beside the lock file; only the first living ticket tries to take the semaphore, and
// every waiter wakes as soon as the lock file or the tickets change. A waiter that died gives up its turn:
// the next one that looks removes its ticket.
struct Turno {
  std::chrono::steady_clock::time_point scadenza{};
  double pausa = 0.25;  // the longest wait without a look: a holder that died says nothing
  // Hears of each refusal: the holder (empty when the lock could not be made and nobody was found) and how
  // many living waiters are ahead.
  std::function<void(const Lanterna& chi, std::size_t davanti)> vista{};
  std::function<bool()> basta{};  // asked between looks: true gives up
};

// The moment `secondi` from now on the clock a Turno's deadline is kept in.
std::chrono::steady_clock::time_point scadenzaTra(double secondi);

// True once the semaphore is held for `pid`; false when the deadline passed, or `basta` said so, first.
bool attendi(const std::string& progetto, const std::string& ramo, const std::string& cosa, std::int32_t pid,
             const Turno& turno);

// The living waiters, in arrival order; a dead waiter's ticket is left to sgombra.
std::vector<Lanterna> inAttesa(const std::string& progetto);

}  // namespace Semaforo

struct AttesaFai {
  double pausa = 0.25;  // the longest wait without a look
  double limite = 900;  // give up once more than this has passed
};

// Runs the command through the shell under the project's semaphore; gives its exit status.
std::int32_t fai(const std::string& comando, const AttesaFai& attesa = {});

}  // namespace tesmo
