// One MCP request line, answered against a fixed registry; the reply must be one line of JSON.
#include "mcp/mcp.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "base/texto.hpp"
#include "fuzz/registro_fisso.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  std::string_view riga(reinterpret_cast<const char*>(dati), n);
  tesmo::OperazionePronto pronto = [](const std::string& nota, bool) { return tesmo::Uscita{1, nota}; };
  tesmo::OperazionePrenota prenota = [](const std::optional<std::vector<std::string>>& file) {
    return tesmo::Uscita{0, file ? tesmo::unisci(*file, ", ") : ""};
  };
  for (const char* cwd : {"/w/p", "/w/p/sotto", "/fuori"}) {
    auto risposta =
        tesmo::MCP::rispondi(riga, cwd, tesmo::fuzz::registroFisso(), tesmo::fuzz::kOra, pronto, prenota);
    if (!risposta) continue;
    if (risposta->find('\n') != std::string::npos) std::abort();
    if (!tesmo::analizza(*risposta)) std::abort();
  }
  return 0;
}
