// The queue's git for one project: its own repository for merges, the questions it asks about commits, what a
// pass gathers from git before deciding, and the one ref it moves, tesmo/raccolta.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/git.hpp"
#include "queue/coda.hpp"

namespace tesmo::Coda {

// The project a pass works on, with what the observer remembers of it.
struct Qui {
  const std::string& progetto;
  Memoria& memoria;
};

// Merges are made by the queue, not by any person or agent.
extern const std::map<std::string, std::string> kIdentita;

// git in the project, or, for questions about commits and for merges, in the queue's own repository: the
// request's folder and time limit are the queue's.
EsitoGit git(const Qui& qui, Git::Richiesta richiesta);

// Whether commit `b` contains commit `a`; no when git could not tell.
bool antenato(const Qui& qui, const std::string& a, const std::string& b);

// What git and the ready declarations say this pass; nothing while the trunk `tronco` has no commit.
std::optional<Fatti> raccogli(const Qui& qui, const Letti& letti, const Stato& stato);

// Moves tesmo/raccolta to `nuova` from the tip this pass saw; false when it was not moved.
bool sposta(const Qui& qui, Fatti& fatti, Stato& stato, const std::string& nuova);

// A commit as the notices name it.
std::string corto(const std::string& commit);

// The last `righe` lines of a text, at most `caratteri` bytes of them, cut at a character's start.
std::string ultimeRighe(std::string_view testo, std::size_t righe, std::size_t caratteri);

// The merge of a branch's commit onto the collection or a batch.
struct Fusione {
  bool fallita = false;             // git could not tell
  std::string albero{};             // the merged tree, when clean
  std::vector<std::string> file{};  // the clashing paths, ascending
};
// The merge of `testa` onto `base`, computed in the object store only.
Fusione fondi(const Qui& qui, const std::string& base, const std::string& testa);

}  // namespace tesmo::Coda
