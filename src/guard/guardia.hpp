// The git guard: hook scripts in the repository, and the decisions of `tesmo githook`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registro.hpp"

namespace tesmo {

struct EsitoInstallazione {
  bool ok = false;
  std::string msg{};
  bool operator==(const EsitoInstallazione&) const = default;
};

namespace GuardiaGit {

// The last one guards tesmo/raccolta itself: git asks it before any ref moves, whatever command moves it.
inline constexpr std::array<std::string_view, 4> nomi = {"pre-push", "pre-merge-commit", "pre-commit",
                                                         "reference-transaction"};
inline constexpr std::string_view segno = "# tesmo-guardia";

// The folder git runs the repository's hooks from (core.hooksPath when set), absolute.
std::string cartellaHook(const std::string& progetto);
// Whether the folder lies inside a working tree (a tracked or per-worktree hooks folder).
bool dentroUnWorktree(const std::string& cartella);
// Whether the guard's pre-push script is in place.
bool installata(const std::string& progetto);
// The script that calls `agente` for the hook `nome`.
std::string script(const std::string& agente, std::string_view nome);
// Whether a script of the guard is missing or is not the one `installa` would write now (older, or calling
// another tool).
bool daRiscrivere(const std::string& progetto, const std::string& agente);
// Writes the three scripts, leaving the user's own hooks alone.
EsitoInstallazione installa(const std::string& progetto, const std::string& agente);
// Removes the guard's scripts and nothing else.
void togli(const std::string& progetto);

// The refusal for the hook, or nothing to let git go on. `dallaRaccolta`: the merge being committed takes in
// tesmo/raccolta alone, the one merge an agent may make (to bring its branch up to date).
std::optional<std::string> decidi(const std::string& nome, const std::string& cwd, const std::string& ramo,
                                  const std::vector<std::string>& inScena,
                                  const std::optional<Registro>& registro, double ora, bool io,
                                  bool dallaRaccolta = false);

// One update of a reference transaction.
struct Aggiornamento {
  std::string vecchio{};
  std::string nuovo{};  // all zeros: deleted
  std::string ref{};
  bool operator==(const Aggiornamento&) const = default;
};

// The updates (of `aggiornamenti`, "<old> <new> <ref>" lines) that make, move or delete the trunk or a
// protected branch, when git runs in an agent's session of a guarded project and fresh registry; none
// otherwise. A person's git (outside every session, or with `io`) moves the trunk as it always did.
std::vector<Aggiornamento> toccaProtetti(std::string_view aggiornamenti, const std::string& cwd,
                                         const std::optional<Registro>& registro, double ora, bool io);

// Whether packing refs explains the update: the ref rewritten with the value it has (`attuale`), or its loose
// copy pruned once `impacchettati` (the packed-refs file's text) holds it at that value.
bool soloImpacchettato(const Aggiornamento& aggiornamento, const std::string& attuale,
                       std::string_view impacchettati);

}  // namespace GuardiaGit

// `tesmo githook <nome>`: 1 with the refusal on standard error, or 0. For "reference-transaction" the
// arguments after the name are git's (the transaction's state) and the updates come on standard input.
std::int32_t githook(const std::string& nome, const std::vector<std::string>& argomenti = {});

// Whether the updates of a reference transaction ("<old> <new> <ref>" lines) move tesmo/raccolta somewhere
// it is not (`attuale`: its tip now, empty when it does not exist). Deleting it is let through: the queue
// makes it again from the trunk.
bool muoveLaRaccolta(std::string_view aggiornamenti, const std::string& attuale);

}  // namespace tesmo
