#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <thread>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "base/notifica.hpp"
#include "base/opzioni.hpp"
#include "base/sveglia.hpp"
#include "base/texto.hpp"
#include "guard/guardia.hpp"
#include "observer/osservatore.hpp"
#include "observer/spesa.hpp"
#include "observer/team/capitano.hpp"
#include "observer/team/sincronia.hpp"
#include "registry/avvisi.hpp"
#include "registry/storia.hpp"
#include "settings/impostazioni.hpp"

namespace tesmo::Osservatore {

namespace {

struct Stato {
  std::vector<std::string> percorsi;  // given on the command line; empty means the guarded projects
  std::string agente;
  Registro prima;
  std::optional<Riassunto> riassunto;
  std::set<std::string> erroriDetti;
  std::optional<Coda::Opzioni> coda = Coda::Opzioni{};
  std::map<std::string, Git::Memoria> memorie;  // git answers kept between passes, per project
  std::map<std::string, Coda::Memoria> code;    // what the queue keeps between passes, per project
  std::shared_ptr<Sentinella::Budget> budget =
      std::make_shared<Sentinella::Budget>();  // folders watched, all projects
  Sveglia sveglia;        // a verification that ends wakes the observer: the next one starts at once
  bool notifiche = true;  // notices also on the desktop, where there is a session bus
  std::map<std::string, Sincronia> squadre;   // per project with a team: what its sync keeps between passes
  std::map<std::string, Capitano> capitani;   // and what its share of the team's queue keeps
  std::optional<Squadra::Macchina> macchina;  // this machine, read when a team first needs it
  std::optional<Conti> conti;                 // what the agents spend, from the host's transcripts
  std::set<std::string> budgetDetti;          // budget notices given, one per project and day
};

// The local time at the head of every line, so the service's log says when things happened.
std::string istante() {
  std::time_t ora = std::time(nullptr);
  std::tm locale{};
  ::localtime_r(&ora, &locale);
  char testo[32];
  std::strftime(testo, sizeof testo, "%Y-%m-%d %H:%M:%S", &locale);
  return testo;
}

void stampa(std::FILE* dove, const std::string& riga) {
  std::fprintf(dove, "%s %s\n", istante().c_str(), riga.c_str());
}

void errore(Stato& stato, const std::string& testo) {
  if (!stato.erroriDetti.insert(testo).second) return;  // each problem once, not every two seconds
  stampa(stderr, "tesmo-osserva: " + testo);
}

constexpr const char* kUso =
    "Uso: tesmo-osserva [--una-volta] [--senza-coda] [--senza-notifiche] [--tempo-verifica SECONDI] [--lotto "
    "N] "
    "[--cartelle-sorvegliate N] [progetto...]";

void aiuto() {
  std::printf(
      "%s\n\n"
      "Scrive il registro di Tesmo per i progetti indicati (senza progetti: quelli con la guardia accesa in\n"
      "config.json) ogni 2 secondi, e unisce i rami pronti in tesmo/raccolta, in ordine, verificandoli a "
      "lotti.\n\n"
      "  --una-volta            un solo giro, poi esce\n"
      "  --senza-coda           non unisce niente: i rami pronti restano solo in coda\n"
      "  --senza-notifiche      gli avvisi solo qui, non anche sul desktop (dove c'è un bus di sessione)\n"
      "  --tempo-verifica N     secondi concessi al comando di verifica (30 minuti se non detto)\n"
      "  --lotto N              quanti rami al più si verificano insieme (8 se non detto; 1 = uno alla "
      "volta)\n"
      "  --cartelle-sorvegliate N  cartelle dei worktree seguite con le notifiche dei cambi, in tutto (se "
      "non\n"
      "                         detto, su Linux un quarto di quelle che il sistema concede, almeno 4096);\n"
      "                         oltre, quei worktree si chiedono a git a ogni giro\n"
      "  --help                 questo aiuto\n"
      "  --version              la versione\n\n"
      "Dati in $TESMO_HOME (se non c'è, ~/.tesmo). Un solo osservatore alla volta per cartella dei dati.\n",
      kUso);
}

// Holds the data directory for this observer alone. A record lock is not inherited by the verification runs
// this process starts, so a restart is never refused because of them. The holder's pid when taken by another.
std::optional<long> unSoloOsservatore() {
  creaCartelle(Dove::base(), kPrivata);
  auto percorso = Dove::base() + "/osserva.lock";
  int fd = ::open(percorso.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;  // an unwritable data directory shows up as write errors instead
  struct flock blocco {};
  blocco.l_type = F_WRLCK;
  blocco.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &blocco) == 0) {
    // Kept open for the life of the process; who holds it and since when, for tesmo-pannello controlla.
    if (::ftruncate(fd, 0) == 0) ::dprintf(fd, "%ld %.0f\n", static_cast<long>(::getpid()), adesso());
    return std::nullopt;
  }
  ::fcntl(fd, F_GETLK, &blocco);
  ::close(fd);
  return blocco.l_type == F_UNLCK ? -1 : static_cast<long>(blocco.l_pid);
}

double monotono() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// This machine as the team of `progetto` knows it; nothing (said once) when it has no identity.
std::optional<Squadra::Macchina> membro(Stato& stato, const std::string& progetto) {
  if (!stato.macchina) stato.macchina = Squadra::macchina();
  if (!stato.macchina) {
    errore(stato, Squadra::fileMacchina() + " non si legge né si può creare: la squadra resta ferma.");
    return std::nullopt;
  }
  return Squadra::perProgetto(*stato.macchina, progetto);
}

// A project's team as one pass sees it, from before the queue's step to the registry.
struct Turno {
  Squadra::Patto patto{};
  Squadra::Macchina io{};
  std::vector<Git::Ramo> rami{};  // the project's branches before the queue's step
  Coda::InSquadra coda{};
  bool letti = true;   // the branches could be listed
  bool ferma = false;  // the team stays still here (no identity, or a copied one): no queue runs at all
};

// Before the queue's step: whether this machine runs the team's queue, and on what.
std::optional<Turno> primaDellaCoda(Stato& stato, const std::string& progetto) {
  auto patto = Squadra::patto(progetto);
  if (!patto) return std::nullopt;
  auto io = stato.squadre[progetto].doppia() ? std::nullopt : membro(stato, progetto);
  // Nor does this machine's own queue run in its place: its state and collection are the team's.
  if (!io) return Turno{.patto = *patto, .ferma = true};
  auto rami = Git::rami(progetto, Git::diretto());
  Turno t{*patto, *io, rami.value_or(std::vector<Git::Ramo>{}), {}, rami.has_value()};
  // Without the branches every declaration would look deleted: this pass the team's queue neither runs nor
  // hears of this machine's ready work.
  if (!rami) return t;
  auto& capitano = stato.capitani[progetto];
  capitano.eseguibile("\"" + perVirgolette(stato.agente) + "\"");
  std::vector<std::string> righe;
  t.coda = capitano.prima(progetto, t.patto, t.io, monotono(), stato.coda.has_value(),
                          Raccoglitore::tronco(Impostazioni::salvate(progetto), t.rami), t.rami, righe);
  for (const auto& riga : righe) stampa(stdout, riga);
  return t;
}

// After it: the team's queue published, the other machines' sessions and reservations come into the entry,
// this machine's go out.
void squadra(Stato& stato, const std::string& progetto, const Turno& turno, Osservato& osservato,
             double ora) {
  std::vector<std::string> righe;
  auto& capitano = stato.capitani[progetto];
  capitano.dopo(progetto, turno.patto, turno.io, monotono(), osservato.diSquadra, righe);
  auto pronti =
      turno.letti ? capitano.mie(progetto, turno.patto, turno.io, turno.rami) : capitano.pubblicate();
  for (const auto& riga : righe) stampa(stdout, riga);
  for (const auto& riga : stato.squadre[progetto].giro(progetto, turno.patto, turno.io, ora, monotono(),
                                                       *osservato.entrata, pronti))
    stampa(stdout, riga);
}

std::vector<std::string> progetti(Stato& stato) {
  if (stato.percorsi.empty()) {
    auto testo = leggiFile(Dove::config());
    auto valore = testo ? analizzaSenzaEccessi(*testo) : std::nullopt;
    if (testo && (!valore || !valore->is_object()))
      errore(stato, Dove::config() + " non si legge: non è un oggetto JSON.");
    return Impostazioni::conGuardia();
  }
  std::vector<std::string> chiavi;
  for (const auto& percorso : stato.percorsi) {
    if (auto chiave = chiaveDi(percorso)) {
      if (!Impostazioni::leggi(*chiave).guardia) {
        errore(stato, *chiave +
                          ": la guardia è spenta, quindi tesmo non ferma niente. Si accende con: "
                          "tesmo-pannello accendi " +
                          *chiave);
      }
      chiavi.push_back(*chiave);
    } else {
      errore(stato, percorso + " non è un progetto Git.");
    }
  }
  return chiavi;
}

// `accesa`: the git guard's setting as this pass read it.
void guardia(Stato& stato, const std::string& progetto, bool accesa) {
  if (accesa && (!GuardiaGit::installata(progetto) || GuardiaGit::daRiscrivere(progetto, stato.agente))) {
    auto esito = GuardiaGit::installa(progetto, stato.agente);
    if (esito.ok) {
      stampa(stdout, progetto + ": " + esito.msg);
    } else {
      errore(stato, esito.msg);
    }
  } else if (!accesa && GuardiaGit::installata(progetto)) {
    GuardiaGit::togli(progetto);
    stampa(stdout, progetto + ": guardia via git spenta.");
  }
}

void giro(Stato& stato) {
  Registro registro;
  registro.aggiornato = adesso();
  for (const auto& progetto : progetti(stato)) {
    auto [memoria, nuova] = stato.memorie.try_emplace(progetto);
    if (nuova) memoria->second.limita(stato.budget);
    auto turno = primaDellaCoda(stato, progetto);
    auto osservato = osserva(progetto, registro.aggiornato, stato.coda, &memoria->second,
                             &stato.code[progetto], turno ? &turno->coda : nullptr);
    if (!osservato.entrata) {
      errore(stato, osservato.errore);
      continue;
    }
    for (const auto& riga : osservato.righe) stampa(stdout, riga);
    for (const auto& perche : osservato.estranei) errore(stato, perche);  // once each
    if (osservato.impostazioni.squadra && turno && !turno->ferma) {
      squadra(stato, progetto, *turno, osservato, registro.aggiornato);
    } else if (!osservato.impostazioni.squadra) {
      stato.squadre.erase(progetto);  // a team joined again starts afresh
      stato.capitani.erase(progetto);
    }
    if (stato.coda) stato.sveglia.sorveglia(Coda::cartella(progetto), true);
    registro.progetti[progetto] = std::move(*osservato.entrata);
    guardia(stato, progetto, osservato.impostazioni.guardiaGit);
  }
  if (stato.conti) {
    for (const auto& riga : stato.conti->giro(registro)) stampa(stdout, riga);
  }
  auto scritto = Raccoglitore::scrivi(registro, Dove::registro());
  if (!scritto.ok()) {
    // One project that cannot be encoded must not leave the others without a registry.
    auto tolti = Raccoglitore::togliNonScrivibili(registro);
    for (const auto& [progetto, perche] : tolti) {
      errore(stato, progetto + " lasciato fuori dal registro: " + perche);
    }
    if (!tolti.empty()) scritto = Raccoglitore::scrivi(registro, Dove::registro());
  }
  if (!scritto.ok()) errore(stato, "non riesco a scrivere " + Dove::registro() + ": " + scritto.perche());
  auto nuovi = avvisi(stato.prima, registro);
  // Spending that dips under the limit (prices changed, a limit raised and lowered) must not say it twice.
  std::erase_if(nuovi, [&](const Avviso& a) {
    return iniziaCon(a.chiave, "budget|") && !stato.budgetDetti.insert(a.chiave).second;
  });
  for (const auto& avviso : nuovi) {
    stampa(stdout, avviso.titolo + ": " + avviso.testo);
    if (stato.notifiche) Notifica::invia("Tesmo: " + avviso.titolo, avviso.testo);
  }
  std::vector<std::string> chiavi;
  for (const auto& [chiave, voce] : registro.progetti) chiavi.push_back(chiave);
  Storia::aggiungi(
      Storia::detti(nuovi, chiavi, registro.aggiornato));  // what stato shows as the last notices
  auto conti = riassunto(registro);
  if (conti != stato.riassunto) {
    stampa(stdout, "Al lavoro: " + std::to_string(conti.alLavoro) +
                       ". In attesa: " + std::to_string(conti.inAttesa) + ".");
    stato.riassunto = conti;
  }
  std::fflush(stdout);
  stato.prima = std::move(registro);
}

}  // namespace

// Problems with the command line, named before anything starts: an option, its value, a project.
int sbagliato(const std::string& problema) {
  std::fprintf(stderr, "tesmo-osserva: %s\n%s\n", problema.c_str(), kUso);
  return 2;
}

int osservatore(const std::vector<std::string>& argomenti, const std::string& agente) {
  Stato stato;
  stato.agente = agente;
  if (stato.coda) stato.coda->eseguibile = "\"" + perVirgolette(agente) + "\"";  // pasted by agents
  bool unaVolta = false, senzaCoda = false, chiedeAiuto = false, chiedeVersione = false;
  auto coda = *stato.coda;
  using V = Opzione::Valore;
  const std::vector<Opzione> tabella{
      {"--help", V::nessuno, [&](const std::string&) { chiedeAiuto = true; }},
      {"--version", V::nessuno, [&](const std::string&) { chiedeVersione = true; }},
      {"--una-volta", V::nessuno, [&](const std::string&) { unaVolta = true; }},
      {"--senza-coda", V::nessuno, [&](const std::string&) { senzaCoda = true; }},
      {"--senza-notifiche", V::nessuno, [&](const std::string&) { stato.notifiche = false; }},
      {"--tempo-verifica", V::intero, [&](const std::string& v) { coda.limiteVerifica = std::stod(v); }, 1,
       1e9},
      {"--lotto", V::intero,
       [&](const std::string& v) { coda.lotto = static_cast<std::size_t>(std::stod(v)); }, 1, 64},
      {"--cartelle-sorvegliate", V::intero,
       [&](const std::string& v) { stato.budget->restanti = static_cast<std::size_t>(std::stod(v)); }, 0,
       1e9},
  };
  auto sbaglio = leggiOpzioni(argomenti, 1, tabella, stato.percorsi);
  if (chiedeAiuto || std::find(argomenti.begin() + 1, argomenti.end(), "--help") != argomenti.end()) {
    aiuto();
    return 0;
  }
  if (chiedeVersione) {
    std::printf("tesmo-osserva %s\n", TESMO_VERSIONE);
    return 0;
  }
  if (sbaglio) return sbagliato(*sbaglio);
  for (const auto& percorso : stato.percorsi) {
    if (!chiaveDi(percorso)) return sbagliato(percorso + " non è un progetto Git.");
  }
  stato.coda = coda;
  if (senzaCoda) stato.coda.reset();
  if (auto problema = Dove::problema()) {
    stampa(stderr, "tesmo-osserva: " + *problema);
    return 1;
  }
  if (auto altro = unSoloOsservatore()) {
    std::string chi = *altro > 0 ? " (processo " + std::to_string(*altro) + ")" : "";
    stampa(stderr,
           "tesmo-osserva: un altro osservatore" + chi + " sta già lavorando su " + Dove::base() + ".");
    return 1;
  }
  // Notices start from what the registry already said, so a restart does not repeat them.
  if (auto esistente = LetturaRegistro::leggi()) stato.prima = std::move(*esistente);
  stato.conti.emplace(stato.budget, Conti::listinoSpedito(argomenti[0]));
  for (;;) {
    giro(stato);
    if (unaVolta) return 0;
    stato.sveglia.aspetta(2);
  }
}

}  // namespace tesmo::Osservatore
