#include "panel/ospite.hpp"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "panel/pannello.hpp"
#include "registry/raccoglitore.hpp"

namespace tesmo::Pannello {

namespace {

struct Parola {
  std::string testo{};
  std::size_t inizio = 0, fine = 0;
  bool redirezione = false;
};

bool cifra(char c) { return c >= '0' && c <= '9'; }

// Where a redirection operator (`>`, `>>`, `<`, `>&`, `<&`, `&>`, `&>>`, after an optional descriptor number)
// starting at `i` ends; `i` itself when there is none.
std::size_t fineRedirezione(std::string_view riga, std::size_t i) {
  auto j = i;
  while (j < riga.size() && cifra(riga[j])) ++j;
  if (j < riga.size() && riga[j] == '&' && j == i && j + 1 < riga.size() && riga[j + 1] == '>') {
    j += 2;
    if (j < riga.size() && riga[j] == '>') ++j;
    return j;
  }
  if (j >= riga.size() || (riga[j] != '>' && riga[j] != '<')) return i;
  ++j;
  if (j < riga.size() && (riga[j] == '>' || riga[j] == '&') && riga[j - 1] == '>')
    ++j;
  else if (j < riga.size() && riga[j] == '&' && riga[j - 1] == '<')
    ++j;
  return j;
}

// The words of a simple command line as a shell splits them (single quotes and backslashes), redirections
// marked, or nothing for a line with anything a shell would read otherwise (expansions, operators, double
// quotes).
std::optional<std::vector<Parola>> parole(std::string_view riga) {
  std::vector<Parola> tutte;
  std::optional<Parola> parola;
  bool attendeBersaglio = false;
  auto chiudi = [&](std::size_t fine) {
    if (!parola) return;
    parola->fine = fine;
    attendeBersaglio = parola->redirezione && parola->testo.empty();
    if (!parola->redirezione && !tutte.empty() && tutte.back().redirezione && tutte.back().testo.empty()) {
      tutte.back().testo = parola->testo;  // the target of `> file`
      tutte.back().fine = fine;
    } else {
      tutte.push_back(*parola);
    }
    parola.reset();
  };
  for (std::size_t i = 0; i < riga.size(); ++i) {
    char c = riga[i];
    if (c == ' ' || c == '\t') {
      chiudi(i);
      continue;
    }
    if (!parola) {
      parola = Parola{.inizio = i};
      if (auto fine = fineRedirezione(riga, i); fine != i && !attendeBersaglio) {
        parola->redirezione = true;
        i = fine - 1;
        continue;
      }
      attendeBersaglio = false;
    }
    if (c == '\'') {
      auto fine = riga.find('\'', i + 1);
      if (fine == std::string_view::npos) return std::nullopt;
      parola->testo += riga.substr(i + 1, fine - i - 1);
      i = fine;
    } else if (c == '\\' && i + 1 < riga.size() && riga[i + 1] != '\n') {
      parola->testo += riga[++i];
    } else if (std::string_view("\"$`<>|;&()*?[]{}~#\n\\").find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      parola->testo += c;
    }
  }
  chiudi(riga.size());
  for (const auto& p : tutte) {
    if (p.redirezione && p.testo.empty()) return std::nullopt;  // `>` with nothing after it
  }
  return tutte;
}

std::string nomeDi(const std::string& percorso) {
  auto barra = percorso.rfind('/');
  return barra == std::string::npos ? percorso : percorso.substr(barra + 1);
}

bool serverNostro(const JsonOrdinato& s) { return Raccoglitore::serverDiTesmo(nlohmann::json(s)); }

std::string matcherDi(const JsonOrdinato& gruppo) {
  return gruppo.contains("matcher") && gruppo["matcher"].is_string() ? gruppo["matcher"].get<std::string>()
                                                                     : "";
}

using Percorso = Documento::Percorso;

}  // namespace

bool assegnamento(std::string_view parola) {
  auto uguale = parola.find('=');
  if (uguale == std::string_view::npos || uguale == 0) return false;
  for (std::size_t i = 0; i < uguale; ++i) {
    char c = parola[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && cifra(c)))) return false;
  }
  return true;
}

std::optional<Programma> programmaNostro(std::string_view comando, std::string_view argomento) {
  auto p = parole(comando);
  if (!p) return std::nullopt;
  std::vector<const Parola*> comandi;
  for (const auto& parola : *p) {
    if (!parola.redirezione) comandi.push_back(&parola);
  }
  std::size_t i = 0;
  while (i < comandi.size() && assegnamento(comandi[i]->testo)) ++i;
  if (comandi.size() != i + 2 || nomeDi(comandi[i]->testo) != "tesmo" || comandi[i + 1]->testo != argomento)
    return std::nullopt;
  return Programma{comandi[i]->inizio, comandi[i]->fine, comandi[i]->testo};
}

bool eNostro(std::string_view comando, std::string_view argomento) {
  return programmaNostro(comando, argomento).has_value();
}

std::string conGanci(const std::string& testo, const std::string& tesmo, bool togli) {
  auto d = Documento::da(testo);
  if (!d) return testo;
  const std::vector<std::pair<std::string, std::string>> voluti = {
      {"PreToolUse", kStrumenti}, {"SessionStart", ""}, {"Stop", ""}};
  auto voluto = [&](const std::string& evento) -> const std::string* {
    for (const auto& [e, m] : voluti) {
      if (e == evento) return &m;
    }
    return nullptr;
  };
  std::set<std::string> tenuti;
  std::vector<std::tuple<std::string, std::size_t, std::size_t>> via;
  std::vector<std::pair<Percorso, std::string>> riscritti;
  auto ganci = d->valore({"hooks"});
  if (ganci && ganci->is_object()) {
    for (const auto& [evento, gruppi] : ganci->items()) {
      if (!gruppi.is_array()) continue;
      for (std::size_t g = 0; g < gruppi.size(); ++g) {
        const auto& gruppo = gruppi[g];
        if (!gruppo.is_object() || !gruppo.contains("hooks") || !gruppo["hooks"].is_array()) continue;
        for (std::size_t h = 0; h < gruppo["hooks"].size(); ++h) {
          const auto& gancio = gruppo["hooks"][h];
          if (!gancio.is_object() || !gancio.contains("command") || !gancio["command"].is_string()) continue;
          auto comando = gancio["command"].get<std::string>();
          auto programma = programmaNostro(comando, "hook");
          if (!programma) continue;
          const auto* matcher = voluto(evento);
          if (!togli && matcher && !tenuti.count(evento) && matcherDi(gruppo) == *matcher) {
            tenuti.insert(evento);
            if (programma->percorso != tesmo) {
              comando.replace(programma->inizio, programma->fine - programma->inizio, perShell(tesmo));
              riscritti.push_back({{"hooks", evento, g, "hooks", h, "command"}, comando});
            }
          } else {
            via.emplace_back(evento, g, h);
          }
        }
      }
    }
  }
  for (const auto& [dove, comando] : riscritti) d->sostituisci(dove, comando);
  // Last first, so the places still to go keep their indexes.
  std::sort(via.begin(), via.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a)) >
           std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b));
  });
  for (const auto& [evento, g, h] : via) {
    d->togli({"hooks", evento, g, "hooks", h});
    if (auto resto = d->figli({"hooks", evento, g, "hooks"}); resto && resto->empty())
      d->togli({"hooks", evento, g});
    if (auto resto = d->figli({"hooks", evento}); resto && resto->empty() && (togli || !voluto(evento)))
      d->togli({"hooks", evento});
  }
  if (auto resto = d->figli({"hooks"}); togli && !via.empty() && resto && resto->empty()) d->togli({"hooks"});
  if (togli) return d->testo();
  auto comando = perShell(tesmo) + " hook";
  for (const auto& [evento, matcher] : voluti) {
    if (tenuti.count(evento)) continue;
    auto gruppo = JsonOrdinato::object();
    if (!matcher.empty()) gruppo["matcher"] = matcher;
    gruppo["hooks"] = JsonOrdinato::array({JsonOrdinato{{"type", "command"}, {"command", comando}}});
    if (!d->valore({"hooks"})) {
      auto tutti = JsonOrdinato::object();
      tutti[evento] = JsonOrdinato::array({gruppo});
      d->aggiungi({}, "hooks", tutti);
    } else if (!d->valore({"hooks", evento})) {
      d->aggiungi({"hooks"}, evento, JsonOrdinato::array({gruppo}));
    } else {
      d->aggiungi({"hooks", evento}, std::nullopt, gruppo);
    }
  }
  return d->testo();
}

Cambio conServer(const std::string& testo, const std::vector<std::string>& dove, const std::string& tesmo,
                 bool togli) {
  auto d = Documento::da(testo);
  if (!d) return {testo, ""};
  Percorso base;
  for (const auto& chiave : dove) base.emplace_back(chiave);
  const JsonOrdinato voluto = {{"type", "stdio"}, {"command", tesmo}, {"args", JsonOrdinato::array({"mcp"})}};
  auto server = d->valore(base);
  if (!togli && server && server->is_object() && server->contains("tesmo") &&
      !serverNostro((*server)["tesmo"])) {
    const auto& altro = (*server)["tesmo"];
    auto cosa = altro.is_object() && altro.contains("command") ? altro["command"].dump() : altro.dump();
    return {testo, "c'è già un server MCP \"tesmo\" che non esegue \"tesmo mcp\" (" + cosa +
                       "): non lo sostituisco. Rinominalo o toglilo, e riprova."};
  }
  bool tolto = false;
  if (server && server->is_object()) {
    std::vector<std::string> chiavi;
    for (const auto& [nome, s] : server->items()) chiavi.push_back(nome);
    for (auto i = chiavi.size(); i-- > 0;) {
      const auto& s = (*server)[chiavi[i]];
      if (!serverNostro(s) || (!togli && chiavi[i] == "tesmo")) continue;
      auto qui = base;
      qui.push_back(chiavi[i]);
      d->togli(qui);
      tolto = true;
    }
    if (!togli && server->contains("tesmo") && (*server)["tesmo"] != voluto) {
      auto qui = base;
      qui.push_back(std::string("tesmo"));
      d->sostituisci(qui, voluto);
    }
  }
  if (togli) {
    // The objects on the way that only tesmo's server filled go with it; the file's top stays.
    for (auto su = base; tolto && !su.empty(); su.pop_back()) {
      auto resto = d->figli(su);
      if (!resto || !resto->empty()) break;
      d->togli(su);
    }
    return {d->testo(), ""};
  }
  if (server) {
    if (!server->contains("tesmo")) d->aggiungi(base, "tesmo", voluto);
    return {d->testo(), ""};
  }
  std::size_t c = 0;
  auto finoA = [&](std::size_t n) {
    Percorso p;
    for (std::size_t k = 0; k < n; ++k) p.emplace_back(dove[k]);
    return p;
  };
  while (c < dove.size() && d->valore(finoA(c + 1))) ++c;
  JsonOrdinato valore = JsonOrdinato{{"tesmo", voluto}};
  for (auto k = dove.size(); k-- > c + 1;) valore = JsonOrdinato{{dove[k], valore}};
  if (c == dove.size()) return {d->testo(), ""};
  d->aggiungi(finoA(c), dove[c], valore);
  return {d->testo(), ""};
}

std::optional<std::string> formaStrana(const JsonOrdinato& impostazioni,
                                       const std::vector<std::string>& dove) {
  const JsonOrdinato* valore = &impostazioni;
  std::string nome;
  for (const auto& chiave : dove) {
    if (!valore->contains(chiave)) return std::nullopt;
    valore = &(*valore)[chiave];
    nome += (nome.empty() ? "\"" : ".\"") + chiave + "\"";
    if (!valore->is_object()) return nome + " non è un oggetto";
  }
  if (dove != std::vector<std::string>{"hooks"}) return std::nullopt;
  for (const auto& [evento, gruppi] : valore->items()) {
    if (!gruppi.is_array()) return "\"hooks\".\"" + evento + "\" non è un elenco";
  }
  return std::nullopt;
}

}  // namespace tesmo::Pannello
