// The observer's last notices, kept in the data directory so that `tesmo-pannello stato` can say what
// happened: a small file, bounded, replaced whole.
#pragma once

#include <string>
#include <vector>

#include "registry/avvisi.hpp"

namespace tesmo {

// A notice as the observer printed it, with when and for which project.
struct AvvisoDetto {
  double quando = 0;
  std::string progetto{};
  std::string titolo{};
  std::string testo{};
  bool operator==(const AvvisoDetto&) const = default;
};

namespace Storia {

// How many notices the file keeps, the newest.
inline constexpr std::size_t kQuanti = 50;

// $TESMO_HOME/avvisi.json
std::string file();

// The notices of one pass, each given the project whose key names it among `progetti`.
std::vector<AvvisoDetto> detti(const std::vector<Avviso>& avvisi, const std::vector<std::string>& progetti,
                               double quando);

// Adds the notices to the file, oldest dropped beyond kQuanti. Failures are silent: it is a log.
void aggiungi(const std::vector<AvvisoDetto>& nuovi);

// The notices in the file, oldest first; none when it is missing or broken.
std::vector<AvvisoDetto> leggi();

}  // namespace Storia

}  // namespace tesmo
