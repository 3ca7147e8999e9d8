// The team queue's state as a document on the remote: what its runner writes, what every machine reads of
// it (checked, for another machine wrote it), and its names turned into each machine's own branches.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "queue/coda.hpp"

namespace tesmo::Osservatore {

// A ready branch of the team as the queue names it: the machine it is on, and its name there.
struct Origine {
  std::string macchina{};
  std::string ramo{};
  auto operator<=>(const Origine&) const = default;
};

// A declaration the team's queue withdrew, until the machine it belongs to has taken it out.
struct Ritiro {
  std::string macchina{};
  std::string ramo{};
  double quando = 0;
  bool libera = false;  // the branch's reservations go too
  bool operator==(const Ritiro&) const = default;
};

// How the team's queue first names branch `ramo` of the machine called `nome`: never a name a git branch can
// have, so that it never meets one of this machine's own, and none of the names `presi` already given.
std::string alias(const std::string& ramo, const std::string& nome, const std::set<std::string>& presi);

// The team queue's view with `voci` turned into this machine's (`io`) own branch names, its notices naming
// this machine's tesmo (`eseguibile`); what is told to other machines' agents is left out.
Coda::Esito traduci(const Coda::Esito& esito, const std::map<std::string, Origine>& voci,
                    const std::string& io, const std::string& eseguibile = "");

// The queue's state document: its runner's state and view, the names it gave, the withdrawals it made; its
// notices name no machine's tesmo (`eseguibile`, the runner's) but a mark each machine fills in.
Json documentoCoda(const std::string& capo, Coda::Stato stato, const Coda::Esito& esito,
                   const std::map<std::string, Origine>& voci, const std::vector<Ritiro>& ritiri,
                   const std::string& eseguibile = "");
struct LettoCoda {
  Coda::Stato stato{};
  Coda::Esito vista{};
  std::map<std::string, Origine> voci{};
  std::vector<Ritiro> ritiri{};
  std::string remota{};  // the remote's collection as its runner saw it when it wrote this state
};
// Nothing when it cannot be read; what another machine wrote is checked: commits are commit ids, names
// and texts clean.
std::optional<LettoCoda> letturaCoda(const Json& j);

// The runner's notices kept in `stato`, the mark filled in with this machine's tesmo (`eseguibile`).
void riempi(Coda::Stato& stato, const std::string& eseguibile);

}  // namespace tesmo::Osservatore
