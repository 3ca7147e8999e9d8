// Branches declared ready for the merge queue, kept per project in pronti.json.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/esito.hpp"

namespace tesmo {

namespace Pronti {

// One declaration: the branch, its note, when it was made and the commit it declared (empty in a
// declaration written without one).
struct Dichiarazione {
  std::string ramo{};
  std::string nota{};
  double quando = 0;
  std::string commit{};
  bool operator==(const Dichiarazione&) const = default;
};

// Declares the branch ready with its note, replacing an earlier declaration. `commit`, when given, is the
// exact commit declared: the queue takes that one and nothing after it. Gives what went wrong when the
// change could not be stored.
Fatto dichiara(const std::string& progetto, const std::string& ramo, const std::string& nota, double quando,
               const std::string& commit = "");
// Withdraws the declaration; the file is untouched when the project has no object in it. Gives what went
// wrong when the change could not be stored.
Fatto annulla(const std::string& progetto, const std::string& ramo);
// Withdraws the declaration made at `quando` only: one made again meanwhile stays. Gives what went wrong.
Fatto ritira(const std::string& progetto, const std::string& ramo, double quando);
// Records `commit` in a declaration made at `quando` that named none, so that later commits are not taken.
Fatto fissa(const std::string& progetto, const std::string& ramo, double quando, const std::string& commit);
// The project's ready branches, first declared first; equal times by name; a missing time counts as 0.
std::vector<std::string> ordine(const std::string& progetto);
std::vector<std::string> ordine(const nlohmann::json& tutto, const std::string& progetto);
// The same branches with their whole declarations, in the same order.
std::vector<Dichiarazione> dichiarazioni(const std::string& progetto);
// The same from the file's content, read once by a caller that needs it for more.
std::vector<Dichiarazione> dichiarazioni(const nlohmann::json& tutto, const std::string& progetto);
}  // namespace Pronti

// Declares the current branch ready (or withdraws it): status and text.
Uscita prontoTesto(const std::string& nota, bool annulla);

// prontoTesto, its text printed with a line feed; gives the status.
std::int32_t pronto(const std::string& nota, bool annulla);

}  // namespace tesmo
