// What a person reads and pastes: the state of the projects, the host's configuration.
#include <algorithm>
#include <cmath>

#include "base/sistema.hpp"
#include "base/texto.hpp"
#include "panel/ospite.hpp"
#include "panel/pannello.hpp"
#include "registry/freschezza.hpp"
#include "registry/luogo.hpp"
#include "registry/parole.hpp"
#include "registry/verifica.hpp"

namespace tesmo::Pannello {

namespace {

std::string unite(const std::vector<std::string>& voci, const std::string& tra = ", ") {
  std::string testo;
  for (const auto& voce : voci) testo += (testo.empty() ? "" : tra) + voce;
  return testo;
}

std::string oVuota(const std::vector<std::string>& voci, const char* vuota) {
  return voci.empty() ? vuota : unite(voci);
}

std::string freschezza(const std::optional<double>& aggiornato, double ora) {
  const auto kAvvia =
      " Le protezioni sono spente finché tesmo-osserva non lo aggiorna (" + Sistema::servizio().avvia + ").";
  if (!aggiornato) return std::string("Registro: assente.") + kAvvia;
  // The warden's rule, the strictest: what it refuses to act on is off.
  if (!Freschezza::fresco(*aggiornato, ora, Freschezza::Futuro::entroAnticipo)) {
    if (ora < *aggiornato) return "Registro: datato nel futuro (" + fa(*aggiornato - ora) + "): l'orologio?";
    return "Registro: fermo da " + fa(ora - *aggiornato) + "." + kAvvia;
  }
  return "Registro: aggiornato " + fa(ora - *aggiornato) + " fa.";
}

std::string impostazioni(const Quadro& q) {
  const auto& i = q.impostazioni;
  std::string testo = "  Guardia: " + std::string(i.guardia ? "accesa" : "spenta");
  testo += " · guardia via git: " + std::string(i.guardiaGit ? "accesa" : "spenta");
  if (i.guardiaGit != q.guardiaInstallata)
    testo += q.guardiaInstallata ? " (script presenti)" : " (script assenti)";
  if (!i.guardia) testo += "\n  Si accende con: tesmo-pannello accendi " + perShell(q.progetto);
  if (i.squadra) testo += "\n  Squadra: accesa, " + q.squadra;
  testo += "\n  Verifica: " + (i.verifica.empty() ? std::string("nessuna") : i.verifica);
  if (!i.riservati.empty()) testo += "\n  Comandi riservati: " + unite(i.riservati);
  if (!q.regoleDiverse.empty()) {
    testo += "\n  tesmo.toml nella cartella principale non è quello del tronco " + q.regoleDiverse +
             ": la coda segue quello del tronco.";
  }
  if (!q.ostacolo.empty()) {
    testo += "\n  Coda ferma: il ramo " + q.ostacolo +
             " occupa il nome di tesmo/raccolta. Rinominalo (git branch -m) e la coda riparte.";
  }
  return testo + "\n";
}

// A session's state as a person says it: its place in the queue, its verification, or why it is to fix.
std::string comeSta(const ProgettoRegistro& p, const Sessione& s, double ora) {
  if (s.stato == StatoSessione::daSistemare) return "da sistemare: " + motivoDaSistemare(s);
  if (s.stato != StatoSessione::inCoda && s.stato != StatoSessione::pronto)
    return std::string(etichetta(s.stato));
  if (contiene(p.inVerifica, s.ramo)) {
    auto da = verificaInCorsoDa(p, ora);
    return da ? "in verifica da " + fa(*da) : "in verifica (aspetta il semaforo)";
  }
  auto posto = std::find(p.coda.begin(), p.coda.end(), s.ramo);
  if (posto == p.coda.end()) return std::string(etichetta(s.stato));
  return "in coda, " + std::to_string(posto - p.coda.begin() + 1) + "° di " + std::to_string(p.coda.size());
}

std::string agente(const ProgettoRegistro& p, const Sessione& s, double ora) {
  std::string testo = "    " + (s.ramo.empty() ? std::string("(senza ramo)") : s.ramo) + " · " +
                      comeSta(p, s, ora) + " · " + s.cartella;
  auto toccati = fileToccati(s).size();
  testo += " · " + std::to_string(toccati) + " file";
  testo += " · attivo " + fa(static_cast<double>(s.eta)) + " fa";
  if (!s.remoto.empty()) testo += " · su " + s.remoto;
  if (!s.avviso.empty()) testo += "\n      " + s.avviso;
  return testo + "\n";
}

std::string daSistemare(const ProgettoRegistro& p) {
  std::vector<std::string> voci;
  for (const auto& s : p.sessioni) {
    if (s.stato != StatoSessione::daSistemare) continue;
    std::string voce = s.ramo;
    if (s.scontro && !s.scontro->con.empty()) {
      voce += " (scontro con " + s.scontro->con + " su " + unite(s.scontro->file) + ")";
    } else if (s.scontro) {
      voce += " (la verifica non è passata)";
    }
    voci.push_back(voce);
  }
  return voci.empty() ? "" : "  Da sistemare: " + unite(voci, "; ") + "\n";
}

// The last lines of a failed verification's output, indented under it: what a person looks at first.
std::string ultimeRighe(const std::string& uscita) {
  constexpr std::size_t kRighe = 10;
  auto righe = dividi(uscita, '\n');
  while (!righe.empty() && rifila(righe.back()).empty()) righe.pop_back();
  auto inizio = righe.size() > kRighe ? righe.size() - kRighe : 0;
  std::string testo;
  for (auto i = inizio; i < righe.size(); ++i) testo += "    | " + righe[i] + "\n";
  return testo;
}

std::string lanterna(const Lanterna& l, double ora) {
  return l.ramo + " per \"" + l.cosa + "\" da " + fa(ora - l.quando) + " (processo " + std::to_string(l.pid) +
         ")";
}

std::string semaforo(const Quadro& q, const ProgettoRegistro& p, double ora) {
  std::string testo =
      "  Semaforo: " + (p.semaforo ? "tenuto da " + lanterna(*p.semaforo, ora) : "libero") + "\n";
  std::vector<std::string> attese;
  for (const auto& l : q.attese) attese.push_back(lanterna(l, ora));
  if (!attese.empty()) testo += "  Aspettano il semaforo, in ordine: " + unite(attese, "; ") + "\n";
  return testo;
}

std::string registro(const Quadro& q, const ProgettoRegistro& p, double ora) {
  std::string testo = "  Tronco: " + p.tronco + "\n";
  testo +=
      "  Agenti (" + std::to_string(p.sessioni.size()) + ")" + (p.sessioni.empty() ? ": nessuno\n" : ":\n");
  for (const auto& s : p.sessioni) testo += agente(p, s, ora);
  testo += "  Coda: " + oVuota(p.coda, "vuota") + "\n";
  testo += "  Raccolta (tesmo/raccolta): " + oVuota(p.raccolta, "vuota") + "\n";
  if (!p.inVerifica.empty()) {
    auto da = verificaInCorsoDa(p, ora);
    testo += "  In verifica: " + unite(p.inVerifica) +
             (da ? " (da " + fa(*da) + ")" : " (aspetta il semaforo)") + "\n";
  }
  testo += daSistemare(p);
  if (p.verifica) {
    testo += "  Ultima verifica: " + p.verifica->comando + ": " + p.verifica->esito + ", " +
             fa(ora - p.verifica->quando) + " fa\n";
    if (esitoDi(p.verifica->esito) != EsitoVerifica::riuscita) testo += ultimeRighe(p.verifica->uscita);
  }
  std::vector<std::string> prenotate;
  for (const auto& pr : p.prenotazioni) prenotate.push_back(pr.ramo + ": " + unite(pr.file));
  testo += "  Prenotazioni: " + (prenotate.empty() ? std::string("nessuna") : unite(prenotate, "; ")) + "\n";
  return testo + semaforo(q, p, ora);
}

}  // namespace

std::string fa(double secondi) {
  if (!std::isfinite(secondi) || secondi < 0) secondi = 0;
  auto s = static_cast<long long>(std::min(secondi, 1e15));
  if (s < 120) return std::to_string(s) + " s";
  if (s < 7200) return std::to_string(s / 60) + " min";
  if (s < 172800) return std::to_string(s / 3600) + " h";
  return std::to_string(s / 86400) + " g";
}

std::string stato(const std::optional<double>& aggiornato, const std::vector<Quadro>& quadri, double ora,
                  const std::string& configRotto) {
  std::string testo = freschezza(aggiornato, ora) + "\n";
  if (!configRotto.empty()) {
    testo +=
        "Impostazioni: " + configRotto + " Finché non si leggono, la guardia è spenta su ogni progetto.\n";
  }
  if (quadri.empty()) testo += "\nNessun progetto: si accende con tesmo-pannello accendi [progetto].\n";
  for (const auto& q : quadri) {
    testo += "\n" + q.progetto + "\n" + impostazioni(q);
    testo +=
        q.voce ? registro(q, *q.voce, ora) : "  Non è nel registro: tesmo-osserva non lo osserva ancora.\n";
  }
  return testo;
}

std::string perShell(const std::string& parola) {
  constexpr std::string_view kSemplici =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./+,:@%=";
  if (!parola.empty() && parola.find_first_not_of(kSemplici) == std::string::npos) return parola;
  std::string citata = "'";
  for (char c : parola) citata += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return citata + "'";
}

namespace {

JsonOrdinato gancio(const std::string& comando) {
  return JsonOrdinato{{"type", "command"}, {"command", comando}};
}

// Whether a group of hooks already runs `comando`.
bool lancia(const JsonOrdinato& gruppo, const std::string& comando) {
  if (!gruppo.is_object() || !gruppo.contains("hooks") || !gruppo["hooks"].is_array()) return false;
  for (const auto& g : gruppo["hooks"]) {
    if (g.is_object() && g.contains("command") && g["command"] == comando) return true;
  }
  return false;
}

void aggiungi(JsonOrdinato& ganci, const char* evento, JsonOrdinato gruppo, const std::string& comando) {
  auto& elenco = ganci[evento];
  if (!elenco.is_array()) elenco = JsonOrdinato::array();
  for (const auto& esistente : elenco) {
    if (lancia(esistente, comando) && esistente.value("matcher", "") == gruppo.value("matcher", "")) return;
  }
  elenco.push_back(std::move(gruppo));
}

}  // namespace

JsonOrdinato conGanci(JsonOrdinato impostazioni, const std::string& tesmo) {
  if (!impostazioni.is_object()) impostazioni = JsonOrdinato::object();
  auto comando = perShell(tesmo) + " hook";
  auto& ganci = impostazioni["hooks"];
  ganci = ganci.is_object() ? senzaGanci(std::move(ganci)) : JsonOrdinato::object();  // any earlier path goes
  JsonOrdinato solo = {{"hooks", JsonOrdinato::array({gancio(comando)})}};
  JsonOrdinato strumenti = {{"matcher", kStrumenti}, {"hooks", JsonOrdinato::array({gancio(comando)})}};
  aggiungi(ganci, "PreToolUse", std::move(strumenti), comando);
  aggiungi(ganci, "SessionStart", solo, comando);
  aggiungi(ganci, "Stop", solo, comando);
  return impostazioni;
}

JsonOrdinato conServer(JsonOrdinato server, const std::string& tesmo) {
  if (!server.is_object()) server = JsonOrdinato::object();
  auto& elenco = server["mcpServers"];
  elenco = elenco.is_object() ? senzaServer(std::move(elenco)) : JsonOrdinato::object();
  elenco["tesmo"] =
      JsonOrdinato{{"type", "stdio"}, {"command", tesmo}, {"args", JsonOrdinato::array({"mcp"})}};
  return server;
}

}  // namespace tesmo::Pannello
