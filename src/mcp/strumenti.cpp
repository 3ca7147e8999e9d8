/*
 * Builds the catalogue of tools offered to MCP clients: names, Italian descriptions that also say
 * when to call them, and a JSON schema for the input. A small helper shapes each entry, and the
 * finished list is shared by reference.
 */
#include "base/json.hpp"
#include "mcp/mcp.hpp"

namespace tesmo::MCP {

namespace {

// Describes a tool with at most one argument. When a name is given, that argument is also marked
// as required; `schema` is ignored without one.
Json strumento(const char* nome, const char* descrizione, const char* argomento = nullptr,
               Json schema = nullptr) {
  // The explicit empty object makes a tool without arguments publish {} rather than null.
  Json ingresso = {{"type", "object"}, {"properties", Json::object()}};
  if (argomento != nullptr) {
    ingresso["properties"][argomento] = std::move(schema);
    ingresso["required"] = Json::array({argomento});
  }
  return {{"name", nome}, {"description", descrizione}, {"inputSchema", std::move(ingresso)}};
}

}  // namespace

const Json& strumenti() {
  // Built on the first call and kept for the life of the program, so the reference stays valid.
  // Clients see this order, and the tests read entries by index.
  static const Json catalogo = Json::array({
      strumento("tesmo_stato",
                "Chi sta lavorando su questo progetto, su quale ramo e su quali file; quali rami oggi non si "
                "unirebbero; chi è in coda. Da chiamare prima di iniziare un lavoro."),
      strumento(
          "tesmo_file",
          "Dice se un file è già toccato da un altro ramo o agente. Da chiamare prima di modificare un file "
          "condiviso.",
          "percorso",
          {{"type", "string"}, {"description", "Percorso del file, relativo al progetto o assoluto"}}),
      strumento(
          "tesmo_pronto",
          "Dichiara finito il ramo corrente: Tesmo lo mette in coda e lo unisce quando tocca a lui. Solo con "
          "tutto salvato in commit.",
          "nota", {{"type", "string"}, {"description", "Cosa hai fatto, in una riga"}}),
      strumento(
          "tesmo_prenota",
          "Prenota i file su cui stai per lavorare: gli altri agenti non potranno scriverli. Una voce che "
          "finisce con / vale per tutta la cartella. Da chiamare all'inizio di un lavoro.",
          "file",
          {{"type", "array"},
           {"items", {{"type", "string"}}},
           {"description", "Percorsi relativi al progetto"}}),
      strumento("tesmo_libera", "Libera i file prenotati dal ramo corrente."),
      strumento("tesmo_annulla", "Toglie il ramo corrente dalla coda di unione."),
  });
  return catalogo;
}

}  // namespace tesmo::MCP
