// `tesmo-pannello`: the commands a person runs where the companion application does not.
#include "panel/pannello.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <tuple>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "base/opzioni.hpp"
#include "base/sistema.hpp"
#include "base/texto.hpp"
#include "guard/guardia.hpp"
#include "panel/agente.hpp"
#include "panel/controlla.hpp"
#include "panel/guarda.hpp"
#include "panel/porta.hpp"
#include "panel/servizio.hpp"
#include "panel/team.hpp"
#include "queue/coda.hpp"
#include "registry/freschezza.hpp"
#include "registry/luogo.hpp"
#include "registry/parole.hpp"
#include "registry/raccoglitore.hpp"
#include "semaphore/semaforo.hpp"
#include "team/macchine.hpp"

namespace tesmo::Pannello {

namespace {

constexpr const char* kUso =
    "Uso: tesmo-pannello stato|guarda|accendi|spegni|porta|agente|controlla|servizio [opzioni] (--help per "
    "l'aiuto)";

void aiuto() {
  std::printf(
      "Uso: tesmo-pannello <comando> [opzioni]\n\n"
      "Il pannello di Tesmo per le persone: accende i progetti, mostra il loro stato, prepara l'host degli "
      "agenti.\n\n"
      "  stato [progetto...] [--json]  lo stato dei progetti (senza progetti: tutti quelli in config.json),\n"
      "                                gli ultimi avvisi e cosa fare; con --json come un oggetto JSON\n"
      "  guarda [progetto...]          lo stato dal vivo, a tutto schermo: agenti, coda, spesa (q esce,\n"
      "                                frecce e invio per i dettagli di un agente, p porta la raccolta)\n"
      "  accendi [progetto] [opzioni]  accende la guardia (progetto: la cartella corrente se non detto)\n"
      "      --senza-guardia-git       lascia spenta la guardia via git\n"
      "      --verifica COMANDO        il comando che verifica ogni unione nella raccolta (\"\" per "
      "nessuno)\n"
      "      --tronco RAMO             il tronco del progetto (se non detto: quello di origin/HEAD, se no\n"
      "                                main o master), scritto una volta nelle impostazioni\n"
      "      --riservato COMANDO       un comando da eseguire uno alla volta con tesmo fai (ripetibile)\n"
      "      --nessun-riservato        nessun comando riservato\n"
      "      --budget N                il budget giornaliero, in dollari\n"
      "      --budget-duro             oltre il budget la guardia rifiuta modifiche e comandi fino a domani\n"
      "      --senza-budget-duro       oltre il budget solo l'avviso (così se non detto)\n"
      "      --squadra                 accende la squadra: le macchine che lavorano al progetto si vedono\n"
      "                                e si prenotano i file attraverso il remoto del progetto\n"
      "      --remoto NOME             il remoto della squadra (origin se non detto)\n"
      "      --macchina NOME           il nome di questa macchina per la squadra, la prima volta\n"
      "      --precedenza N            da 0 a 9 (5 se non detto): chi prende per primo la coda della\n"
      "                                squadra quando nessuno la tiene (un server di build più alto)\n"
      "      --senza-squadra           spegne la squadra su questo progetto\n"
      "  spegni [progetto] [--solo-guardia-git]\n"
      "                                spegne la guardia e toglie gli script della guardia via git\n"
      "  spegni --tutti                lo stesso per ogni progetto di config.json (prima di disinstallare)\n"
      "  porta [progetto] [--push]     porta nel tronco la raccolta verificata (git merge --ff-only nella\n"
      "                                cartella principale, che dev'essere sul tronco e senza modifiche);\n"
      "                                con --push la spinge anche sul remoto del tronco. Nessun hook di git\n"
      "                                gira (né post-merge né pre-push), né il file monitor: li scrive\n"
      "                                chiunque lavori nel progetto, agenti compresi\n"
      "  agente [--utente|--progetto|--locale] [--impostazioni FILE] [--mcp FILE] [--togli]\n"
      "                                collega l'host degli agenti: i ganci che eseguono \"tesmo hook\" e\n"
      "                                il server MCP \"tesmo mcp\", nei file dell'host per tutto l'utente\n"
      "                                (consigliato), per il progetto (da mettere in git) o solo in locale,\n"
      "                                o nei file detti; cambia solo le voci di Tesmo. Senza opzioni dice\n"
      "                                cosa scriverebbe e dove. Con --togli le toglie\n"
      "  controlla                     da una cartella di lavoro: guardia, script, osservatore, ganci e\n"
      "                                server MCP dell'host, TESMO_IO; ogni riga ✓ o cosa eseguire\n"
      "  servizio [--togli]            fa girare tesmo-osserva ora e a ogni accesso, come servizio\n"
      "                                dell'utente (con --togli non più)\n"
      "  --help                        questo aiuto\n"
      "  --version                     la versione\n\n"
      "Dati in $TESMO_HOME (se non c'è, ~/.tesmo).\n");
}

int uso() {
  std::fprintf(stderr, "%s\n", kUso);
  return 2;
}

int errore(const std::string& testo) {
  std::fprintf(stderr, "tesmo-pannello: %s\n", testo.c_str());
  return 1;
}

// The settings file must be a JSON object before anything is stored into it: a file a person broke by
// hand is not replaced by one that holds only this project.
std::optional<std::string> configIlleggibile() {
  auto testo = leggiFile(Dove::config());
  struct stat info {};
  if (!testo && ::stat(Dove::config().c_str(), &info) == 0) {
    return Dove::config() +
           " c'è ma non si legge: correggilo (permessi, tipo di file), o spostalo, e riprova.";
  }
  if (!testo) return std::nullopt;
  auto valore = analizzaSenzaEccessi(*testo);
  if (valore && valore->is_object()) return std::nullopt;
  return Dove::config() + " non è un oggetto JSON: correggilo, o spostalo, e riprova.";
}

// The project key of the path (the current folder when empty), or the failure.
std::optional<std::string> progettoDa(const std::string& percorso, std::string& motivo) {
  auto cartella = percorso.empty() ? cartellaCorrente() : percorso;
  auto chiave = chiaveDi(cartella);
  if (!chiave) motivo = cartella + " non è un progetto Git.";
  return chiave;
}

struct Scelte {
  std::string progetto{};
  bool senzaGuardiaGit = false;
  bool soloGuardiaGit = false;
  bool tutti = false;
  std::optional<std::string> verifica{};
  std::optional<std::vector<std::string>> riservati{};
  std::optional<double> budget{};
  std::optional<bool> budgetDuro{};
  SceltaAgente agente{};
  int ambiti = 0;
  bool push = false;
  bool json = false;
  bool senzaServizio = false;  // servizio --togli
  std::optional<bool> squadra{};
  std::optional<std::string> remoto{};
  std::string macchina{};
  std::optional<int> precedenza{};
  std::optional<std::string> tronco{};
  std::vector<std::string> progetti{};
};

// The options each command takes, applied to `s`.
std::vector<Opzione> tabella(const std::string& comando, Scelte& s) {
  using V = Opzione::Valore;
  if (comando == "accendi") {
    return {
        {"--senza-guardia-git", V::nessuno, [&](const std::string&) { s.senzaGuardiaGit = true; }},
        {"--verifica", V::testo, [&](const std::string& v) { s.verifica = v; }},
        {"--tronco", V::testo, [&](const std::string& v) { s.tronco = v; }},
        {"--riservato", V::testo,
         [&](const std::string& v) {
           if (!s.riservati) s.riservati.emplace();
           s.riservati->push_back(v);
         }},
        {"--nessun-riservato", V::nessuno, [&](const std::string&) { s.riservati.emplace(); }},
        {"--budget", V::numero, [&](const std::string& v) { s.budget = numeroIntero(v, false); }},
        {"--budget-duro", V::nessuno, [&](const std::string&) { s.budgetDuro = true; }},
        {"--senza-budget-duro", V::nessuno, [&](const std::string&) { s.budgetDuro = false; }},
        {"--squadra", V::nessuno, [&](const std::string&) { s.squadra = true; }},
        {"--senza-squadra", V::nessuno, [&](const std::string&) { s.squadra = false; }},
        {"--remoto", V::testo, [&](const std::string& v) { s.remoto = v; }},
        {"--macchina", V::testo, [&](const std::string& v) { s.macchina = v; }},
        {"--precedenza", V::intero,
         [&](const std::string& v) { s.precedenza = static_cast<int>(std::stod(v)); }, 0, 9},
    };
  }
  if (comando == "spegni") {
    return {{"--solo-guardia-git", V::nessuno, [&](const std::string&) { s.soloGuardiaGit = true; }},
            {"--tutti", V::nessuno, [&](const std::string&) { s.tutti = true; }}};
  }
  if (comando == "porta") return {{"--push", V::nessuno, [&](const std::string&) { s.push = true; }}};
  if (comando == "stato") return {{"--json", V::nessuno, [&](const std::string&) { s.json = true; }}};
  if (comando == "agente") {
    auto ambito = [&](Ambito a) {
      return [&s, a](const std::string&) {
        s.agente.ambito = a;
        ++s.ambiti;
      };
    };
    return {{"--utente", V::nessuno, ambito(Ambito::utente)},
            {"--progetto", V::nessuno, ambito(Ambito::progetto)},
            {"--locale", V::nessuno, ambito(Ambito::locale)},
            {"--impostazioni", V::testo, [&](const std::string& v) { s.agente.impostazioni = v; }},
            {"--mcp", V::testo, [&](const std::string& v) { s.agente.mcp = v; }},
            {"--togli", V::nessuno, [&](const std::string&) { s.agente.togli = true; }}};
  }
  if (comando == "servizio")
    return {{"--togli", V::nessuno, [&](const std::string&) { s.senzaServizio = true; }}};
  return {};
}

// Reads the options of `comando`: the problem, named, when there is one.
std::optional<std::string> leggiScelte(const std::string& comando, const std::vector<std::string>& a,
                                       Scelte& s) {
  if (auto problema = leggiOpzioni(a, 2, tabella(comando, s), s.progetti)) return problema;
  if (comando == "stato" || comando == "guarda") return std::nullopt;
  if ((comando == "agente" || comando == "servizio") && !s.progetti.empty())
    return comando + " non vuole progetti: " + s.progetti.front();
  if (comando == "controlla" && !s.progetti.empty())
    return "controlla non vuole progetti: si dà dalla cartella dell'agente (" + s.progetti.front() + ")";
  if (s.ambiti > 1) return "agente vuole uno solo tra --utente, --progetto e --locale";
  if (comando == "agente" && s.agente.togli && s.ambiti == 0 && !s.agente.impostazioni && !s.agente.mcp)
    return "agente --togli vuole --utente, --progetto, --locale, --impostazioni FILE o --mcp FILE";
  if (s.tutti && !s.progetti.empty()) return "--tutti non vuole progetti: " + s.progetti.front();
  if (s.squadra != true && s.remoto) return "--remoto vale solo con --squadra";
  if (s.squadra != true && !s.macchina.empty()) return "--macchina vale solo con --squadra";
  if (s.squadra != true && s.precedenza) return "--precedenza vale solo con --squadra";
  if (s.progetti.size() > 1) return comando + " vuole un solo progetto: " + s.progetti[1] + " è di troppo";
  if (!s.progetti.empty()) s.progetto = s.progetti.front();
  return std::nullopt;
}

// Puts the git guard in line with the settings just stored; false when it could not be installed.
bool allineaGuardia(const std::string& progetto, bool accesa, const std::string& tesmo) {
  if (accesa) {
    auto esito = GuardiaGit::installa(progetto, tesmo);
    std::printf("%s\n", esito.msg.c_str());
    return esito.ok;
  }
  if (GuardiaGit::installata(progetto)) {
    GuardiaGit::togli(progetto);
    std::printf("Guardia via git spenta: script tolti da %s.\n", GuardiaGit::cartellaHook(progetto).c_str());
  }
  return true;
}

bool eseguibile(const std::string& percorso) {
  struct stat info {};
  return ::stat(percorso.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(percorso.c_str(), X_OK) == 0;
}

// The observer as a service does not run with the shell's PATH: a verification that finds its program here
// may fail there.
void avvisaSeMancaNelServizio(const std::string& verifica) {
  if (verifica.empty()) return;
  auto percorso = percorsoDelServizio();
  auto manca = mancaNelPercorso(verifica, percorso, eseguibile);
  if (!manca) return;
  std::string qui;
  const char* mio = std::getenv("PATH");
  for (const auto& cartella : dividi(mio != nullptr ? mio : "", ':')) {
    if (!cartella.empty() && cartella[0] == '/' && eseguibile(cartella + "/" + *manca)) {
      qui = cartella;
      break;
    }
  }
  std::printf(
      "Nota: %s non si trova nel PATH del servizio tesmo-osserva (%s): lì la verifica fallirebbe.\n"
      "Scrivi in %s una riga PATH=%s e riavvia il servizio (systemctl --user restart tesmo-osserva).\n",
      manca->c_str(), percorso.c_str(), fileAmbiente().c_str(),
      qui.empty() ? "… con la cartella del programma" : (qui + ":" + percorso).c_str());
}

void avvisaSeFermo() {
  auto registro = LetturaRegistro::leggi();
  auto ora = adesso();
  if (registro && Freschezza::fresco(registro->aggiornato, ora, Freschezza::Futuro::entroAnticipo)) return;
  std::printf(
      "tesmo-osserva non sta aggiornando il registro: finché non gira, le protezioni restano spente.\n"
      "Avvialo con: %s (o tesmo-osserva in un terminale).\n",
      Sistema::servizio().abilita.c_str());
}

int accendi(const Scelte& s, const std::string& tesmo) {
  std::string motivo;
  auto progetto = progettoDa(s.progetto, motivo);
  if (!progetto) return errore(motivo);
  if (auto rotto = configIlleggibile()) return errore(*rotto);
  auto imp = Impostazioni::salvate(*progetto);
  imp.guardia = true;
  imp.guardiaGit = !s.senzaGuardiaGit;
  if (s.verifica) imp.verifica = *s.verifica;
  if (s.riservati) imp.riservati = *s.riservati;
  if (s.budget) imp.budget = *s.budget;
  if (s.budgetDuro) imp.budgetDuro = *s.budgetDuro;
  // Recorded once: a branch an agent makes later never becomes the trunk.
  if (s.tronco) {
    if (!Git::commitDi(*progetto, "refs/heads/" + *s.tronco))
      return errore("il ramo " + *s.tronco + " non c'è in " + *progetto +
                    ": il tronco dev'essere un suo ramo.");
    imp.tronco = *s.tronco;
  } else if (imp.tronco.empty()) {
    imp.tronco = Raccoglitore::troncoDaRegistrare(*progetto);
  }
  std::string squadra;
  if (s.squadra == true) {
    auto patto = Squadra::pattoSalvato(*progetto);
    if (s.remoto) patto.remoto = *s.remoto;
    if (s.precedenza) patto.precedenza = *s.precedenza;
    auto problema = accendiSquadra(*progetto, patto, s.macchina, squadra);
    if (problema) return errore(*problema);
    if (auto fatto = Squadra::registra(*progetto, patto); !fatto.ok()) return errore(fatto.perche());
    imp.squadra = true;
  } else if (s.squadra == false && imp.squadra) {
    imp.squadra = false;
    squadra = "Squadra: spenta.";
  }
  if (auto fatto = Impostazioni::registra(*progetto, imp); !fatto.ok()) return errore(fatto.perche());
  // Taken off the remote once the flag is off, so that a running observer does not write them back.
  if (s.squadra == false && !squadra.empty()) lasciaSquadra(*progetto);
  auto effettive = Impostazioni::leggi(*progetto);
  std::printf("%s: guardia accesa.\n", progetto->c_str());
  std::printf("Tronco: %s\n", imp.tronco.c_str());
  std::printf("Verifica: %s\n", effettive.verifica.empty() ? "nessuna" : effettive.verifica.c_str());
  std::string riservati;
  for (const auto& r : effettive.riservati) riservati += (riservati.empty() ? "" : ", ") + r;
  std::printf("Comandi riservati: %s\n", riservati.empty() ? "nessuno" : riservati.c_str());
  avvisaSeMancaNelServizio(effettive.verifica);
  if (!squadra.empty()) std::printf("%s\n", squadra.c_str());
  bool guardiaOk = allineaGuardia(*progetto, imp.guardiaGit, tesmo);
  avvisaSeFermo();
  return guardiaOk ? 0 : 1;
}

int spegniUno(const std::string& progetto, bool soloGuardiaGit, const std::string& tesmo) {
  auto imp = Impostazioni::salvate(progetto);
  if (!soloGuardiaGit) imp.guardia = false;
  imp.guardiaGit = false;
  if (auto fatto = Impostazioni::registra(progetto, imp); !fatto.ok()) return errore(fatto.perche());
  std::printf("%s: %s\n", progetto.c_str(), soloGuardiaGit ? "guardia via git spenta." : "guardia spenta.");
  allineaGuardia(progetto, false, tesmo);
  return 0;
}

int spegni(const Scelte& s, const std::string& tesmo) {
  if (auto rotto = configIlleggibile()) return errore(*rotto);
  if (!s.tutti) {
    std::string motivo;
    auto progetto = progettoDa(s.progetto, motivo);
    return progetto ? spegniUno(*progetto, s.soloGuardiaGit, tesmo) : errore(motivo);
  }
  int esito = 0;
  for (const auto& progetto : Impostazioni::tutti()) esito |= spegniUno(progetto, s.soloGuardiaGit, tesmo);
  return esito;
}

// The trunk's name when the main checkout's rules file is not the one committed on the trunk, which is the
// one the queue follows.
std::string regoleDiverse(const std::string& progetto) {
  auto tronco = Raccoglitore::tronco(progetto);
  auto qui = leggiFile(progetto + "/" + std::string(RegoleFile::nome));
  auto sulTronco = Git::run({.cartella = progetto,
                             .argomenti = {"cat-file", "blob", tronco + ":" + std::string(RegoleFile::nome)},
                             .limite = 5,
                             .conErrori = false,
                             .rifila = false});
  auto committato = sulTronco.ok ? std::optional(sulTronco.out) : std::nullopt;
  return qui == committato ? "" : tronco;
}

// The projects named on the command line, each as its main checkout, into `progetti`; why not, when one is
// not a project.
std::optional<std::string> progettiDa(const std::vector<std::string>& percorsi,
                                      std::vector<std::string>& progetti) {
  for (const auto& percorso : percorsi) {
    std::string motivo;
    auto progetto = progettoDa(percorso, motivo);
    if (!progetto) return motivo;
    progetti.push_back(*progetto);
  }
  return std::nullopt;
}

int stato(const Scelte& s) {
  std::vector<std::string> progetti;
  if (auto motivo = progettiDa(s.progetti, progetti)) return errore(*motivo);
  auto registro = LetturaRegistro::leggi();
  if (s.progetti.empty()) {
    progetti = Impostazioni::tutti();
    if (registro) {
      for (const auto& [chiave, voce] : registro->progetti) progetti.push_back(chiave);
    }
    ordina(progetti, true);
  }
  std::vector<Quadro> quadri;
  auto detti = Storia::leggi();
  auto spese = Spesa::leggiRiepilogo();
  for (const auto& progetto : progetti) {
    auto patto = Squadra::pattoSalvato(progetto);
    auto io = Squadra::macchinaSalvata();
    quadri.push_back(
        {progetto, Impostazioni::leggi(progetto), GuardiaGit::installata(progetto),
         registro ? progettoDi(*registro, progetto) : nullptr, Coda::leggi(progetto).ostacolo,
         regoleDiverse(progetto), Semaforo::inAttesa(progetto),
         "remoto " + patto.remoto + (io ? ", questa macchina è " + io->nome : "") + chiUnisce(progetto)});
    for (const auto& a : detti) {
      if (a.progetto == progetto) quadri.back().avvisi.push_back(a);
    }
    // Only today's: yesterday's summary says nothing of today.
    if (spese && registro &&
        spese->giorno == static_cast<std::int64_t>(std::floor(registro->aggiornato / 86400))) {
      if (auto it = spese->progetti.find(progetto); it != spese->progetti.end())
        quadri.back().spesa = it->second;
    }
  }
  auto aggiornato = registro ? std::optional<double>(registro->aggiornato) : std::nullopt;
  auto rotto = configIlleggibile();
  auto testo = s.json ? statoJson(aggiornato, quadri, adesso(), rotto.value_or(""))
                      : Pannello::stato(aggiornato, quadri, adesso(), rotto.value_or(""));
  // Without git nothing of the projects can be seen or protected: said first, with what to install.
  if (auto perche = Git::assente(); !perche.empty() && !s.json)
    std::printf("git non si può usare: %s.\n", perche.c_str());
  std::fputs(testo.c_str(), stdout);
  return rotto ? 1 : 0;
}

// The observer installed beside the tool, as the user's service of this system.
int servizio(const Scelte& s, const std::string& tesmo) {
  if (tesmo.empty() || tesmo.front() != '/') return errore("non so dove è installato tesmo-osserva");
  auto fatto = Sistema::servizioUtente(cartellaDi(tesmo) + "/tesmo-osserva", s.senzaServizio);
  if (fatto.stato != 0) return errore(fatto.testo);
  std::printf("%s\n", fatto.testo.c_str());
  return 0;
}

int guarda(const Scelte& s) {
  std::vector<std::string> progetti;
  if (auto motivo = progettiDa(s.progetti, progetti)) return errore(*motivo);
  return Guarda::guardaTerminale(progetti);
}

}  // namespace

int pannello(const std::vector<std::string>& argomenti, const std::string& tesmo) {
  if (argomenti.size() < 2) return uso();
  const auto& comando = argomenti[1];
  if (comando == "--help" || comando == "aiuto") {
    aiuto();
    return 0;
  }
  if (comando == "--version") {
    std::printf("tesmo-pannello %s\n", TESMO_VERSIONE);
    return 0;
  }
  if (std::find(argomenti.begin(), argomenti.end(), "--help") != argomenti.end()) {
    aiuto();
    return 0;
  }
  if (comando != "stato" && comando != "accendi" && comando != "spegni" && comando != "porta" &&
      comando != "agente" && comando != "controlla" && comando != "guarda" && comando != "servizio") {
    std::fprintf(stderr, "tesmo-pannello: comando sconosciuto: %s\n", comando.c_str());
    return uso();
  }
  Scelte scelte;
  if (auto problema = leggiScelte(comando, argomenti, scelte)) {
    std::fprintf(stderr, "tesmo-pannello: %s\n", problema->c_str());
    return uso();
  }
  if (auto problema = Dove::problema(); problema && comando != "agente") return errore(*problema);
  if (comando == "stato") return stato(scelte);
  if (comando == "guarda") return guarda(scelte);
  if (comando == "accendi") return accendi(scelte, tesmo);
  if (comando == "spegni") return spegni(scelte, tesmo);
  if (comando == "agente") return agente(scelte.agente, tesmo);
  if (comando == "controlla") return controlla(tesmo);
  if (comando == "servizio") return servizio(scelte, tesmo);
  std::string motivo;
  auto progetto = progettoDa(scelte.progetto, motivo);
  return progetto ? porta(*progetto, scelte.push) : errore(motivo);
}

}  // namespace tesmo::Pannello
