#include "registry/raccoglitore.hpp"

#include <algorithm>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"
#include "settings/impostazioni.hpp"

namespace tesmo {

namespace {

std::vector<std::string> pezziNul(std::string_view uscita) { return dividi(uscita, '\0'); }

// "b" for "/a/b" and "/a/b/"; "/" for "/".
std::string ultimoComponente(const std::string& percorso) {
  auto fine = percorso.find_last_not_of('/');
  if (fine == std::string::npos) return percorso.empty() ? "" : "/";
  auto inizio = percorso.rfind('/', fine);
  inizio = inizio == std::string::npos ? 0 : inizio + 1;
  return percorso.substr(inizio, fine + 1 - inizio);
}

StatoSessione statoIniziale(const SessioneVista& vista, bool pronto) {
  if (pronto) return StatoSessione::pronto;
  return vista.eta >= 25 ? StatoSessione::fermo : StatoSessione::lavora;
}

const std::string* notaDi(const std::map<std::string, std::string>& pronti, const std::string& ramo) {
  if (auto it = pronti.find(ramo); it != pronti.end()) return &it->second;
  for (const auto& [chiave, nota] : pronti) {
    if (uguali(chiave, ramo)) return &nota;
  }
  return nullptr;
}

}  // namespace

namespace Raccoglitore {

namespace {

std::string troncoFra(const std::vector<std::string>& rami) {
  if (contiene(rami, "main")) return "main";
  if (contiene(rami, "master")) return "master";
  return "main";
}

}  // namespace

std::string tronco(const std::string& progetto, Git::Esecutore& git) {
  if (auto registrato = Impostazioni::salvate(progetto).tronco; !registrato.empty()) return registrato;
  return troncoFra(dividi(git.run({.cartella = progetto,
                                   .argomenti = {"for-each-ref", "--format=%(refname:short)", "refs/heads"},
                                   .limite = 5,
                                   .durata = Git::Durata::giro})
                              .out,
                          '\n'));
}

std::string tronco(const std::vector<Git::Ramo>& rami) {
  std::vector<std::string> brevi;
  for (const auto& ramo : rami) brevi.push_back(ramo.breve);
  return troncoFra(brevi);
}

std::string tronco(const ImpostazioniProgetto& salvate, const std::vector<Git::Ramo>& rami) {
  return salvate.tronco.empty() ? tronco(rami) : salvate.tronco;
}

std::string troncoDaRegistrare(const std::string& progetto) {
  auto remoto = Git::run({.cartella = progetto,
                          .argomenti = {"symbolic-ref", "-q", "--short", "refs/remotes/origin/HEAD"},
                          .limite = 5,
                          .conErrori = false});
  auto nome =
      remoto.ok && iniziaCon(remoto.out, "origin/") ? restoDopo(remoto.out, "origin/") : std::string();
  // Only a branch the project has here: the queue merges onto the local trunk.
  if (!nome.empty() && Git::commitDi(progetto, "refs/heads/" + nome)) return nome;
  return troncoFra(dividi(Git::run({.cartella = progetto,
                                    .argomenti = {"for-each-ref", "--format=%(refname:short)", "refs/heads"}})
                              .out,
                          '\n'));
}

std::vector<std::string> intoccabili(const ImpostazioniProgetto& impostazioni) {
  auto nomi = impostazioni.protetti;
  if (impostazioni.tronco.empty()) nomi.insert(nomi.end(), {"main", "master"});
  ordina(nomi, true);
  return nomi;
}

std::vector<std::string> fileDelRamo(const std::string& progetto, const std::string& tronco,
                                     const std::string& ramo, Git::Esecutore& git) {
  auto esito = git.run({.cartella = progetto,
                        .argomenti = {"diff", "--name-only", "-z", tronco + "..." + ramo},
                        .limite = 8,
                        .conErrori = false,
                        .rifila = false,
                        .durata = Git::Durata::commit});
  if (!esito.ok) return {};
  auto file = pezziNul(esito.out);
  ordina(file);
  return file;
}

std::vector<std::string> percorsiDaStato(std::string_view uscita) {
  std::vector<std::string> percorsi;
  bool salta = false;
  for (auto& pezzo : pezziNul(uscita)) {
    if (salta) {
      salta = false;
      continue;
    }
    if (caratteri(pezzo) < 4) continue;
    auto codice = pezzo.substr(0, 2);
    percorsi.push_back(pezzo.substr(3));
    salta = codice.find_first_of("RC") != std::string::npos;
  }
  ordina(percorsi);
  return percorsi;
}

namespace {

// A .mcp.json that names tesmo's server and nothing else: what `tesmo-pannello agente --progetto` writes.
bool mcpDiTesmo(const std::string& percorso) {
  auto testo = leggiFile(percorso, 1 << 20);
  auto valore = testo ? analizza(*testo) : std::nullopt;
  if (!valore || !valore->is_object() || valore->size() != 1) return false;
  const auto* server = membro(*valore, "mcpServers");
  if (server == nullptr || !server->is_object() || server->empty()) return false;
  for (const auto& [nome, s] : server->items()) {
    if (!serverDiTesmo(s)) return false;
  }
  return true;
}

}  // namespace

bool serverDiTesmo(const Json& server) {
  auto comando = stringa(server, "command");
  const auto* argomenti = membro(server, "args");
  return comando && ultimoComponente(*comando) == "tesmo" && argomenti != nullptr &&
         *argomenti == Json::array({"mcp"});
}

std::vector<std::string> fileSporchi(const std::string& cartella, Git::Esecutore& git) {
  // The agent host's own files for tesmo are not the agent's work: its local settings, and a .mcp.json
  // that only starts tesmo's server.
  auto esito = git.run(
      {.cartella = cartella,
       .argomenti = {"status", "--porcelain", "-z", "--", ":/", ":(top,exclude).claude/settings.local.json"},
       .limite = 8,
       .conErrori = false,
       .rifila = false,
       .durata = Git::Durata::cartella});
  if (!esito.ok) return {};
  auto percorsi = percorsiDaStato(esito.out);
  auto mcp = std::find(percorsi.begin(), percorsi.end(), ".mcp.json");
  if (mcp != percorsi.end()) {
    auto radice = git.run({.cartella = cartella,
                           .argomenti = {"rev-parse", "--show-toplevel"},
                           .limite = 5,
                           .durata = Git::Durata::cartella});
    if (radice.ok && mcpDiTesmo(radice.out + "/.mcp.json")) percorsi.erase(mcp);
  }
  return percorsi;
}

std::map<std::string, std::string> pronti(const std::string& progetto) {
  return pronti(Dove::leggiJSON(Dove::pronti()), progetto);
}

std::map<std::string, std::string> pronti(const Json& tutto, const std::string& progetto) {
  std::map<std::string, std::string> risultato;
  const auto* oggettoProgetto = membro(tutto, progetto);
  if (oggettoProgetto == nullptr || !oggettoProgetto->is_object()) return risultato;
  for (const auto& [ramo, dichiarazione] : oggettoProgetto->items()) {
    if (auto nota = stringa(dichiarazione, "nota")) risultato[ramo] = *nota;
  }
  return risultato;
}

ProgettoRegistro progetto(const std::string& percorso, const std::vector<SessioneVista>& sessioni,
                          const std::map<std::string, std::string>& pronti,
                          const std::optional<std::string>& dato, std::optional<bool> guardia,
                          Git::Esecutore& git) {
  ProgettoRegistro entrata;
  entrata.tronco = dato ? *dato : tronco(percorso, git);
  for (const auto& vista : sessioni) {
    if (!eCartella(vista.cwd)) continue;
    auto ramo = vista.ramo;
    if (ramo.empty()) {
      // A folder git does not answer for gets no branch rather than git's error text.
      auto esito = git.run({.cartella = vista.cwd,
                            .argomenti = {"rev-parse", "--abbrev-ref", "HEAD"},
                            .limite = 5,
                            .durata = Git::Durata::cartella});
      ramo = esito.ok ? esito.out : "";
    }
    const auto* nota = notaDi(pronti, ramo);
    auto radice = git.run({.cartella = vista.cwd,
                           .argomenti = {"rev-parse", "--show-toplevel"},
                           .limite = 5,
                           .durata = Git::Durata::cartella});
    Sessione s;
    s.id = vista.id;
    s.ramo = ramo;
    s.cartella = vista.cwd;
    s.radice = radice.ok ? radice.out : vista.cwd;
    s.stato = statoIniziale(vista, nota != nullptr);
    s.eta = vista.eta;
    if (!uguali(ramo, entrata.tronco)) s.file = fileDelRamo(percorso, entrata.tronco, ramo, git);
    s.sporchi = fileSporchi(vista.cwd, git);
    s.nota = nota ? *nota : "";
    entrata.sessioni.push_back(std::move(s));
  }
  entrata.nome = ultimoComponente(percorso);
  entrata.guardia = guardia ? *guardia : Impostazioni::leggi(percorso).guardia;
  entrata.sovrapposizioni = sovrapposizioni(entrata.sessioni);
  return entrata;
}

void applicaCoda(ProgettoRegistro& entrata, const std::vector<std::string>& ordine,
                 const std::vector<std::string>& uniti, const std::map<std::string, Scontro>& daSistemare) {
  auto daSistemarePer = [&](const std::string& ramo) -> const Scontro* {
    for (const auto& [chiave, scontro] : daSistemare) {
      if (uguali(chiave, ramo)) return &scontro;
    }
    return nullptr;
  };
  for (auto& s : entrata.sessioni) {
    if (contiene(uniti, s.ramo)) {
      s.stato = StatoSessione::unito;
    } else if (const auto* scontro = daSistemarePer(s.ramo)) {
      s.stato = StatoSessione::daSistemare;
      s.scontro = *scontro;
    } else if (contiene(ordine, s.ramo)) {
      s.stato = StatoSessione::inCoda;
    }
  }
  entrata.coda.clear();
  for (const auto& ramo : ordine) {
    if (!contiene(uniti, ramo) && daSistemarePer(ramo) == nullptr) entrata.coda.push_back(ramo);
  }
  entrata.raccolta = uniti;
  entrata.sovrapposizioni = sovrapposizioni(entrata.sessioni);
}

}  // namespace Raccoglitore

std::vector<Sovrapposizione> sovrapposizioni(const std::vector<Sessione>& sessioni) {
  // Keyed by the composed form, so canonically equal paths meet; the first spelling is kept.
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> perFile;
  for (const auto& s : sessioni) {
    if (s.stato == StatoSessione::unito) continue;
    for (const auto& file : fileToccati(s)) {
      auto [it, nuovo] = perFile.try_emplace(nfc(file), file, std::vector<std::string>{});
      if (!contiene(it->second.second, s.ramo)) it->second.second.push_back(s.ramo);
    }
  }
  std::vector<Sovrapposizione> risultato;
  for (auto& [chiave, voce] : perFile) {
    auto& [file, rami] = voce;
    if (rami.size() < 2) continue;
    ordina(rami);
    risultato.push_back({file, std::move(rami)});
  }
  std::sort(risultato.begin(), risultato.end(),
            [](const auto& a, const auto& b) { return minore(a.file, b.file); });
  return risultato;
}

}  // namespace tesmo
