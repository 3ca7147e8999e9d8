// A person's "land it": the trunk takes the verified collection, fast-forward only, from the main checkout.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tesmo::Pannello {

// What landing looks at, gathered from git and the queue's state.
struct DaPortare {
  std::string tronco{};
  std::optional<std::string> raccolta{};  // the tip of tesmo/raccolta, when it exists
  std::string dellaCoda{};                // the tip the queue set and verified
  bool inVerifica = false;                // a run is on
  bool osservato = false;                 // the observer is running (its registry is fresh)
  std::vector<std::string> ritirati{};    // merged branches no longer declaring their merged commit
  bool illeggibile = false;               // the queue's state file cannot be read
  std::optional<std::string> testaTronco{};
  bool sopraIlTronco = false;    // the trunk's tip is in the collection
  std::string ramoPrincipale{};  // the branch the main checkout is on ("" when detached)
  bool modifiche = false;        // the main checkout has uncommitted changes to tracked files
};

// A merged branch declared again since, at a later commit the queue has not merged yet: the collection holds
// it at `unito`.
struct Rinnovato {
  std::string ramo{}, unito{}, dichiarato{};
  bool operator==(const Rinnovato&) const = default;
};

// What a landing leaves out: ready branches the collection does not hold, and merged branches whose newer
// declaration it does not hold yet.
struct Fuori {
  std::vector<std::string> rami{};
  std::vector<Rinnovato> rinnovati{};
};

// The line that names what stays out of the trunk; empty when nothing does.
std::string cosaResta(const Fuori& f);

// Why the collection cannot be landed now, in words; nothing when it can.
std::optional<std::string> percheNonPorto(const DaPortare& d);

// `tesmo-pannello porta [progetto] [--push]`: the exit status.
int porta(const std::string& progetto, bool push);

}  // namespace tesmo::Pannello
