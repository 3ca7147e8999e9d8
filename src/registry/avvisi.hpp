// Notices of what newly happened between two registry snapshots, and a count of one snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "registry/registro.hpp"

namespace tesmo {

struct Avviso {
  std::string titolo{};
  std::string testo{};
  std::string chiave{};  // names the event: the same event always gives the same key
  bool operator==(const Avviso&) const = default;
};

struct Riassunto {
  std::int64_t alLavoro = 0;  // sessions at work
  std::int64_t inAttesa = 0;  // queue entries plus branches to fix
  bool operator==(const Riassunto&) const = default;
};

// The notices that `dopo` brings over `prima`, grouped by project in ascending path order.
std::vector<Avviso> avvisi(const Registro& prima, const Registro& dopo);

Riassunto riassunto(const Registro& registro);

// Days since 1970 for the budget key; 0 when the time is not finite or out of range.
std::int64_t giorno(double aggiornato);

}  // namespace tesmo
