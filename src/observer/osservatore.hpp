// The headless observer: builds the registry from git for the watched projects, as the companion
// application would, so that tesmo works where that application does not run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/git.hpp"
#include "queue/coda.hpp"
#include "registry/raccoglitore.hpp"
#include "registry/registro.hpp"
#include "settings/impostazioni.hpp"

namespace tesmo::Osservatore {

// One working tree of `git worktree list --porcelain`.
struct Albero {
  std::string percorso{};
  std::string ramo{};  // "HEAD" when detached
  bool operator==(const Albero&) const = default;
};

// The working trees listed by porcelain output (lines ended by `separatore`), bare entries left out.
std::vector<Albero> alberi(const std::string& porcelain, char separatore = '\n');

// The sessions of a project: one per working tree, aged by its newest change.
std::vector<SessioneVista> sessioni(const std::vector<Albero>& alberi, double ora,
                                    Git::Esecutore& git = Git::diretto());

// The files on which two branches would clash if merged today (nothing when they merge).
std::vector<std::string> conflitti(const std::string& progetto, const std::string& a, const std::string& b,
                                   Git::Esecutore& git = Git::diretto());

// Foreseen clashes for every pair of branches that touch a common file.
std::vector<ScontroPrevisto> previsti(const std::string& progetto,
                                      const std::vector<Sovrapposizione>& sovrapposte,
                                      Git::Esecutore& git = Git::diretto());

// The project's whole registry entry, or the reason it cannot be built.
struct Osservato {
  std::optional<ProgettoRegistro> entrata{};
  std::string errore{};
  std::vector<std::string> righe{};        // what the merge queue did
  ImpostazioniProgetto impostazioni{};     // the project's settings, as this pass read them
  std::optional<Coda::Esito> diSquadra{};  // the team's queue's step, in its own names, when this pass ran it
  std::vector<std::string> estranei{};     // why worktrees were not taken as sessions: their git is elsewhere
};
// With `coda`, the merge queue takes its step first; without it, ready branches only make up the queue.
// With `memoria`, git questions asked again are answered from it (see Git::Memoria) once the queue has moved;
// the queue's own step always asks git. `memoriaCoda` is what the queue keeps of the project between passes.
// With `squadra`, the project's queue is its team's: run here on the team's ready work, or shown as the
// machine that runs it said.
Osservato osserva(const std::string& progetto, double ora,
                  const std::optional<Coda::Opzioni>& coda = std::nullopt, Git::Memoria* memoria = nullptr,
                  Coda::Memoria* memoriaCoda = nullptr, const Coda::InSquadra* squadra = nullptr);

// The working trees that hold agent sessions: not those on the trunk (a person's), nor the queue's own.
std::vector<Albero> alberiDegliAgenti(const std::vector<Albero>& alberi, const std::string& tronco,
                                      const std::string& cartellaCoda);

// The git folder a working tree's ".git" names, links resolved: the folder itself, or the one its "gitdir:"
// line points at; "" when it is neither.
std::string cartellaGitDi(const std::string& albero);

// Whether a working tree's git folder is the repository's own: its common folder (the main checkout) or one
// below the common folder's worktrees/. Git run in a tree whose ".git" points elsewhere reads settings and
// hooks from wherever it points, which an agent may have made.
bool gitDelProgetto(const std::string& cartellaGit, const std::string& comune);

// `tesmo-osserva [--una-volta] [progetto...]`: observes every 2 seconds (or once), writes the
// registry, prints new notices and the summary; `agente` is the tesmo that guard scripts call.
int osservatore(const std::vector<std::string>& argomenti, const std::string& agente);

}  // namespace tesmo::Osservatore
