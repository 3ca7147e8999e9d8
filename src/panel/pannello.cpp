// `tesmo-pannello`: the commands a person runs where the companion application does not.
#include "panel/pannello.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <tuple>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "base/opzioni.hpp"
#include "base/texto.hpp"
#include "guard/guardia.hpp"
#include "panel/ospite.hpp"
#include "panel/porta.hpp"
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
    "Uso: tesmo-pannello stato|accendi|spegni|porta|agente [opzioni] (--help per l'aiuto)";

void aiuto() {
  std::printf(
      "Uso: tesmo-pannello <comando> [opzioni]\n\n"
      "Il pannello di Tesmo per le persone: accende i progetti, mostra il loro stato, prepara l'host degli "
      "agenti.\n\n"
      "  stato [progetto...]           lo stato dei progetti (senza progetti: tutti quelli in config.json)\n"
      "  accendi [progetto] [opzioni]  accende la guardia (progetto: la cartella corrente se non detto)\n"
      "      --senza-guardia-git       lascia spenta la guardia via git\n"
      "      --verifica COMANDO        il comando che verifica ogni unione nella raccolta (\"\" per "
      "nessuno)\n"
      "      --riservato COMANDO       un comando da eseguire uno alla volta con tesmo fai (ripetibile)\n"
      "      --nessun-riservato        nessun comando riservato\n"
      "      --budget N                il budget giornaliero\n"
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
      "                                con --push la spinge anche sul remoto del tronco\n"
      "  agente [--impostazioni FILE] [--mcp FILE] [--togli]\n"
      "                                la configurazione dell'host degli agenti: i ganci che eseguono\n"
      "                                \"tesmo hook\" e il server MCP \"tesmo mcp\"; con i file, la unisce\n"
      "                                a quello che contengono già (al posto di quella di un tesmo di "
      "prima);\n"
      "                                con --togli la toglie\n"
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
  std::optional<std::string> impostazioni{};
  std::optional<std::string> mcp{};
  bool togli = false;
  bool push = false;
  std::optional<bool> squadra{};
  std::optional<std::string> remoto{};
  std::string macchina{};
  std::optional<int> precedenza{};
  std::vector<std::string> progetti{};
};

// The options each command takes, applied to `s`.
std::vector<Opzione> tabella(const std::string& comando, Scelte& s) {
  using V = Opzione::Valore;
  if (comando == "accendi") {
    return {
        {"--senza-guardia-git", V::nessuno, [&](const std::string&) { s.senzaGuardiaGit = true; }},
        {"--verifica", V::testo, [&](const std::string& v) { s.verifica = v; }},
        {"--riservato", V::testo,
         [&](const std::string& v) {
           if (!s.riservati) s.riservati.emplace();
           s.riservati->push_back(v);
         }},
        {"--nessun-riservato", V::nessuno, [&](const std::string&) { s.riservati.emplace(); }},
        {"--budget", V::numero, [&](const std::string& v) { s.budget = numeroIntero(v, false); }},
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
  if (comando == "agente") {
    return {{"--impostazioni", V::testo, [&](const std::string& v) { s.impostazioni = v; }},
            {"--mcp", V::testo, [&](const std::string& v) { s.mcp = v; }},
            {"--togli", V::nessuno, [&](const std::string&) { s.togli = true; }}};
  }
  return {};
}

// Reads the options of `comando`: the problem, named, when there is one.
std::optional<std::string> leggiScelte(const std::string& comando, const std::vector<std::string>& a,
                                       Scelte& s) {
  if (auto problema = leggiOpzioni(a, 2, tabella(comando, s), s.progetti)) return problema;
  if (comando == "stato") return std::nullopt;
  if (comando == "agente" && !s.progetti.empty()) return "agente non vuole progetti: " + s.progetti.front();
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

void avvisaSeFermo() {
  auto registro = LetturaRegistro::leggi();
  auto ora = adesso();
  if (registro && Freschezza::fresco(registro->aggiornato, ora, Freschezza::Futuro::entroAnticipo)) return;
  std::printf(
      "tesmo-osserva non sta aggiornando il registro: finché non gira, le protezioni restano spente.\n"
      "Avvialo con: systemctl --user enable --now tesmo-osserva (o tesmo-osserva in un terminale).\n");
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
  std::printf("Verifica: %s\n", effettive.verifica.empty() ? "nessuna" : effettive.verifica.c_str());
  std::string riservati;
  for (const auto& r : effettive.riservati) riservati += (riservati.empty() ? "" : ", ") + r;
  std::printf("Comandi riservati: %s\n", riservati.empty() ? "nessuno" : riservati.c_str());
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

int stato(const Scelte& s) {
  std::vector<std::string> progetti;
  for (const auto& percorso : s.progetti) {
    std::string motivo;
    auto progetto = progettoDa(percorso, motivo);
    if (!progetto) return errore(motivo);
    progetti.push_back(*progetto);
  }
  auto registro = LetturaRegistro::leggi();
  if (s.progetti.empty()) {
    progetti = Impostazioni::tutti();
    if (registro) {
      for (const auto& [chiave, voce] : registro->progetti) progetti.push_back(chiave);
    }
    ordina(progetti, true);
  }
  std::vector<Quadro> quadri;
  for (const auto& progetto : progetti) {
    auto patto = Squadra::pattoSalvato(progetto);
    auto io = Squadra::macchinaSalvata();
    quadri.push_back(
        {progetto, Impostazioni::leggi(progetto), GuardiaGit::installata(progetto),
         registro ? progettoDi(*registro, progetto) : nullptr, Coda::leggi(progetto).ostacolo,
         regoleDiverse(progetto), Semaforo::inAttesa(progetto),
         "remoto " + patto.remoto + (io ? ", questa macchina è " + io->nome : "") + chiUnisce(progetto)});
  }
  auto aggiornato = registro ? std::optional<double>(registro->aggiornato) : std::nullopt;
  auto rotto = configIlleggibile();
  std::fputs(Pannello::stato(aggiornato, quadri, adesso(), rotto.value_or("")).c_str(), stdout);
  return rotto ? 1 : 0;
}

// The file a host file's bytes really go to: through a link, its target.
std::optional<std::string> destinazione(const std::string& percorso, std::string& motivo) {
  std::error_code errore;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(percorso, errore))) return percorso;
  auto bersaglio = std::filesystem::canonical(percorso, errore);
  if (errore) motivo = percorso + " è un collegamento a un file che non c'è: non lo tocco.";
  return errore ? std::nullopt : std::optional(bersaglio.string());
}

// Changes tesmo's member `membro` of the host file the user named (`cambia` gets the whole object and
// gives it back), or says why not. Every other byte stays as written, the file keeps its mode, owner and
// link; one that cannot be read whole, is not a JSON object or holds the member in an odd shape is left
// alone.
std::optional<std::string> unisciIn(const std::string& percorso, const std::string& membro,
                                    const std::function<JsonOrdinato(JsonOrdinato)>& cambia) {
  std::string motivo;
  auto vero = destinazione(percorso, motivo);
  if (!vero) return motivo;
  struct stat info {};
  bool esiste = ::stat(vero->c_str(), &info) == 0;
  if (esiste && S_ISDIR(info.st_mode)) return percorso + " è una cartella.";
  if (esiste && !S_ISREG(info.st_mode)) return percorso + " non è un file normale: non lo tocco.";
  auto testo = esiste ? leggiFile(*vero) : std::optional<std::string>("");
  if (!testo) return percorso + " c'è ma non si legge per intero: non lo tocco.";
  if (testo->find('\0') != std::string::npos) return percorso + " non è JSON: non lo tocco.";
  bool vuoto = rifila(*testo).empty();
  auto esistente = vuoto ? JsonOrdinato::object() : JsonOrdinato::parse(*testo, nullptr, false);
  if (!vuoto && (!profonditaEntro(*testo, kProfonditaMassima) || esistente.is_discarded()))
    return percorso + " non è JSON: non lo tocco.";
  if (!esistente.is_object()) return percorso + " non è un oggetto JSON: non lo tocco.";
  if (auto strano = formaStrana(esistente, membro)) return percorso + ": " + *strano + ": non lo tocco.";
  auto cambiato = cambia(esistente);
  if (cambiato == esistente) return std::nullopt;  // nothing of tesmo's to add or take away: not even created
  auto valore = cambiato.contains(membro) ? cambiato[membro] : JsonOrdinato::object();
  auto nuovo = vuoto ? std::optional(JsonOrdinato{{membro, valore}}.dump(2) + "\n")
                     : conMembro(*testo, membro, valore);
  if (!nuovo) return percorso + " non è JSON: non lo tocco.";
  int esito = creaCartelle(cartellaDi(*vero));
  // The host's file may hold secrets: an existing one keeps its mode (and, under sudo, its owner, given to
  // the new file before it takes the old one's place, never afterwards by path); a new one is the user's
  // alone.
  std::optional<Proprietario> proprietario;
  if (esiste && (info.st_uid != ::geteuid() || info.st_gid != ::getegid()))
    proprietario = Proprietario{.utente = info.st_uid, .gruppo = info.st_gid};
  if (esito == 0)
    esito = scriviAtomico(*vero, *nuovo, esiste ? (info.st_mode & 07777) : 0600, true, proprietario);
  if (esito != 0) return "non riesco a scrivere " + percorso + ": " + std::strerror(esito) + ".";
  return std::nullopt;
}

int agente(const Scelte& s, const std::string& tesmo) {
  auto ganci = [&](JsonOrdinato j) {
    if (!s.togli) return conGanci(std::move(j), tesmo);
    if (j.contains("hooks")) j["hooks"] = senzaGanci(j["hooks"]);
    return j;
  };
  auto server = [&](JsonOrdinato j) {
    if (!s.togli) return conServer(std::move(j), tesmo);
    if (j.contains("mcpServers")) j["mcpServers"] = senzaServer(j["mcpServers"]);
    return j;
  };
  if (!s.impostazioni && !s.mcp) {
    if (s.togli) {
      std::fprintf(stderr, "tesmo-pannello: agente --togli vuole --impostazioni FILE o --mcp FILE\n");
      return uso();
    }
    std::printf(
        "Ganci dell'host degli agenti (nel suo file di impostazioni, sotto \"hooks\"):\n%s\n\n"
        "Server MCP (nel file dei server MCP dell'host; l'host va avviato nella cartella di lavoro\n"
        "dell'agente, da cui \"tesmo mcp\" capisce il progetto e il ramo):\n%s\n",
        ganci(JsonOrdinato::object()).dump(2).c_str(), server(JsonOrdinato::object()).dump(2).c_str());
    return 0;
  }
  for (const auto& [file, membro, cambia] : std::vector<
           std::tuple<std::optional<std::string>, std::string, std::function<JsonOrdinato(JsonOrdinato)>>>{
           {s.impostazioni, "hooks", ganci}, {s.mcp, "mcpServers", server}}) {
    if (!file) continue;
    if (auto fallito = unisciIn(*file, membro, cambia)) return errore(*fallito);
    std::printf("%s %s.\n", s.togli ? "Tolto Tesmo da" : "Scritto", file->c_str());
  }
  return 0;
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
      comando != "agente") {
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
  if (comando == "accendi") return accendi(scelte, tesmo);
  if (comando == "spegni") return spegni(scelte, tesmo);
  if (comando == "agente") return agente(scelte, tesmo);
  std::string motivo;
  auto progetto = progettoDa(scelte.progetto, motivo);
  return progetto ? porta(*progetto, scelte.push) : errore(motivo);
}

}  // namespace tesmo::Pannello
