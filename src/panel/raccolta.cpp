#include "panel/raccolta.hpp"

#include <vector>

#include "base/git.hpp"
#include "base/texto.hpp"

namespace tesmo::Pannello {

namespace {

EsitoGit chiedi(const std::string& progetto, std::vector<std::string> argomenti) {
  // Replacement objects would let someone show git a history other than the one the trunk would take.
  return Git::run({.cartella = progetto,
                   .argomenti = std::move(argomenti),
                   .limite = 60,
                   .conErrori = false,
                   .ambiente = {{"GIT_NO_REPLACE_OBJECTS", "1"}}});
}

}  // namespace

std::optional<std::string> estraneo(const std::string& progetto, const std::string& tronco,
                                    const std::string& raccolta, const std::set<std::string>& verificati) {
  // The collection's own line: each step one merge commit of the queue, its second parent a verified commit.
  auto linea = chiedi(progetto, {"rev-list", "--first-parent", "--parents", raccolta, "^" + tronco, "--"});
  if (!linea.ok) return std::string();
  std::set<std::string> unioni;
  for (const auto& riga : dividi(linea.out, '\n')) {
    if (riga.empty()) continue;
    auto parti = dividi(riga, ' ');
    if (parti.size() != 3 || verificati.count(parti[2]) == 0) return parti[0];
    unioni.insert(parti[0]);
  }
  // Everything else comes in with a verified commit.
  std::vector<std::string> argomenti{"rev-list", raccolta, "^" + tronco};
  for (const auto& v : verificati) argomenti.push_back("^" + v);
  argomenti.push_back("--");
  auto resto = chiedi(progetto, argomenti);
  if (!resto.ok) return std::string();
  for (const auto& c : dividi(resto.out, '\n')) {
    if (!c.empty() && unioni.count(c) == 0) return c;
  }
  return std::nullopt;
}

std::string percheEstraneo(const std::string& commit) {
  if (commit.empty())
    return "git non sa dire che cosa c'è nella raccolta: riprova dopo il prossimo giro di tesmo-osserva.";
  return "il commit " + commit.substr(0, 12) +
         " della raccolta non viene da un ramo dichiarato e verificato dalla coda: tesmo/raccolta è stata "
         "toccata da fuori, aspetta che tesmo-osserva la rifaccia.";
}

}  // namespace tesmo::Pannello
