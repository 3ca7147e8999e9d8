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

namespace tesmo::Squadra {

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

// What the team's queue has to tell the agent of one branch, as fields: each machine makes the words itself,
// for its own agents, and never passes on a text another machine wrote.
struct Notizia {
  enum class Tipo { verifica, oltre, dipendente };
  Tipo tipo = Tipo::verifica;
  std::string ramo{};    // the queue's name of the branch
  std::string commit{};  // verifica: the merge commit that failed, short
  std::string esito{};   // verifica: how the run ended
  std::string ultime{};  // verifica: the run's last lines, at most kRigheNotizia lines and kCaratteriNotizia
  std::string con{};     // dipendente: the queue's name of the branch whose withdrawn work it carries
  double quando = 0;
  bool operator==(const Notizia&) const = default;
};
inline constexpr std::size_t kRigheNotizia = 20;
inline constexpr std::size_t kCaratteriNotizia = 2000;

// The words for one notice to branch `ramo` (this machine's name for it): `commit` is its declared commit
// (for oltre), `con` the name to give the other branch, `tronco` the trunk's name. Nothing when the fields
// do not make one.
std::optional<std::string> testoNotizia(const Notizia& n, const std::string& ramo, const std::string& commit,
                                        const std::string& con, const std::string& tronco,
                                        const std::string& eseguibile);

// How the team's queue first names branch `ramo` of the machine called `nome`: never a name a git branch can
// have, so that it never meets one of this machine's own, and none of the names `presi` already given.
std::string alias(const std::string& ramo, const std::string& nome, const std::set<std::string>& presi);

// The team queue's view with `voci` turned into this machine's (`io`) own branch names; what is told to
// other machines' agents is left out, and this machine's own notices (texts its own queue made) kept.
Coda::Esito traduci(const Coda::Esito& esito, const std::map<std::string, Origine>& voci,
                    const std::string& io);

// The queue's state document: its runner's state and view, the names it gave, the withdrawals it made, and
// its notices as fields (no text of a notice travels).
Json documentoCoda(const std::string& capo, Coda::Stato stato, const Coda::Esito& esito,
                   const std::map<std::string, Origine>& voci, const std::vector<Ritiro>& ritiri);
struct LettoCoda {
  std::string capo{};   // the member id of the machine that wrote it
  Coda::Stato stato{};  // its notices' texts left empty
  Coda::Esito vista{};  // without notices: they come from `notizie`
  std::map<std::string, Origine> voci{};
  std::vector<Ritiro> ritiri{};
  std::vector<Notizia> notizie{};
  std::string remota{};  // the remote's collection as its runner saw it when it wrote this state
};
// Nothing when it cannot be read; what another machine wrote is checked: commits are commit ids, names
// and texts clean.
std::optional<LettoCoda> letturaCoda(const Json& j);

// The notices of this machine's branches (`io`, named by `voci`) in its own words: `dichiarati` gives each
// branch's declared commit here, `tronco` the trunk's name.
std::map<std::string, std::string> avvisiMiei(const std::vector<Notizia>& notizie,
                                              const std::map<std::string, Origine>& voci,
                                              const std::string& io,
                                              const std::map<std::string, std::string>& dichiarati,
                                              const std::string& tronco, const std::string& eseguibile);

// The state's notices of verification made again in this machine's words, for the queue that takes it over.
void riempi(Coda::Stato& stato, const std::vector<Notizia>& notizie, const std::string& eseguibile);

}  // namespace tesmo::Squadra
