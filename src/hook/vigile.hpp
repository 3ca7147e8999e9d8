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
  // The tool's string arguments that may name a file it writes ("path", "destination", ...), by key in
  // the event's order, as given: what an MCP tool writes is read from them.
  std::vector<std::pair<std::string, std::string>> percorsi{};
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

// Whether the host tool runs its "command" as a shell command line (Bash, Monitor, PowerShell).
bool lanciaComandi(std::string_view strumento);

// The keys of an MCP tool's arguments that name a file it writes ("source" only for a move).
bool chiavePercorso(std::string_view chiave);

// The files an MCP tool (`mcp__<server>__<tool>`) writes, absolute (a relative one lies below `cwd`): its
// path arguments, unless its name says it only reads ("read_file", "list_directory"); nothing for any other
// tool.
std::vector<std::string> fileMcp(const EventoHook& evento);

// The choice for a light registry read (as sceltaPer a folder) for a hook event, keeping of the project's
// file lists only what `decidi` will ask about it. A session start asks a reader that has them for the
// sessions' summaries, into `riassunti`.
LetturaRegistro::Scelta sceltaPer(const EventoHook& evento, std::shared_ptr<Riassunti> riassunti = nullptr);

struct Scritto;

// The verdict for one hook event; `riassunti`, when the reader gave them, stand for the file lists;
// `scritti`, when given, are fileScritti(evento), read once by the caller.
Risposta decidi(const EventoHook& evento, const std::optional<Registro>& registro, double ora,
                const Riassunti* riassunti = nullptr, const std::vector<Scritto>* scritti = nullptr);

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
// The same for several files (an MCP tool's source and destination).
LetturaRegistro::Scelto sceltoPerFile(const std::string& chiave, const std::vector<std::string>& relative);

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

// Both answers above from one reading of the line.
struct GiudizioRiga {
  std::optional<std::string> pericoloso{};
  std::optional<std::string> riservato{};
  bool operator==(const GiudizioRiga&) const = default;
};
GiudizioRiga giudicaRiga(std::string_view riga, const std::string& tronco,
                         const std::vector<std::string>& riservati,
                         const std::vector<std::string>& protetti = {});

// Drops the words before a command's own first word: variable assignments, grouping words and wrappers
// that run the next word as the command (sudo, env, timeout, ...), with their options.
void primaParola(std::vector<std::string>& parole);
// Whether the word (or a path ending in it) is such a wrapper.
bool eInvolucro(std::string_view parola);

// A file a command line writes, as the line spells it: relative to the folder the line starts in, or
// absolute. `cartella`: what lies below it is written too (removed, moved away, checked out).
struct Scritto {
  std::string percorso{};
  bool cartella = false;
  bool operator==(const Scritto&) const = default;
};
// The files the line writes, read roughly as the shell would: redirections (>, >>, >|, &>, <>), tee, sed
// -i, cp, mv, install, truncate, rm, git checkout and git restore, after a cd of the line, also in what
// sh -c, eval and tesmo fai run. A word the shell would expand ($, `, globs, ~) or a folder it cannot
// follow is left out: the git guard sees those.
std::vector<Scritto> scrittiDa(std::string_view riga);

// The files the tool use writes, absolute: an edit's file, an MCP tool's paths, what a shell command
// writes (a relative path lies below `cwd`).
std::vector<Scritto> fileScritti(const EventoHook& evento);

}  // namespace Vigile

}  // namespace tesmo
