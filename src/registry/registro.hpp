// The registry snapshot: records, their JSON form, reading and writing the file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesmo {

// The branch the queue collects verified work in: its name in every record, message and ref.
inline constexpr std::string_view kRamoRaccolta = "tesmo/raccolta";

enum class StatoSessione { lavora, fermo, pronto, inCoda, unito, daSistemare };

// The stored name of a state, and the state of a name (exact, case included).
std::string_view nomeStato(StatoSessione stato);
std::optional<StatoSessione> statoDaNome(std::string_view nome);

struct Scontro {
  std::string con{};  // empty when the branch merges but fails the verification
  std::vector<std::string> file{};
  bool operator==(const Scontro&) const = default;
};

struct Sessione {
  std::string id{};
  std::string ramo{};
  std::string cartella{};
  std::string radice{};
  StatoSessione stato = StatoSessione::lavora;
  std::int64_t eta = 0;
  std::vector<std::string> file{};
  std::vector<std::string> sporchi{};
  std::string nota{};
  std::optional<Scontro> scontro{};
  std::string remoto{};
  // What the merge queue tells the session's agent (its declared work left the queue, or commits after
  // it are not taken); empty when nothing. Written only when there is something, and optional to readers.
  std::string avviso{};
  bool operator==(const Sessione&) const = default;
};

struct Sovrapposizione {
  std::string file{};
  std::vector<std::string> rami{};
  bool operator==(const Sovrapposizione&) const = default;
};

struct ScontroPrevisto {
  std::vector<std::string> rami{};
  std::vector<std::string> file{};
  bool operator==(const ScontroPrevisto&) const = default;
};

struct Cicatrice {
  std::string file{};
  std::int64_t volte = 0;
  double ultimo = 0;
  std::vector<std::string> rami{};
  bool operator==(const Cicatrice&) const = default;
};

struct Prenotazione {
  std::string ramo{};
  std::vector<std::string> file{};
  double quando = 0;
  bool operator==(const Prenotazione&) const = default;
};

struct Verifica {
  std::string comando{};
  std::string esito{};
  double quando = 0;
  std::string uscita{};
  bool operator==(const Verifica&) const = default;
};

struct Lanterna {
  std::string ramo{};
  std::string cosa{};
  double quando = 0;
  std::int32_t pid = 0;
  bool operator==(const Lanterna&) const = default;
};

struct ProgettoRegistro {
  std::string nome{};
  std::string tronco{};
  bool guardia = false;
  std::vector<Sessione> sessioni{};
  std::vector<Sovrapposizione> sovrapposizioni{};
  std::vector<std::string> coda{};
  std::vector<std::string> raccolta{};
  std::vector<ScontroPrevisto> previsti{};
  std::vector<Cicatrice> cicatrici{};
  std::vector<std::string> riservati{};
  std::optional<Lanterna> semaforo{};
  std::vector<Prenotazione> prenotazioni{};
  std::optional<Verifica> verifica{};
  double budget = 0;
  double spesaOggi = 0;
  std::vector<std::string> cartelle{};
  std::vector<std::string> inVerifica{};  // the branches the queue's run verifies now; absent when none
  bool operator==(const ProgettoRegistro&) const = default;
};

// The first `quanti` of a session's files (fileToccati), and how many it holds.
struct Toccati {
  std::vector<std::string> primi{};
  std::size_t tutti = 0;
  bool operator==(const Toccati&) const = default;
};

// How many names a session-start briefing shows of each other session.
inline constexpr std::size_t kPrimiNomi = 8;

// Each session's Toccati (kPrimiNomi names), in session order, of the project under `chiave`.
struct Riassunti {
  bool letti = false;
  std::string chiave{};
  std::vector<Toccati> sessioni{};
};

struct Registro {
  double aggiornato = 0;
  std::map<std::string, ProgettoRegistro> progetti{};  // keyed by the project's main working tree
  bool operator==(const Registro&) const = default;

  // The registry at Dove::registro(), or nothing when it is missing or breaks any decoding rule.
  static std::optional<Registro> leggi();
  // The registry in `testo`, rejected whole on any failure.
  static std::optional<Registro> decodifica(std::string_view testo);

  // Which entries of a session's `file` or `sporchi` to keep, given how many of that list are kept already.
  using Filtro = std::function<bool(std::size_t tenuti, std::string_view voce)>;
  // What a light read keeps in full: one project and, of its sessions' `file` and `sporchi`, the entries
  // that `tieni` accepts (all of them when it is empty).
  struct Scelto {
    std::string chiave;
    Filtro tieni{};
    // No list keeps more than this many entries (`tieni` turns the others away): a reader that knows where
    // a list ends may skip the rest of it.
    std::size_t primi = SIZE_MAX;
    // The composed form of the one entry `tieni` accepts, when it accepts exactly the entries canonically
    // equal to it: a reader that knows which lists cannot hold it does not walk them.
    std::optional<std::string> cercato{};
    // When set, a reader that knows the chosen project's Riassunti puts them there and keeps no file list
    // entry at all (`tieni` is not asked); otherwise it is left as it was.
    std::shared_ptr<Riassunti> riassunti{};
  };
  // Picks it from a registry whose file lists are still empty.
  using Scelta = std::function<std::optional<Scelto>(const Registro&)>;

  // As decodifica, rejecting exactly the same texts, but only what `scegli` picks keeps its file lists and
  // other plain string lists (cartelle excepted): enough for the decision it was chosen for, at a fraction
  // of the memory and time for a large registry.
  static std::optional<Registro> decodificaPer(std::string_view testo, const Scelta& scegli);
  // decodificaPer on the file at Dove::registro().
  static std::optional<Registro> leggiPer(const Scelta& scegli);
  // The same for a caller that looks at the project of `percorso` alone: of the others, only those with a
  // folder holding `percorso` are there, with just their session roots and extra folders. A version of
  // the file checked once is not checked again (its index is kept beside it), and then only the chosen
  // project's part is read.
  static std::optional<Registro> leggiScelto(const Scelta& scegli, const std::string& percorso);
  // Checks the file at Dove::registro() whole and keeps its index, so that no later reader has to; for the
  // writer that has just renamed a new version into place.
  static void indicizzaFile();
};

// Files `file` and `sporchi` of a session together, each once, ascending.
std::vector<std::string> fileToccati(const Sessione& sessione);

Toccati primiToccati(const Sessione& sessione, std::size_t quanti);
// The same from the two lists' entries, each with its composed form (the entry itself when ASCII).
struct VoceForma {
  std::string_view voce, forma;
};
Toccati primiToccati(const std::vector<VoceForma>& file, const std::vector<VoceForma>& sporchi,
                     std::size_t quanti);

// The entry of `registro` under the project key (canonically equal keys match too).
const ProgettoRegistro* progettoDi(const Registro& registro, const std::string& chiave);

// JSON forms, absent optionals left out.
nlohmann::json inJson(const Registro& registro);
nlohmann::json inJson(const Lanterna& lanterna);
// A holder record in its JSON text (all four keys required), as the semaphore's lock file holds it.
std::optional<Lanterna> lanternaDa(std::string_view testo);

namespace Raccoglitore {
// Writes the snapshot compactly with sorted keys, atomically, creating the folder.
// Gives the error when the folder, the encoding (a non-finite number) or the write fails.
std::optional<std::string> scrivi(const Registro& registro, const std::string& percorso);
// Removes the projects whose entry cannot be encoded (a number that is not finite, text that is not UTF-8),
// so that the others can still be written; gives their keys, each with the reason.
std::vector<std::pair<std::string, std::string>> togliNonScrivibili(Registro& registro);
}  // namespace Raccoglitore

}  // namespace tesmo
