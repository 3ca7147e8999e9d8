// Reading the registry snapshot: whole, or lightly for one decision; and the records' JSON forms.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/file.hpp"
#include "registry/record.hpp"

namespace tesmo {

namespace LetturaRegistro {

// The registry at Dove::registro(), or nothing when it is missing or breaks any decoding rule.
std::optional<Registro> leggi();
// The registry in `testo`, rejected whole on any failure.
std::optional<Registro> decodifica(std::string_view testo);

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
std::optional<Registro> decodificaPer(std::string_view testo, const Scelta& scegli);
// decodificaPer on the file at Dove::registro().
std::optional<Registro> leggiPer(const Scelta& scegli);
// The same for a caller that looks at the project of `percorso` alone: of the others, only those with a
// folder holding `percorso` are there, with just their session roots and extra folders. A version of
// the file checked once is not checked again (its index is kept beside it), and then only the chosen
// project's part is read.
std::optional<Registro> leggiScelto(const Scelta& scegli, const std::string& percorso);
// Checks a new version of the file at Dove::registro() whole and keeps its index, so that no reader has
// to; for the writer, with the text and the identity of the file it is about to rename into place.
void indicizzaTesto(std::string_view testo, const Identita& identita);

}  // namespace LetturaRegistro

// JSON forms, absent optionals left out.
nlohmann::json inJson(const Registro& registro);
nlohmann::json inJson(const Lanterna& lanterna);
// A holder record in its JSON text (all four keys required), as the semaphore's lock file holds it.
std::optional<Lanterna> lanternaDa(std::string_view testo);

}  // namespace tesmo
