// The agent host's own files, edited the way a careful person would: only tesmo's entries change.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tesmo::Pannello {

using JsonOrdinato = nlohmann::ordered_json;

// The text with the top-level member `chiave` of the JSON object `testo` set to `valore`: every other byte
// as it was (numbers, order, spacing), the member added at the end when missing. Nothing when `testo` is
// not one JSON object.
std::optional<std::string> conMembro(std::string_view testo, const std::string& chiave,
                                     const JsonOrdinato& valore);

// Whether the hook command line `comando` is exactly a program named tesmo and `argomento`, as a shell splits
// it: an entry an earlier install of any path left, to be replaced instead of doubled.
bool eNostro(const std::string& comando, std::string_view argomento);

// The hooks without any entry of tesmo's; groups left without hooks go, the rest keeps its shape.
JsonOrdinato senzaGanci(JsonOrdinato ganci);

// The MCP servers without any that runs a tesmo with "mcp".
JsonOrdinato senzaServer(JsonOrdinato server);

// The first member of the hooks, or of the servers, whose shape is not what the host reads ("hooks"."Stop"
// not a list), named: such a file is left alone rather than rewritten.
std::optional<std::string> formaStrana(const JsonOrdinato& impostazioni, std::string_view membro);

}  // namespace tesmo::Pannello
