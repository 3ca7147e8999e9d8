#include "panel/controlla.hpp"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "base/processo.hpp"
#include "base/sistema.hpp"
#include "base/texto.hpp"
#include "guard/guardia.hpp"
#include "panel/agente.hpp"
#include "panel/pannello.hpp"
#include "registry/freschezza.hpp"
#include "registry/registro.hpp"
#include "settings/impostazioni.hpp"

namespace tesmo::Pannello {

namespace {

using E = Controllo::Esito;

std::string radiceDi(const std::string& cartella) {
  auto radice = Git::run({.cartella = cartella, .argomenti = {"rev-parse", "--show-toplevel"}, .limite = 5});
  return radice.ok ? radice.out : cartella;
}

// Where the host started in this worktree finds tesmo's entries, scope by scope (its project and local
// settings are the worktree's own, at its top): the files that run this tool.
std::vector<std::string> doveCablato(const std::string& progetto, const std::string& radice,
                                     const std::string& tesmo, bool ganci) {
  auto utente = *fileDellAmbito(Ambito::utente, progetto, tesmo);
  auto progettoQui = *fileDellAmbito(Ambito::progetto, radice, tesmo);
  auto localeQui = *fileDellAmbito(Ambito::locale, radice, tesmo);
  std::vector<FileOspite> dove = {ganci ? utente.ganci : utente.server,
                                  ganci ? progettoQui.ganci : progettoQui.server,
                                  ganci ? localeQui.ganci : localeQui.server};
  if (!ganci && radice != progetto) dove.push_back(fileDellAmbito(Ambito::locale, progetto, tesmo)->server);
  std::vector<std::string> trovati;
  for (const auto& file : dove) {
    if (cablato(file, ganci))
      trovati.push_back(file.percorso + (file.dove.size() > 1 ? " (" + file.dove[1] + ")" : ""));
  }
  return trovati;
}

// What `tesmo mcp` started here answers to tesmo_stato: nothing when it did not answer.
std::optional<std::string> rispostaMcp(const std::string& tesmo, const std::string& cartella) {
  // The requests as arguments of a fixed script, never as part of it.
  auto inizio = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
  auto stato = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"tesmo_stato"}})";
  auto esito = Processo::esegui(
      {.argomenti = {"/bin/sh", "-c", "printf '%s\\n' \"$1\" \"$2\" | exec \"$0\" mcp", tesmo, inizio, stato},
       .cartella = cartella,
       .ingresso = Processo::Flusso::nulla,
       .uscita = Processo::Flusso::cattura,
       .errori = Processo::Flusso::nulla,
       .uscitaMassima = 1 << 20,
       .limite = 10});
  for (const auto& riga : dividi(esito.uscita, '\n')) {
    auto r = analizza(riga);
    if (!r || !r->is_object() || (*r)["id"] != 2) continue;
    const auto* risultato = membro(*r, "result");
    if (risultato == nullptr) return std::nullopt;
    const auto* contenuto = membro(*risultato, "content");
    if (contenuto == nullptr || !contenuto->is_array() || contenuto->empty()) return std::nullopt;
    return stringa((*contenuto)[0], "text");
  }
  return std::nullopt;
}

// Since when the observer holding the data directory runs, as it wrote in its lock file.
std::optional<double> osservatoreDa() {
  auto testo = leggiFile(Dove::base() + "/osserva.lock", 4096);
  if (!testo) return std::nullopt;
  std::istringstream righe(*testo);
  long pid = 0;
  double da = 0;
  if (!(righe >> pid >> da) || pid <= 0 || da <= 0) return std::nullopt;
  // An observer that ended leaves its line behind: only a live one says since when.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return std::nullopt;
  return da;
}

std::vector<Controllo> controlli(const std::string& tesmo) {
  std::vector<Controllo> c;
  auto cartella = cartellaCorrente();
  auto qui = doveSono(cartella);
  if (!qui) return {{E::male, cartella + " non è un progetto Git: controlla va dato da una sua cartella."}};
  const auto& progetto = qui->progetto;
  auto radice = radiceDi(cartella);
  auto imp = Impostazioni::leggi(progetto);
  c.push_back(imp.guardia
                  ? Controllo{E::bene, "guardia accesa su " + progetto}
                  : Controllo{E::male, "guardia spenta: tesmo-pannello accendi " + perShell(progetto)});
  if (imp.guardiaGit) {
    c.push_back(
        GuardiaGit::installata(progetto)
            ? Controllo{E::bene, "script della guardia via git in " + GuardiaGit::cartellaHook(progetto)}
            : Controllo{E::male, "script della guardia via git assenti: tesmo-pannello accendi " +
                                     perShell(progetto)});
  } else {
    c.push_back(
        {E::attenzione, "guardia via git spenta: push e unioni a mano passano (tesmo-pannello accendi " +
                            perShell(progetto) + " la accende)"});
  }
  auto registro = LetturaRegistro::leggi();
  auto ora = adesso();
  if (registro && Freschezza::fresco(registro->aggiornato, ora, Freschezza::Futuro::entroAnticipo)) {
    auto da = osservatoreDa();
    c.push_back({E::bene, "osservatore vivo: registro aggiornato " + fa(ora - registro->aggiornato) + " fa" +
                              (da ? ", acceso da " + fa(ora - *da) : "")});
  } else {
    c.push_back({E::male, std::string(registro ? "osservatore fermo da " + fa(ora - registro->aggiornato)
                                               : "osservatore mai partito") +
                              ": " + Sistema::servizio().abilita + " (o tesmo-osserva in un terminale)"});
  }
  auto ganci = doveCablato(progetto, radice, tesmo, true);
  c.push_back(!ganci.empty() ? Controllo{E::bene, "ganci dell'host collegati: " + ganci.front()}
                             : Controllo{E::male, "ganci dell'host non collegati a " + tesmo +
                                                      ": tesmo-pannello agente --utente"});
  if (ganci.size() > 1) {
    c.push_back({E::attenzione, "ganci collegati in più ambiti (" + unisci(ganci, ", ") +
                                    "): l'host li esegue tutti, ogni avviso arriva più volte. Tienine uno "
                                    "(tesmo-pannello agente --togli --progetto o --locale)"});
  }
  auto server = doveCablato(progetto, radice, tesmo, false);
  c.push_back(!server.empty() ? Controllo{E::bene, "server MCP dell'host collegato: " + server.front()}
                              : Controllo{E::male, "server MCP dell'host non collegato a " + tesmo +
                                                       ": tesmo-pannello agente --utente"});
  auto risposta = rispostaMcp(tesmo, cartella);
  if (!risposta) {
    c.push_back({E::male, "tesmo mcp non risponde da " + cartella + ": prova " + perShell(tesmo) + " mcp"});
  } else if (risposta->find("non sta guardando") != std::string::npos) {
    c.push_back({E::male, "tesmo mcp da qui risponde che Tesmo non guarda il progetto: " + *risposta});
  } else {
    c.push_back({E::bene, "tesmo mcp risponde da " + cartella});
  }
  if (const char* io = std::getenv("TESMO_IO"); io != nullptr && std::string(io) == "1") {
    c.push_back({E::attenzione,
                 "TESMO_IO=1 in questo ambiente: ogni agente avviato da qui passa la guardia via git. "
                 "Toglilo (unset TESMO_IO) prima di avviare l'host"});
  }
  return c;
}

}  // namespace

std::string controlliInTesto(const std::vector<Controllo>& controlli) {
  std::string testo;
  for (const auto& c : controlli) {
    const char* segno = c.esito == E::bene ? "✓" : c.esito == E::attenzione ? "!" : "✗";
    testo += std::string(segno) + " " + c.testo + "\n";
  }
  return testo;
}

int controlla(const std::string& tesmo) {
  auto c = controlli(tesmo);
  std::fputs(controlliInTesto(c).c_str(), stdout);
  for (const auto& uno : c) {
    if (uno.esito == E::male) return 1;
  }
  return 0;
}

}  // namespace tesmo::Pannello
