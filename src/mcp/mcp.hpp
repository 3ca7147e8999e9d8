// `tesmo mcp`: JSON-RPC 2.0 over stdio, one message per line, six tools.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/esito.hpp"
#include "registry/registro.hpp"

namespace tesmo {

using OperazionePronto = std::function<Uscita(const std::string& nota, bool annulla)>;
// Texts of tesmo_stato and tesmo_file already given for one snapshot: while it is fresh they depend on
// nothing else, so a server that keeps the snapshot answers the same question again without recomputing.
// Whoever replaces the snapshot empties them.
struct Ricordi {
  std::optional<std::string> stato{};
  std::map<std::string, std::string> file{};
};

using OperazionePrenota = std::function<Uscita(const std::optional<std::vector<std::string>>& file)>;

namespace MCP {

inline constexpr std::string_view versione = TESMO_VERSIONE;
// The longest input line read as a message; a longer one is answered as unreadable without being held.
inline constexpr std::size_t rigaMassima = std::size_t{16} << 20;
inline constexpr std::string_view assente =
    "Tesmo non sta guardando questo progetto: è chiuso, oppure qui la guardia è spenta.";

// The tool catalogue, in its fixed order.
const nlohmann::json& strumenti();

// Who works on the project, on what; clashes, queue, collection and semaphore.
std::string stato(const std::string& cwd, const std::optional<Registro>& registro, double ora);

// Whether other branches touch the file.
std::string file(const std::string& percorso, const std::string& cwd, const std::optional<Registro>& registro,
                 double ora);

// The reply line for one input line, or nothing for a notification.
std::optional<std::string> rispondi(std::string_view riga, const std::string& cwd,
                                    const std::optional<Registro>& registro, double ora,
                                    const OperazionePronto& pronto, const OperazionePrenota& prenota,
                                    Ricordi* ricordi = nullptr);

// Reads requests from standard input until it ends, one flushed reply per line.
void mcp();

}  // namespace MCP

}  // namespace tesmo
