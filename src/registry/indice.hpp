// What one full check of a registry file found, kept beside the file: every later reader of the same
// version skips the check (a rejected file stays rejected) and decodes only the project it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file.hpp"
#include "registry/registro.hpp"

namespace tesmo {

struct IndiceRegistro {
  struct Voce {
    std::string chiave{};
    std::size_t inizio = 0, fine = 0;   // where the project's value lies in the file
    std::vector<std::string> radici{};  // its sessions' roots, in order
    std::vector<std::string> cartelle{};
    // The composed forms of the key, the roots and the folders, in that order, when any differs.
    std::vector<std::string> forme{};
    std::vector<std::pair<std::size_t, std::size_t>> liste{};  // its sessions' file lists, from `inizio`
    std::vector<std::string> filtri{};                         // of each list, filtroVoci
    std::vector<Toccati> riassunti{};                          // of each session, in order
    bool operator==(const Voce&) const = default;
  };
  Identita identita{};
  bool valido = false;
  double aggiornato = 0;
  std::vector<Voce> progetti{};  // in key order
  bool operator==(const IndiceRegistro&) const = default;
};

// Where each project's value lies in the text (the last one of a repeated key), and where each of its
// sessions' file lists lies in that value.
struct DoveProgetto {
  std::size_t inizio = 0, fine = 0;
  std::vector<std::pair<std::size_t, std::size_t>> liste{};
  std::vector<std::string> filtri{};  // when summed up: of each list, filtroVoci
  std::vector<Toccati> riassunti{};   // and of each session its Toccati
};
using Intervalli = std::map<std::string, DoveProgetto>;

// The light read of decodificaPer before its choice, with the intervals of the projects, and with their
// lists' filters and sessions' summaries when `riassunti`.
std::optional<Registro> decodificaLeggera(std::string_view testo, Intervalli& dove, bool riassunti = false);
// One project's value, read in full but for the session file entries the choice turns away. `liste`: the
// text was checked whole already, its strings need not be checked again, and its file lists lie there;
// those beginning at `vuote` hold no entry the choice keeps.
std::optional<ProgettoRegistro> decodificaProgetto(
    std::string_view testo, const LetturaRegistro::Scelto& scelto,
    const std::vector<std::pair<std::size_t, std::size_t>>* liste = nullptr,
    const std::vector<std::size_t>* vuote = nullptr);

// Which composed forms a list of entries may hold: a form it holds always passes puoTenere, one it does
// not seldom does (about one in a hundred), so that a reader looking for one entry walks few lists.
std::string filtroVoci(const std::vector<VoceForma>& voci);
bool puoTenere(std::string_view filtro, std::string_view forma);

// The index of a registry text, for the version of the file it came from.
IndiceRegistro indicizza(std::string_view testo, const Identita& identita);

std::string codifica(const IndiceRegistro& indice);

// What a reading through an index gave: the registry, a file the index says is rejected, or nothing
// usable (an index of another version of the file, a broken one, or a chosen part that does not decode).
struct LetturaIndice {
  enum class Esito { letto, respinto, inservibile };
  Esito esito = Esito::inservibile;
  std::optional<Registro> registro{};
};

// The registry as decodificaPer gives it for the choice, from the text of an index of the file of
// `identita`, but holding only the projects with a folder that holds `percorso` (any other cannot be its
// project), and of them in full only the chosen one. `tratto(inizio, fine)` gives that part of the file.
using Tratto = std::function<std::optional<std::string_view>(std::size_t inizio, std::size_t fine)>;
LetturaIndice daIndice(std::string_view indice, const Identita& identita, const std::string& percorso,
                       const LetturaRegistro::Scelta& scegli, const Tratto& tratto);

}  // namespace tesmo
