// Who runs the team's queue: one machine at a time holds a lease, a document it renews every few seconds;
// when its counter stops changing, another machine takes the lease over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace tesmo::Squadra {

// The lease, the document kNomeCapo.
struct Capo {
  std::string chi{};   // the member id of the machine that runs the queue
  std::string nome{};  // its name, for the lines that speak of it
  std::int64_t battito = 0;
  bool operator==(const Capo&) const = default;
};

inline constexpr const char* kNomeCapo = "coda/capo";
// What the queue of the team keeps and says, written by the machine that runs it.
inline constexpr const char* kNomeStatoCoda = "coda/stato";

Json inJson(const Capo& c);
std::optional<Capo> capoDa(const Json& j);

inline constexpr double kRinnovo = 5;        // seconds between renewals of a held lease
inline constexpr double kLapsoCapo = 30;     // a counter unchanged this long, on the watcher's clock: lapsed
inline constexpr double kPerPrecedenza = 4;  // a lower precedence claims a lapsed lease this much later

enum class Mossa { tieni, prendi, aspetta };

// What machine `io`, of precedence `precedenza` (0 to 9), does about the lease `capo`: keep it when it is its
// own, take it once the holder has been silent past the lapse (at once when there is none) plus the wait its
// precedence gives, else wait. `silenzio`: seconds since the holder's counter last changed here, or since
// the lease was first seen missing.
Mossa decidi(const std::optional<Capo>& capo, const std::string& io, int precedenza, double silenzio);

// Whether a holder whose last renewal got through `da` seconds ago may still act as the queue's runner: well
// inside the lapse the others wait before they take over.
constexpr bool ancoraCapo(double da) { return da < kLapsoCapo / 2; }

}  // namespace tesmo::Squadra
