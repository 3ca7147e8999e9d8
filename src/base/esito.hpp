// The two shapes of an outcome: an operation that can fail with a message for people, and a command's
// answer. (The file layer below them gives errno, as the system calls it wraps.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tesmo {

// Done, or why not. Neither a bool nor an optional, so a call site cannot mistake the one for the other.
class Fatto {
 public:
  Fatto() = default;  // done
  static Fatto no(std::string perche) {
    Fatto fatto;
    fatto.perche_ = std::move(perche);
    return fatto;
  }
  bool ok() const { return !perche_.has_value(); }
  // Why it failed; asked only when !ok().
  const std::string& perche() const { return *perche_; }

 private:
  std::optional<std::string> perche_;
};

// What a command answers: its exit status and the text it prints.
struct Uscita {
  std::int32_t stato = 0;
  std::string testo{};
  bool operator==(const Uscita&) const = default;
};

}  // namespace tesmo
