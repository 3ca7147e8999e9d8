// Reservations shared by a team: one document on the project's remote lists every machine's reservations,
// each machine writing only its own entries, and an entry already there wins over one that comes later.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/dove.hpp"
#include "registry/record.hpp"
#include "team/remoto.hpp"

namespace tesmo::Condivise {

inline const std::string kNome = "prenotazioni";

struct Voce {
  std::string macchina{};  // its id
  std::string nome{};      // its name, for people
  std::string ramo{};
  std::vector<std::string> file{};
  double quando = 0;
  std::int64_t epoca = 0;  // the machine's epoch when written: an entry of an older epoch counts for nothing
  bool operator==(const Voce&) const = default;
};

struct Tavola {
  std::vector<Voce> voci{};
  // Raised for a machine whose reservations were taken over after it fell silent: what it wrote before no
  // longer counts, so a paused holder that wakes up cannot take them back with an old write.
  std::map<std::string, std::int64_t> epoche{};
  bool operator==(const Tavola&) const = default;
};

Json inJson(const Tavola& t);
// Entries that break a rule are dropped one by one.
Tavola tavolaDa(const Json& j);

// A reservation of this machine that another machine's entry already holds.
struct Persa {
  std::string ramo{};
  std::string file{};
  std::string vincitore{};  // the branch holding it
  std::string macchina{};   // the name of the machine it is on
  bool operator==(const Persa&) const = default;
};

struct Riconciliata {
  Tavola tavola{};
  std::vector<Persa> perse{};
  bool cambiata = false;  // the table must be written
};

// The table with this machine's entries made equal to `mie` (its own reservations), less those another
// machine's live entry already holds; the entries of the machines in `decadute` (silent past the lapse) are
// taken out and their epoch raised.
Riconciliata riconcilia(const Tavola& t, const Squadra::Macchina& io, const std::vector<Prenotazione>& mie,
                        const std::set<std::string>& decadute = {});

// The other machines' live entries as reservations, joined to `locali` by branch, ascending by branch.
std::vector<Prenotazione> conAltre(std::vector<Prenotazione> locali, const Tavola& t, const std::string& io);

struct Pubblicata {
  Squadra::Esito esito = Squadra::Esito::irraggiungibile;
  Tavola tavola{};             // as written, or as read when nothing needed writing
  std::vector<Persa> perse{};  // this machine's reservations another machine holds
};

// Writes the table with this machine's entries as `mie` gives them (asked again on each try, with the table
// the remote holds then), the machines in `decadute` taken out, within `entro` seconds. `mie` may change
// its mind on seeing the table: it is handed the table and gives the reservations to publish.
Pubblicata pubblica(const std::string& progetto, const Squadra::Patto& patto, const Squadra::Macchina& io,
                    const std::function<std::vector<Prenotazione>(const Tavola&)>& mie,
                    const std::set<std::string>& decadute = {}, double entro = 8);

// The line a machine's agent and observer get for a lost reservation.
std::string testoPersa(const Persa& p);

}  // namespace tesmo::Condivise
