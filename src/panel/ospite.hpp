// The agent host's own files, edited the way a careful person would: only tesmo's entries change.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/documento.hpp"

namespace tesmo::Pannello {

// Whether a shell word is an assignment `NOME=valore` that a simple command may start with.
bool assegnamento(std::string_view parola);

// A hook command line that runs a program named tesmo with `argomento` and nothing else, as a shell splits
// it, behind `NOME=valore` assignments and with redirections anywhere: where the program's word lies in the
// line and the path it names. An entry of tesmo's, whatever path an earlier install gave it.
struct Programma {
  std::size_t inizio = 0, fine = 0;
  std::string percorso{};
};
std::optional<Programma> programmaNostro(std::string_view comando, std::string_view argomento);
bool eNostro(std::string_view comando, std::string_view argomento);

// A change of a host file: the new text, or why the file is left alone.
struct Cambio {
  std::string testo{};
  std::string rifiuto{};
};

// The host's settings (`testo`, a JSON object whose "hooks" has the host's shape) with tesmo's three hooks
// running `tesmo hook`: an entry of tesmo's already in place is kept (its prefixes and redirections too,
// its program moved to `tesmo`), any other of tesmo's taken out, the missing ones added last. With `togli`
// every entry of tesmo's goes. Groups, events and a "hooks" that only tesmo's entries filled go with them;
// every other byte stays.
std::string conGanci(const std::string& testo, const std::string& tesmo, bool togli);

// The MCP servers object at the keys `dove` of `testo` (made as needed) with the server "tesmo" running
// `tesmo mcp`, and no other server running a tesmo's "mcp"; with `togli`, without any such server, and
// without the objects that only they filled. A server named "tesmo" that runs something else is the user's:
// refused with the reason.
Cambio conServer(const std::string& testo, const std::vector<std::string>& dove, const std::string& tesmo,
                 bool togli);

// The first member of the hooks, or of the objects on the way to the servers, whose shape is not what the
// host reads ("hooks"."Stop" not a list), named: such a file is left alone rather than rewritten.
std::optional<std::string> formaStrana(const JsonOrdinato& impostazioni,
                                       const std::vector<std::string>& dove);

}  // namespace tesmo::Pannello
