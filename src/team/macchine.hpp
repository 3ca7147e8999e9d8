// What each machine of a team publishes about itself, and how alive it looks from here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/dove.hpp"
#include "registry/record.hpp"
#include "team/squadra.hpp"

namespace tesmo::Squadra {

// A branch of a machine declared ready, as the team's queue takes it.
struct Dichiarata {
  std::string ramo{};
  std::string nota{};
  double quando = 0;
  std::string commit{};  // the declared commit
  std::string testa{};   // the branch's tip now; empty when the branch is gone
  bool operator==(const Dichiarata&) const = default;
};

// A machine's own document, "macchine/<id>": written by that machine alone.
struct Resoconto {
  Macchina chi{};
  std::int64_t battito = 0;  // grows with every write: the machine is alive while it changes
  std::vector<Sessione> sessioni{};
  std::vector<Dichiarata> pronti{};
  bool operator==(const Resoconto&) const = default;
};

std::string nomeResoconto(const std::string& id);
Json inJson(const Resoconto& r);
// Nothing when the document breaks any rule of the registry's sessions or names another machine. A session
// whose branch, paths or folders are not plainly names (ramoValido, percorsoValido, testoPulito) is left
// out, a note that is not clean text left blank; so is a declaration that does not name a branch and full
// commit ids.
std::optional<Resoconto> resocontoDa(const Json& j, const std::string& id);

// The sessions of another machine as this machine's registry shows them: `remoto` is that machine's name,
// and their ids and folders, prefixed with "remoto:<id>:", can never be taken for this machine's.
std::vector<Sessione> comeRemote(const Resoconto& r);

// A full commit id: 40 or 64 lowercase hex digits.
bool commitValido(std::string_view commit);

// Each machine's heartbeat as seen on this machine's own steady clock: no two clocks are compared.
class Battiti {
 public:
  // The counter `battito` of machine `id`, read at `monotono` (seconds).
  void vedi(const std::string& id, std::int64_t battito, double monotono);
  // Seconds since its counter last changed here; first seen counts as changed then. Nothing when never seen.
  std::optional<double> silenzio(const std::string& id, double monotono) const;
  // Whether it was seen and its counter changed within `soglia` seconds.
  bool vivo(const std::string& id, double monotono, double soglia) const;

 private:
  struct Visto {
    std::int64_t battito = 0;
    double cambiato = 0;
  };
  std::map<std::string, Visto> visti_;
};

// How often a machine writes its document even when nothing changed, and how long without a new counter
// its sessions are still shown elsewhere.
inline constexpr double kBattito = 30;
inline constexpr double kSessioniVive = 3 * kBattito;

}  // namespace tesmo::Squadra
