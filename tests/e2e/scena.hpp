// End-to-end fixture: the built tesmo run against a temporary HOME, data directory and git repositories.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "aiuto.hpp"
#include "base/json.hpp"

namespace tesmo::prova {

inline std::string binario() { return TESMO_BIN; }

class Scena : public ::testing::Test {
 protected:
  std::string casa() const { return radice.percorso(); }
  std::string dati() const { return radice / "dati"; }

  std::map<std::string, std::string> env(const std::map<std::string, std::string>& extra = {}) const {
    auto e = ambiente(casa());
    e["TESMO_HOME"] = dati();
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }

  Uscita tesmo(const std::vector<std::string>& argomenti, const std::string& cwd,
               const std::string& ingresso = "", const std::map<std::string, std::string>& extra = {}) const {
    std::vector<std::string> argv{binario()};
    argv.insert(argv.end(), argomenti.begin(), argomenti.end());
    return lancia(argv, ingresso, cwd, env(extra));
  }

  Uscita sh(const std::string& script, const std::string& cwd, double limite = 60) const {
    auto e = env({{"T", binario()}});
    return lancia({"/bin/sh", "-c", script}, "", cwd, e, limite);
  }

  // A repository with the guard on in config.json.
  std::string progettoSorvegliato(const std::string& nome = "progetto") const {
    auto r = radice / nome;
    nuovoRepo(r, casa());
    scrivi(dati() + "/config.json", Json{{"progetti", {{r, {{"guardia", true}}}}}}.dump());
    return r;
  }

  // A linked worktree of `progetto` on a new branch `ramo`, at radice/`nome`.
  std::string worktree(const std::string& progetto, const std::string& ramo, const std::string& nome) const {
    git(progetto, {"worktree", "add", "-q", "-b", ramo, radice / nome}, casa());
    return radice / nome;
  }

  void registro(const Json& r) const { scrivi(dati() + "/registro.json", r.dump()); }

  Cartella radice;
};

// The quoted path by which messages name the built tool.
std::string eseguibileCitato();

// A registry entry with every required key, for a project at `chiave`.
Json progettoJson(const std::string& nome, bool guardia = true);
Json sessioneJson(const std::string& id, const std::string& ramo, const std::string& radice,
                  const std::string& stato = "lavora", const std::vector<std::string>& file = {},
                  const std::vector<std::string>& sporchi = {}, std::int64_t eta = 0);

}  // namespace tesmo::prova
