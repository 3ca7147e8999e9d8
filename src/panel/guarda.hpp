// `tesmo-pannello guarda`: one live screen of every agent, the queue and the spend. What it shows is a pure
// function of a snapshot and the screen's size, so that it is tested without a terminal; the terminal
// itself (ncurses) is reached only in guardaTerminale.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "registry/record.hpp"
#include "registry/spesa.hpp"
#include "registry/storia.hpp"

namespace tesmo::Guarda {

// Everything one drawing reads.
struct Istantanea {
  std::optional<Registro> registro{};
  std::vector<std::string> progetti{};                    // which, in order (empty: all of the registry's)
  std::map<std::string, std::vector<Lanterna>> attese{};  // who waits for each project's semaphore
  std::optional<Spesa::Riepilogo> spesa{};
  std::vector<AvvisoDetto> notizie{};  // the observer's last notices, oldest first
  double ora = 0;
};

// One agent on the screen: its project and its place among the project's sessions.
struct Agente {
  std::string progetto{};
  std::size_t indice = 0;
  bool operator==(const Agente&) const = default;
};
std::vector<Agente> agenti(const Istantanea& istantanea);

struct Vista {
  int righe = 24, colonne = 80;
  std::size_t scelto = 0;  // the chosen agent, in agenti() order
  bool dettaglio = false;  // the chosen agent's details instead of the overview
  std::string domanda{};   // a question waiting for its answer (s/n), on the last line
};

// The smallest screen the full view is drawn on; below it the plain listing.
inline constexpr int kRigheMinime = 12, kColonneMinime = 60;

// The screen: exactly `vista.righe` lines, none wider than `vista.colonne` characters.
std::vector<std::string> schermo(const Istantanea& istantanea, const Vista& vista);

// The plain listing, for a screen too small or a standard output that is no terminal: one line per
// project and per agent, then the queue, collection, verification and semaphore, as long as it takes.
std::vector<std::string> elenco(const Istantanea& istantanea);

// Of the observer's notices (oldest first), the last `quante` about the projects shown (all: any project).
std::vector<AvvisoDetto> ultimeNotizie(const std::vector<AvvisoDetto>& detti,
                                       const std::vector<std::string>& progetti, std::size_t quante = 5);

// The text cut to `colonne` user-perceived characters (with "…" where it was cut).
std::string tronca(const std::string& testo, std::size_t colonne);

// The terminal's side: draws and redraws until the person quits. A standard output that is no terminal
// gets the plain listing once. The exit status.
int guardaTerminale(const std::vector<std::string>& progetti);

}  // namespace tesmo::Guarda
