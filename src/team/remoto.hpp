// The team's documents on the project's remote: small JSON texts kept as commits under a namespace of
// refs, fetched into a local copy and changed only by a push with a lease on the ref's old id.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "base/dove.hpp"
#include "team/squadra.hpp"

namespace tesmo::Squadra {

enum class Esito {
  fatto,
  superato,         // someone else changed the ref first: the race was lost
  irraggiungibile,  // the remote did not answer
  rifiutato,        // the remote refused the ref itself (a namespace it does not take, a rule of its own)
};

struct Documento {
  std::string commit{};
  Json dati{};  // an object, or null when unreadable
};

// Seconds a fetch or push may take before it counts as unanswered.
inline constexpr double kAttesaRete = 10;

// Bounds a document's text: nothing larger is read or written.
inline constexpr std::size_t kDocumentoMassimo = 4 << 20;

// Brings every team ref of the remote into the local copy (those gone from the remote go here too).
Esito scarica(const std::string& progetto, const Patto& patto, double limite = kAttesaRete);

// At most this many documents are read from the local copy, whatever the remote holds.
inline constexpr std::size_t kDocumentiMassimi = 1000;

// The documents of the local copy by name below the namespace ("macchine/<id>", "prenotazioni"); one that
// cannot be read as a JSON object has null data.
// `letti` keeps what was read by commit, so an unchanged document is not read again.
std::map<std::string, Documento> documenti(const std::string& progetto,
                                           std::map<std::string, Json>* letti = nullptr);

// Writes `dati` as the document `nome`, if the remote still has it at `vecchio` ("" for none). The commit
// offered goes to `offerto` whatever the answer: a push whose answer is lost may still have been taken.
// With `genitore`, the document's commit has that commit as its parent: it travels with the document.
Esito spingi(const std::string& progetto, const Patto& patto, const std::string& nome, const Json& dati,
             const std::string& vecchio, std::string* offerto = nullptr, double limite = kAttesaRete,
             const std::string& genitore = "");

// Changes the document `nome` as `cambia` says, on what the remote holds now (nothing when there is no
// such document yet): fetch, change, push with a lease; a lost race starts over, a few times, after a short
// random pause, all within `entro` seconds. `cambia` gives nothing when there is nothing to write.
Esito aggiorna(const std::string& progetto, const Patto& patto, const std::string& nome,
               const std::function<std::optional<Json>(const std::optional<Json>&)>& cambia,
               double entro = 8);

// Whether the remote takes refs in the team's namespace: a trial document is written there and removed.
Esito prova(const std::string& progetto, const Patto& patto, const std::string& id);

// The namespace the team already uses on the remote, if any machine joined before (kSpazio first).
Esito spazioInUso(const std::string& progetto, const Patto& patto, std::optional<std::string>& spazio);

// Ready work travels as refs named by their commit, one folder a member, beside the documents
// (`lavori(patto)` on the remote, kLavori here): the machine that runs the queue gets the commits with them.
inline constexpr std::string_view kLavori = "refs/tesmo-lavori";
// The remote's trunk ("tronco") and tesmo/* branches, as last fetched.
inline constexpr std::string_view kRemoti = "refs/tesmo-remoto";
std::string lavori(const Patto& patto);

// The commits member `id` has on the remote as ready work, as the local copy knows them.
std::set<std::string> lavoriDi(const std::string& progetto, const std::string& id);
// Makes member `id`'s ready work on the remote exactly `commit`: the new ones pushed, the others removed.
Esito spingiLavori(const std::string& progetto, const Patto& patto, const std::string& id,
                   const std::set<std::string>& commit, double limite = kAttesaRete);

// Brings the remote's trunk `tronco` into kRemoti + "/tronco".
Esito scaricaTronco(const std::string& progetto, const Patto& patto, const std::string& tronco);

// Moves the remote's tesmo/raccolta to `nuova` if it is still at `vecchia` ("" for none).
Esito spingiRaccolta(const std::string& progetto, const Patto& patto, const std::string& nuova,
                     const std::string& vecchia);

// What the remote's answer to a push says about the ref `ref`, from `git push --porcelain`.
Esito esitoSpinta(bool ok, const std::string& uscita, const std::string& ref);

}  // namespace tesmo::Squadra
