/*
 * Supplies the expected path text and the registry JSON that end-to-end tests share, with defaults
 * a test can override.
 */
#include "scena.hpp"

#include <climits>
#include <cstdlib>

namespace tesmo::prova {

// realpath makes the path absolute and resolves symlinks, so the built binary must exist.
std::string eseguibileCitato() {
  char buffer[PATH_MAX];
  return "\"" + std::string(::realpath(binario().c_str(), buffer)) + "\"";
}

// Lists start empty and amounts at zero, so a test fills in only the keys it is about.
Json progettoJson(const std::string& nome, bool guardia) {
  return {{"nome", nome},
          {"tronco", "main"},
          {"guardia", guardia},
          {"sessioni", Json::array()},
          {"sovrapposizioni", Json::array()},
          {"coda", Json::array()},
          {"raccolta", Json::array()},
          {"previsti", Json::array()},
          {"cicatrici", Json::array()},
          {"riservati", Json::array()},
          {"prenotazioni", Json::array()},
          {"budget", 0},
          {"spesaOggi", 0},
          {"cartelle", Json::array()}};
}

// The one path serves as both cartella and radice, placing the session at its worktree's root.
Json sessioneJson(const std::string& id, const std::string& ramo, const std::string& radice,
                  const std::string& stato, const std::vector<std::string>& file,
                  const std::vector<std::string>& sporchi, std::int64_t eta) {
  return {{"id", id},   {"ramo", ramo}, {"cartella", radice}, {"radice", radice}, {"stato", stato},
          {"eta", eta}, {"file", file}, {"sporchi", sporchi}, {"nota", ""},       {"remoto", ""}};
}

}  // namespace tesmo::prova
