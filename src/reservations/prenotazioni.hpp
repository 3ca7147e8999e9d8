// Files that a branch reserves for itself, kept per project in prenotazioni.json.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/esito.hpp"
#include "base/texto.hpp"
#include "registry/registro.hpp"

namespace tesmo {

struct Occupato {
  std::string ramo{};  // the branch that holds it
  std::string file{};  // the requested path that collides, as requested
  bool operator==(const Occupato&) const = default;
};
struct Prenotato {
  bool operator==(const Prenotato&) const = default;
};
// The change could not be stored (its lock not had, or the write failed); nothing was reserved.
struct NonScritto {
  std::string motivo{};
  bool operator==(const NonScritto&) const = default;
};
using EsitoPrenotazione = std::variant<Occupato, Prenotato, NonScritto>;

namespace Prenotazioni {

std::string fileStato();
inline constexpr double durata = 43200;  // twelve hours from the last renewal

// Whether the reserved entry `voce` covers `percorso` ("dir/" covers everything below it).
bool copre(const std::string& voce, const std::string& percorso);
// The same against a path composed once, for a walk over many entries.
bool copre(std::string_view voce, const Canonico& percorso);

// The first branch other than `tranne` whose reservation in the list covers `file`.
std::optional<std::string> chi(const std::string& file, const std::vector<Prenotazione>& prenotazioni,
                               const std::string& tranne);

// The live reservations of the project at `ora`, ascending by branch.
std::vector<Prenotazione> elenco(const std::string& progetto, double ora);

// Reserves `file` for the branch; nothing is written when any path collides both ways.
EsitoPrenotazione prenota(const std::string& progetto, const std::string& ramo,
                          const std::vector<std::string>& file, double quando);

// The first of `file` that collides either way with an entry of `altri` (an equal entry, a reserved folder
// above it, or, for a requested folder, an entry inside it), with the first branch in list order holding
// such an entry.
std::optional<Occupato> conflitto(const std::vector<Prenotazione>& altri,
                                  const std::vector<std::string>& file);

// Drops the entries `file` (as stored) of the branch, and the branch when none is left.
Fatto togli(const std::string& progetto, const std::string& ramo, const std::vector<std::string>& file);

// Drops every reservation of the branch; the file is untouched when it holds none. Gives what went
// wrong when the change could not be stored.
Fatto libera(const std::string& progetto, const std::string& ramo);

}  // namespace Prenotazioni

// The entry as stored: relative to the worktree's root `radice`, read from the folder `cartella` when it is
// relative, "." and ".." resolved; a trailing "/" kept (and added after a final "." or ".."). Nothing when
// it falls outside the worktree or is the worktree itself.
std::optional<std::string> vocePrenotabile(const std::string& voce, const std::string& cartella,
                                           const std::string& radice);

// What a reservation or release that succeeded changed here, for the team to hear of it.
struct Richiesta {
  std::string progetto{};
  std::string ramo{};
  std::vector<std::string> nuove{};  // the entries the request added to the branch
  bool libera = false;               // a release
};

// Reserves the paths for the current branch, or with no list releases them: status and text. On this
// machine alone: a team's project tells the team through Squadra::prenotaTesto. `fatta` gets what changed.
Uscita prenotaTesto(const std::optional<std::vector<std::string>>& file, Richiesta* fatta = nullptr);

}  // namespace tesmo
