// The merge queue: ready branches merged one at a time into tesmo/raccolta, verified, without touching any
// agent's branch, working tree or index. Decisions are pure; git, files and processes stay in the runner.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/dove.hpp"
#include "base/esito.hpp"
#include "base/git.hpp"
#include "registry/registro.hpp"
#include "settings/impostazioni.hpp"

namespace tesmo {

namespace Coda {

// The collection's branch, the one ref the queue moves.
inline constexpr std::string_view kRaccolta = kRamoRaccolta;

// A branch in the collection, at the declared commit that was merged.
struct Unito {
  std::string ramo{};
  std::string testa{};
  bool operator==(const Unito&) const = default;
};

// Work that left the queue: a commit that was in the collection (or failed its verification, or a foreign
// tip of the collection held) for `ramo`, and why it left. No other branch may bring it back.
struct Uscito {
  std::string ramo{};
  std::string testa{};
  std::string perche{};  // one of the kUscito* reasons
  bool operator==(const Uscito&) const = default;
};
inline constexpr std::string_view kUscitoRitirato = "ritirato";        // its declaration was withdrawn
inline constexpr std::string_view kUscitoRiscritto = "riscritto";      // its branch no longer declares it
inline constexpr std::string_view kUscitoCancellato = "cancellato";    // its branch is gone
inline constexpr std::string_view kUscitoFallito = "fallito";          // it failed its verification
inline constexpr std::string_view kUscitoDaSistemare = "daSistemare";  // its branch's new declaration failed
inline constexpr std::string_view kUscitoEstraneo =
    "estraneo";  // a tip of the collection the queue did not set

// A branch that must be fixed, at the commit and declaration that failed.
struct Guasto {
  std::string ramo{};
  Scontro scontro{};
  std::string testa{};
  double dichiarato = 0;
  bool operator==(const Guasto&) const = default;
};

// One branch of a batch: its declared commit and the merge commit that puts it onto the batch before it.
struct Voce {
  std::string ramo{};
  std::string testa{};
  double dichiarato = 0;
  std::string fusione{};
  bool operator==(const Voce&) const = default;
};

// A batch being verified: branches merged one onto the other, in queue order, from the collection's tip
// `base`. A run verifies the first `quanti` of them together (the merge commit of the last of those); on a
// failure the batch is halved until the branch that fails is found. `esito` is filled by the process that ran
// it.
struct InVerifica {
  std::vector<Voce> voci{};
  std::size_t quanti = 0;
  std::string base{};
  std::string comando{};
  double inizio =
      0;  // when the run was ready: its time limit counts from here, waiting for its turn included
  std::optional<Verifica> esito{};
  // The failure of this very merge commit seen before, when this run repeats it.
  std::optional<Verifica> prima{};
  // The fewest branches of `voci`, from the first, known to fail together (0 when none is known), and how.
  std::size_t fallisce = 0;
  std::optional<Verifica> caduta{};
  bool operator==(const InVerifica&) const = default;

  const std::string& commit() const { return voci.at(quanti - 1).fusione; }
  // The branches this run verifies.
  std::vector<std::string> rami() const;
};

// Something the agent of a branch is told on its next event, until it declares the branch again.
struct Avviso {
  std::string ramo{};
  std::string testo{};
  double quando = 0;
  bool operator==(const Avviso&) const = default;
};

// What the queue keeps of one project between passes and across restarts.
struct Stato {
  std::vector<Unito> uniti{};
  std::vector<Guasto> guasti{};
  std::vector<Cicatrice> cicatrici{};
  std::optional<Verifica> verifica{};
  std::optional<InVerifica> inVerifica{};
  std::string raccolta{};  // the collection's tip as the queue last set it
  // Every commit the queue merged into the collection for a branch, while that branch still declares it:
  // kept through restarts of the collection, until it is on the trunk or nothing reaches it.
  std::vector<Unito> entrati{};
  // Work that left the queue and must not come back through another branch; it goes only once it is on the
  // trunk, merged again for its own branch, or reached by no branch, collection or declaration. No cap.
  std::vector<Uscito> usciti{};
  std::map<std::string, std::string> dipendenti{};  // branch to the branch whose withdrawn work it carries
  std::vector<Avviso> avvisi{};
  std::string ostacolo{};  // the ref that keeps the collection from being created, once told
  // Branches back from "to fix" keep the place of their first declaration: branch to that time.
  std::map<std::string, double> posti{};
  // A verification command that once failed and then passed on the same merge commit: while it is the
  // command, a batch's failure is not taken as the first failure of the branch left alone.
  std::string instabile{};
  bool operator==(const Stato&) const = default;
};

// One ready branch as this pass sees it.
struct Pronto {
  std::string ramo{};
  double quando = 0;
  std::string commit{};  // the declared commit (the tip, for a declaration that named none)
  std::string nota{};
  bool operator==(const Pronto&) const = default;
};

// What git says this pass, gathered before any decision.
struct Fatti {
  std::string tronco{};                        // the trunk's name
  std::string testaTronco{};                   // its tip
  std::optional<std::string> testaRaccolta{};  // tesmo/raccolta's tip, when it exists
  std::optional<std::string> simbolica{};      // what tesmo/raccolta points at, when it is a symbolic ref
  std::optional<std::string> ostacolo{};       // a branch whose name keeps tesmo/raccolta from existing
  // Commits the collection holds that the queue did not put there (its tip moved or made symbolic).
  std::vector<std::string> estranei{};
  std::map<std::string, std::string> teste{};  // branch to tip
  std::vector<Pronto> pronti{};                // ready branches in queue order
  // Whether commit `dopo` contains commit `prima`; asked only about the commits the decisions need.
  std::function<bool(const std::string& prima, const std::string& dopo)> antenato{};
  // Set when `antenato` could not get an answer (it then said no).
  std::shared_ptr<bool> dubbio = std::make_shared<bool>(false);
  // For the commits of the state's record: whether a branch, the collection or a declaration still reaches
  // it beyond the trunk. A commit not listed was not asked about (git could not tell): it is kept.
  std::map<std::string, bool> raggiunti{};

  bool contiene(const std::string& dopo, const std::string& prima) const {
    if (dopo.empty() || prima.empty()) return false;
    return dopo == prima || (antenato && antenato(prima, dopo));
  }
  const Pronto* pronto(const std::string& ramo) const;
  std::optional<std::string> testa(const std::string& ramo) const;
  // The declared commit is in the trunk.
  bool arrivato(const Pronto& p) const { return contiene(testaTronco, p.commit); }
};

// Why the collection starts again from the trunk.
enum class Ripartenza { nessuna, nuova, presa, tronco, ritiro, estranea, simbolica };

// How the collection must move before anything is merged this pass.
struct Riallineo {
  std::vector<std::string> arrivati{};     // ready branches that landed: withdraw and release them
  std::vector<std::string> cancellati{};   // ready branches that no longer exist: the same
  std::vector<std::string> divergenti{};   // ready branches that lost their declared commit: withdraw
  std::vector<std::string> usciti{};       // branches whose merge leaves the collection
  std::optional<std::string> ripartiDa{};  // set the collection to this commit (the trunk's tip)
  Ripartenza perche = Ripartenza::nessuna;
  bool perso = false;  // branches of the collection must be merged again
  bool operator==(const Riallineo&) const = default;
};

// Drops what landed, what was withdrawn, deleted or rewritten, and the work that carries it; says whether
// the collection restarts from the trunk.
Riallineo riallinea(Stato& stato, const Fatti& fatti);

// Merged branches declared again at a commit that is to fix: the collection is made again without them.
std::vector<std::string> caduti(const Stato& stato, const Fatti& fatti);

// The next branch to try: first in queue order, not landed, neither in the collection, nor in the batch being
// verified, nor to fix at its declared commit and declaration, nor among `salta`.
std::optional<std::string> candidato(const Stato& stato, const Fatti& fatti,
                                     const std::set<std::string>& salta = {});

// Whether a branch of a batch still stands as it was merged: declared the same, not landed, carrying no
// work that left.
bool inPiedi(const Voce& voce, const Stato& stato, const Fatti& fatti);

// Whether the run under way still counts: the collection is where it was made on, and every branch it
// verifies stands.
bool valida(const InVerifica& v, const Stato& stato, const Fatti& fatti);

// Puts the ready branches in queue order: by declaration time, a branch back from "to fix" at the time of
// its first declaration; equal times by name.
void inFila(std::vector<Pronto>& pronti, const Stato& stato);

// Ready branches with commits after the declared one: the queue does not take those.
std::vector<std::string> oltre(const Fatti& fatti);

// The branch of the collection other than `ramo` whose own changes touch one of `file` first, in collection
// order; else the trunk. A branch's own earlier merge is never whom it clashes with.
std::string conChi(const std::vector<Unito>& uniti,
                   const std::map<std::string, std::vector<std::string>>& toccati,
                   const std::vector<std::string>& file, const std::string& tronco,
                   const std::string& ramo = "");

// Records a clash: the branch goes to fix and every clashing file counts as a scar.
void scontro(Stato& stato, const std::string& ramo, const std::string& testa, double dichiarato,
             const Scontro& s, double ora);

// Adds (or moves forward) the branch in the collection, and records the commit as merged for it.
void unisci(Stato& stato, const std::string& ramo, const std::string& testa);

// The commits of the state's record: what was merged and what left, each once.
std::vector<std::string> registrati(const Stato& stato);

// rinviata: the run never got the semaphore within its time; it goes back in line, no one blamed.
enum class Conclusione { scartata, riuscita, ripeti, dividi, fallita, rinviata };
struct Conclusa {
  Conclusione come = Conclusione::scartata;
  std::optional<InVerifica> corsa{};  // the run that ended
};
// Takes a finished run out of the state and records it as the last verification.
// - `riuscita`: the caller moves the collection to the run's commit, its branches enter; what is left of a
//   halved batch stays in the state as the next run, on that commit.
// - `dividi`: several branches failed together: the state holds the run of the first half.
// - `ripeti`: one branch failed for the first time: the same merge commit runs once more before anyone is
//   blamed (a repeated run's record names both outcomes).
// - `fallita`: failed twice, the branch is to fix with an empty `con`.
// - `scartata`: nothing had finished, or the collection or a branch moved meanwhile: tried again as new.
// A batch whose untested rest no longer stands is dropped: those branches are simply tried again.
Conclusa concludi(Stato& stato, const Fatti& fatti);

// The merged branches and the branches to fix as the registry shows them.
std::vector<std::string> uniti(const Stato& stato);
std::map<std::string, Scontro> daSistemare(const Stato& stato);

// The state file: every project's state under its key, in the data directory.
std::string fileStato();
Json inJson(const Stato& stato);
Stato statoDa(const Json& valore);
// Nothing when the state file is there but cannot be read whole (broken, unreadable, not this user's) or the
// project's entry is not an object: the queue then merges nothing, rather than forget what left it.
std::optional<Stato> carica(const std::string& progetto);
// What the queue says while the state file cannot be read.
std::string nonLeggo();
// As carica, an empty state when it cannot be read: for those who only look.
Stato leggi(const std::string& progetto);
// Changes the project's state as one step against other processes; gives what went wrong when it could
// not be stored. A state file that cannot be read is never written over.
Fatto modifica(const std::string& progetto, const std::function<void(Stato&)>& cambia);

// The folder the queue keeps for the project: its working tree, lock and output.
std::string cartella(const std::string& progetto);

struct Opzioni {
  double limiteVerifica = 1800;          // seconds a verification may run
  std::size_t lotto = 8;                 // the most branches verified together
  std::string eseguibile = "\"tesmo\"";  // how the agents' notices name the tool, quoted
};

// The queue's own bare repository for merges, and the project's object store it writes into.
struct Fusioni {
  std::string cartella{}, oggetti{};
};

// What the observer keeps of a project from one pass to the next: the queue's merge repository once made,
// and which commit contains which (between two commits the answer never changes).
struct Memoria {
  std::optional<Fusioni> fusioni{};
  std::map<std::pair<std::string, std::string>, bool> saputi{};
  // Which commits of the record were still reached, for the tips and record they were asked with.
  std::string chiaveRaggiunti{};
  std::map<std::string, bool> raggiunti{};
  bool illeggibile = false;  // the state file could not be read: told once
};

// The queue of a team, run by one machine for all: every machine's ready branches, each under a name of
// its own that no git branch can have (see Squadra's aliases), and the trunk as the remote holds it.
struct DiSquadra {
  std::string testaTronco{};  // the remote's trunk; empty: the local one
  std::vector<Pronto> pronti{};
  std::map<std::string, std::string> teste{};  // name to the branch's tip on its machine; absent: gone
  // Withdraws a declaration (and, with `libera`, the branch's reservations) on the machine it belongs to.
  std::function<Fatto(const std::string& ramo, double quando, bool libera)> ritira{};
};

// What the observer read of the project for this pass, each once, handed on rather than read again.
struct Letti {
  std::string tronco{};                // the project's trunk, as Raccoglitore::tronco gives it
  std::vector<Git::Ramo> rami{};       // the project's branches as the pass started
  ImpostazioniProgetto salvate{};      // the project's settings as config.json alone holds them
  const DiSquadra* squadra = nullptr;  // set when this pass runs a team's queue
};

// One pass for the project: lines for the observer's output, and what the registry shows.
struct Esito {
  std::vector<std::string> righe{};
  std::vector<std::string> uniti{};
  std::map<std::string, Scontro> daSistemare{};
  std::vector<Cicatrice> cicatrici{};
  std::optional<Verifica> verifica{};
  std::vector<std::string> oltre{};                  // branches with commits after their declared one
  std::map<std::string, std::string> avvisi{};       // branch to what its agent is told
  std::string ostacolo{};                            // the ref that keeps the collection from existing
  std::optional<std::vector<std::string>> ordine{};  // the ready branches in the queue's order, when it ran
  std::vector<std::string> inVerifica{};             // the branches the run under way verifies
  bool mosso = false;  // the collection's ref was moved: branches read before are old
};
// A team member's pass: it runs the team's queue (`coda`), or shows what the machine that runs it said
// (`vista`); `traduci` gives the queue's names as this machine's branches.
struct InSquadra {
  std::optional<DiSquadra> coda{};
  std::optional<Esito> vista{};
  std::function<Esito(const Esito&)> traduci{};
};

// `memoria`: what the observer kept of the project since its last pass.
Esito passo(const std::string& progetto, const std::string& nome, double ora, const Opzioni& opzioni,
            const Letti& letti, Memoria& memoria);

}  // namespace Coda

}  // namespace tesmo
