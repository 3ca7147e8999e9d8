// The warden: what agents are told, refused and held back from, decided from a registry snapshot.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "registry/freschezza.hpp"
#include "registry/luogo.hpp"
#include "registry/parole.hpp"
#include "registry/registro.hpp"

namespace tesmo {

struct EventoHook {
  std::string evento{};
  std::string cwd{};
  std::string strumento{};
  std::string file{};
  std::string comando{};
  bool stopAttivo = false;
  bool operator==(const EventoHook&) const = default;
};

namespace risposta {
struct Contesto {
  std::string testo{};
  bool operator==(const Contesto&) const = default;
};
struct Blocca {
  std::string testo{};
  bool operator==(const Blocca&) const = default;
};
struct Niente {
  bool operator==(const Niente&) const = default;
};
}  // namespace risposta
using Risposta = std::variant<risposta::Contesto, risposta::Blocca, risposta::Niente>;

namespace Vigile {

// Whether the agent tool changes files (Edit, Write, MultiEdit, NotebookEdit).
bool scrive(std::string_view strumento);

// The choice for a light registry read (as sceltaPer a folder) for a hook event, keeping of the project's
// file lists only what `decidi` will ask about it. A session start asks a reader that has them for the
// sessions' summaries, into `riassunti`.
LetturaRegistro::Scelta sceltaPer(const EventoHook& evento, std::shared_ptr<Riassunti> riassunti = nullptr);

// The verdict for one hook event; `riassunti`, when the reader gave them, stand for the file lists.
Risposta decidi(const EventoHook& evento, const std::optional<Registro>& registro, double ora,
                const Riassunti* riassunti = nullptr);

// Where an edit of `reale` (a file with its links resolved) really writes: the project folder that holds it
// (the longest of the session roots, key and extra folders), and the file spelled below that folder as the
// registry spells it. Folders are compared as written and, when none holds the file so, as `risolvi` gives
// their own resolved forms. Nothing when no folder holds it.
struct Raggiunto {
  std::string radice{};
  std::string file{};
  bool operator==(const Raggiunto&) const = default;
};
std::optional<Raggiunto> raggiunto(const ProgettoRegistro& progetto, const std::string& chiave,
                                   const std::string& reale,
                                   const std::function<std::string(const std::string&)>& risolvi);

// The folder an edit's file is read against when judged as given: the own session's root, else the longest
// extra folder holding it, else the project's key; nothing outside every project.
std::optional<std::string> radiceLetta(const EventoHook& evento, const Registro& registro);

// The choice for a light registry read that judges an edit of a file whose relative path (below the folder
// that holds it) is `relativa`: the project of `cwd`, and of its file lists only that entry.
LetturaRegistro::Scelto sceltoPerFile(const std::string& chiave, const std::string& relativa);

// The verdict on the edit of `evento.file` read against `radice`, one of the project's folders that holds it,
// instead of the own session's root: for the file an edit really writes, once the path as given had no
// verdict.
Risposta decidiRaggiunto(const EventoHook& evento, const std::optional<Registro>& registro, double ora,
                         const std::string& radice);

// A rough reading of a command line: commands, each a list of plain words.
std::vector<std::vector<std::string>> comandi(std::string_view riga);

// The refusal for the first forbidden git command of the line. The trunk and `protetti` are the branches an
// agent may not make, move or delete.
std::optional<std::string> comandoPericoloso(std::string_view riga, const std::string& tronco,
                                             const std::vector<std::string>& protetti = {});

// The first reserved entry (in list order) whose words begin one of the line's commands.
std::optional<std::string> comandoRiservato(std::string_view riga, const std::vector<std::string>& riservati);

}  // namespace Vigile

}  // namespace tesmo
