// The registry snapshot's records: what the observer writes and every reader decides from.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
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
  // What the session's agents spent today, in dollars (its subagents included). Written only when not zero,
  // and optional to readers.
  double spesa = 0;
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
  // Beside the trunk, the branches agents may not make, move or delete: the protected ones, and while no
  // trunk is recorded in the settings the names it would be guessed from. Absent when none.
  std::vector<std::string> protetti{};
  // Past the budget the warden refuses edits and shell commands; written only when on.
  bool budgetDuro = false;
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

}  // namespace tesmo
