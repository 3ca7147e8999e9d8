#include "panel/ospite.hpp"

#include <cctype>
#include <utility>
#include <vector>

namespace tesmo::Pannello {

namespace {

struct Lettore {
  std::string_view t;
  std::size_t i = 0;

  void spazi() {
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  }
  bool stringa() {
    if (i >= t.size() || t[i] != '"') return false;
    for (++i; i < t.size(); ++i) {
      if (t[i] == '\\') {
        ++i;
      } else if (t[i] == '"') {
        ++i;
        return true;
      }
    }
    return false;
  }
  // One value of any kind, its end left in `i`.
  bool valore() {
    if (i >= t.size()) return false;
    if (t[i] == '"') return stringa();
    if (t[i] != '{' && t[i] != '[') {
      while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' &&
             !std::isspace(static_cast<unsigned char>(t[i])))
        ++i;
      return true;
    }
    int livello = 0;
    while (i < t.size()) {
      char c = t[i];
      if (c == '"') {
        if (!stringa()) return false;
        continue;
      }
      ++i;
      if (c == '{' || c == '[') ++livello;
      if ((c == '}' || c == ']') && --livello == 0) return true;
    }
    return false;
  }
};

struct Tratto {
  std::size_t inizio = 0, fine = 0;
};

// Where the value of the last top-level member `chiave` lies, and where the object's closing brace is.
bool trova(std::string_view testo, const std::string& chiave, std::optional<Tratto>& membro,
           std::size_t& chiusa) {
  Lettore l{testo};
  l.spazi();
  if (l.i >= testo.size() || testo[l.i] != '{') return false;
  ++l.i;
  for (;;) {
    l.spazi();
    if (l.i < testo.size() && testo[l.i] == '}') {
      chiusa = l.i;
      return true;
    }
    auto inizioChiave = l.i;
    if (!l.stringa()) return false;
    auto nome = JsonOrdinato::parse(testo.substr(inizioChiave, l.i - inizioChiave), nullptr, false);
    l.spazi();
    if (l.i >= testo.size() || testo[l.i] != ':') return false;
    ++l.i;
    l.spazi();
    Tratto tratto{l.i, 0};
    if (!l.valore()) return false;
    tratto.fine = l.i;
    if (nome.is_string() && nome.get<std::string>() == chiave) membro = tratto;
    l.spazi();
    if (l.i < testo.size() && testo[l.i] == ',') ++l.i;
  }
}

// The value dumped as a member one level deep.
std::string rientrato(const JsonOrdinato& valore) {
  std::string testo;
  for (char c : valore.dump(2)) testo += c == '\n' ? std::string("\n  ") : std::string(1, c);
  return testo;
}

// The words of a simple command line as a shell splits them (quotes and backslashes), or nothing for a line
// with anything a shell would read otherwise (expansions, redirections, operators, double quotes).
std::optional<std::vector<std::string>> parole(std::string_view riga) {
  std::vector<std::string> tutte;
  std::string parola;
  bool inParola = false;
  for (std::size_t i = 0; i < riga.size(); ++i) {
    char c = riga[i];
    if (c == ' ' || c == '\t') {
      if (inParola) tutte.push_back(std::exchange(parola, {}));
      inParola = false;
      continue;
    }
    inParola = true;
    if (c == '\'') {
      auto fine = riga.find('\'', i + 1);
      if (fine == std::string_view::npos) return std::nullopt;
      parola += riga.substr(i + 1, fine - i - 1);
      i = fine;
    } else if (c == '\\' && i + 1 < riga.size()) {
      parola += riga[++i];
    } else if (std::string_view("\"$`<>|;&()*?[]{}~#\n\\").find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      parola += c;
    }
  }
  if (inParola) tutte.push_back(parola);
  return tutte;
}

std::string nomeDi(const std::string& percorso) {
  auto barra = percorso.rfind('/');
  return barra == std::string::npos ? percorso : percorso.substr(barra + 1);
}

}  // namespace

std::optional<std::string> conMembro(std::string_view testo, const std::string& chiave,
                                     const JsonOrdinato& valore) {
  std::optional<Tratto> membro;
  std::size_t chiusa = 0;
  if (!trova(testo, chiave, membro, chiusa)) return std::nullopt;
  std::string nuovo(testo);
  if (membro) return nuovo.replace(membro->inizio, membro->fine - membro->inizio, rientrato(valore));
  auto ultimo = nuovo.find_last_not_of(" \t\r\n", chiusa - 1);
  bool vuoto = nuovo[ultimo] == '{';
  auto aggiunta =
      std::string(vuoto ? "" : ",") + "\n  " + JsonOrdinato(chiave).dump() + ": " + rientrato(valore);
  if (vuoto) aggiunta += "\n";
  return nuovo.insert(ultimo + 1, aggiunta);
}

bool eNostro(const std::string& comando, std::string_view argomento) {
  auto p = parole(comando);
  return p && p->size() == 2 && nomeDi(p->front()) == "tesmo" && p->back() == argomento;
}

JsonOrdinato senzaGanci(JsonOrdinato ganci) {
  if (!ganci.is_object()) return ganci;
  for (auto evento = ganci.begin(); evento != ganci.end();) {
    if (!evento->is_array()) {
      ++evento;
      continue;
    }
    auto& gruppi = *evento;
    bool tolti = false;
    for (auto g = gruppi.begin(); g != gruppi.end();) {
      if (!g->is_object() || !g->contains("hooks") || !(*g)["hooks"].is_array()) {
        ++g;
        continue;
      }
      auto& elenco = (*g)["hooks"];
      auto prima = elenco.size();
      for (auto h = elenco.begin(); h != elenco.end();) {
        bool nostro = h->is_object() && h->contains("command") && (*h)["command"].is_string() &&
                      eNostro((*h)["command"].get<std::string>(), "hook");
        h = nostro ? elenco.erase(h) : h + 1;
      }
      bool vuotato = elenco.empty() && prima > 0;
      tolti = tolti || elenco.size() != prima;
      g = vuotato ? gruppi.erase(g) : g + 1;
    }
    evento = tolti && gruppi.empty() ? ganci.erase(evento) : std::next(evento);
  }
  return ganci;
}

JsonOrdinato senzaServer(JsonOrdinato server) {
  if (!server.is_object()) return server;
  for (auto s = server.begin(); s != server.end();) {
    bool nostro = s->is_object() && s->contains("command") && (*s)["command"].is_string() &&
                  s->value("args", JsonOrdinato::array()) == JsonOrdinato::array({"mcp"}) &&
                  nomeDi((*s)["command"].get<std::string>()) == "tesmo";  // run without a shell: a plain path
    s = nostro ? server.erase(s) : std::next(s);
  }
  return server;
}

std::optional<std::string> formaStrana(const JsonOrdinato& impostazioni, std::string_view membro) {
  auto nome = std::string(membro);
  if (!impostazioni.contains(nome)) return std::nullopt;
  const auto& valore = impostazioni[nome];
  if (!valore.is_object()) return "\"" + nome + "\" non è un oggetto";
  if (membro != "hooks") return std::nullopt;
  for (const auto& [evento, gruppi] : valore.items()) {
    if (!gruppi.is_array()) return "\"hooks\".\"" + evento + "\" non è un elenco";
  }
  return std::nullopt;
}

}  // namespace tesmo::Pannello
