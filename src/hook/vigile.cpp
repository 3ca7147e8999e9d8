#include "hook/vigile.hpp"

#include <algorithm>
#include <memory>
#include <set>

#include "base/texto.hpp"
#include "registry/luogo.hpp"
#include "registry/parole.hpp"
#include "reservations/prenotazioni.hpp"

namespace tesmo {

namespace Vigile {

namespace {

using risposta::Blocca;
using risposta::Contesto;
using risposta::Niente;

// P is C, or lies below C at a "/" boundary.
bool dentro(const std::string& percorso, const std::string& cartella) {
  return uguali(percorso, cartella) || iniziaCon(percorso, cartella + "/");
}

struct Scena {
  const ProgettoRegistro& progetto;
  const std::string& chiave;
  const Sessione* mia;
  std::vector<const Sessione*> altri;     // other branches' sessions, merged ones left out
  const std::vector<Toccati>* riassunti;  // of each session, when the reader gave them instead of lists
  const std::vector<Scritto>* scritti = nullptr;  // what the tool use writes, when the caller has read it
};

std::string testoPrenotato(const std::string& file, const std::string& ramo) {
  return "Tesmo: " + file + " è prenotato dal ramo " + ramo +
         ". Lavora su altri file, oppure chiedi a chi usa Tesmo di liberarlo.";
}

std::string promemoriaSistemare(const Sessione& mia) {
  const auto& scontro = *mia.scontro;
  if (!scontro.file.empty()) {
    return "Tesmo: il tuo ramo " + mia.ramo + " non si unisce. Si scontra con " + scontro.con +
           " su: " + unisci(scontro.file, ", ") +
           ". Aggiornati con git merge tesmo/raccolta, sistema i conflitti, salva e rilancia " +
           eseguibileTesmo() + " pronto.";
  }
  return "Tesmo: il tuo ramo " + mia.ramo +
         " non supera la verifica dopo l'unione. Aggiornati con git merge tesmo/raccolta, sistema, salva e "
         "rilancia " +
         eseguibileTesmo() + " pronto.";
}

Risposta inizioSessione(const Scena& scena) {
  std::vector<std::string> righe{
      "Tesmo tiene d'occhio questo progetto. Non unire e non fare push: quando hai finito "
      "e salvato tutto, lancia " +
      eseguibileTesmo() + " pronto \"cosa hai fatto\"."};
  std::set<std::string> visti;  // composed: equivalent names are one branch
  for (const auto* s : scena.altri) {
    if (!visti.insert(nfc(s->ramo)).second) continue;
    auto toccati = scena.riassunti
                       ? (*scena.riassunti)[static_cast<std::size_t>(s - scena.progetto.sessioni.data())]
                       : primiToccati(*s, kPrimiNomi);
    if (toccati.tutti == 0) continue;
    auto nomi = unisci(toccati.primi, ", ");
    if (toccati.tutti > kPrimiNomi) nomi += " e altri " + std::to_string(toccati.tutti - kPrimiNomi);
    righe.push_back(s->ramo + " (" + std::string(etichetta(s->stato)) + "): " + nomi);
  }
  return Contesto{unisci(righe, "\n")};
}

// The root a file (cleaned) is read against: the own session's root, else the longest extra folder holding
// it, else the project's key.
const std::string& radiceDi(const ProgettoRegistro& progetto, const std::string& chiave, const Sessione* mia,
                            const std::string& file) {
  if (mia) return mia->radice;
  const std::string* radice = nullptr;
  for (const auto& cartella : progetto.cartelle) {
    if (dentro(file, cartella) && (radice == nullptr || caratteri(cartella) > caratteri(*radice)))
      radice = &cartella;
  }
  return radice ? *radice : chiave;
}

// The event's file relative to the root it is read against: `indicata` when given, else radiceDi. Nothing
// when the file lies outside that root.
std::optional<std::string> relativo(const ProgettoRegistro& progetto, const std::string& chiave,
                                    const Sessione* mia, const std::string& chiesto,
                                    const std::string* indicata = nullptr) {
  // "a/./b", "a//b" and "a/x/../b" name a/b.
  auto file = chiesto.empty() ? chiesto : pulisciPercorso(chiesto);
  const auto& radice = indicata ? *indicata : radiceDi(progetto, chiave, mia, file);
  if (uguali(file, radice) || !iniziaCon(file, radice + "/")) return std::nullopt;
  return restoDopo(file, radice + "/");
}

std::string lavoroAltrui(const Sessione& s, const std::string& file, const std::string& tronco) {
  auto inizio = "Tesmo: il file " + file + " è già stato modificato dal ramo " + s.ramo + " (" +
                std::string(etichetta(s.stato)) + ", " + std::to_string(s.eta / 60) + " minuti fa";
  if (s.remoto.empty()) {
    return inizio + "). Prima di cambiarlo guarda cosa ha fatto: " + comandoDiff(tronco, s.ramo, file);
  }
  return inizio + ", sul Mac " + s.remoto + "). Prima di cambiarlo guarda cosa ha fatto: git fetch, poi " +
         comandoDiff(tronco, s.ramo, file, "origin/");
}

// Whether a path lies in a git folder (a component ".git", in any case: macOS's file systems ignore it), or
// is the ".git" file that tells a worktree where its git folder is.
bool nellaCartellaGit(std::string_view percorso) {
  std::size_t inizio = 0;
  while (inizio <= percorso.size()) {
    auto fine = std::min(percorso.find('/', inizio), percorso.size());
    auto p = percorso.substr(inizio, fine - inizio);
    if (p.size() == 4 && p[0] == '.' && (p[1] | 0x20) == 'g' && (p[2] | 0x20) == 'i' && (p[3] | 0x20) == 't')
      return true;
    inizio = fine + 1;
  }
  return false;
}

std::string testoFileDiGit(const std::string& percorso) {
  return "Tesmo: " + percorso +
         " è un file di git: impostazioni e hook scritti lì girerebbero anche per Tesmo e per chi lo usa. "
         "Lascialo stare; se serve, chiedilo a chi usa Tesmo.";
}

Risposta giudicaFile(const Scena& scena, const std::string& percorso, const std::string* radice = nullptr) {
  // Git's settings and hooks run later as the observer and the person: an agent writes none of them, not
  // even by hand.
  if (nellaCartellaGit(percorso)) return Blocca{testoFileDiGit(percorso)};
  auto relativa = relativo(scena.progetto, scena.chiave, scena.mia, percorso, radice);
  if (!relativa) return Niente{};
  const auto& file = *relativa;
  const auto& tronco = scena.progetto.tronco;
  auto mioRamo = scena.mia ? scena.mia->ramo : std::string();
  if (auto ramo = Prenotazioni::chi(file, scena.progetto.prenotazioni, mioRamo)) {
    return Blocca{testoPrenotato(file, *ramo)};
  }
  if (scena.mia) {
    if (auto altro = scontroPrevisto(scena.progetto, scena.mia->ramo, file)) {
      return Contesto{
          "Tesmo: su " + file + " il tuo ramo e " + *altro +
          " si scontrano già: oggi l'unione fallirebbe. Guarda cosa ha fatto e adattati alle sue righe: " +
          comandoDiff(tronco, *altro, file)};
    }
  }
  for (const auto* s : scena.altri) {
    if (contiene(s->file, file) || contiene(s->sporchi, file))
      return Contesto{lavoroAltrui(*s, file, tronco)};
  }
  return Niente{};
}

// A file a shell command writes, refused as an edit of it is when another branch reserved it; a folder
// removed, moved or checked out also when another branch reserved something below it.
std::optional<Risposta> rifiutoScrittura(const Scena& scena, const Scritto& scritto) {
  if (nellaCartellaGit(scritto.percorso)) return Blocca{testoFileDiGit(scritto.percorso)};
  auto relativa = relativo(scena.progetto, scena.chiave, scena.mia, scritto.percorso);
  if (!relativa) return std::nullopt;
  auto mioRamo = scena.mia ? scena.mia->ramo : std::string();
  const auto& prenotazioni = scena.progetto.prenotazioni;
  if (auto ramo = Prenotazioni::chi(*relativa, prenotazioni, mioRamo))
    return Blocca{testoPrenotato(*relativa, *ramo)};
  if (!scritto.cartella) return std::nullopt;
  auto sotto = (finisceCon(*relativa, "/") ? *relativa : *relativa + "/");
  for (const auto& record : prenotazioni) {
    if (uguali(record.ramo, mioRamo)) continue;
    for (const auto& voce : record.file) {
      if (iniziaCon(voce, sotto)) return Blocca{testoPrenotato(voce, record.ramo)};
    }
  }
  return std::nullopt;
}

Risposta giudicaComando(const Scena& scena, const EventoHook& evento) {
  const auto& comando = evento.comando;
  auto giudizio =
      giudicaRiga(comando, scena.progetto.tronco, scena.progetto.riservati, scena.progetto.protetti);
  if (giudizio.pericoloso) return Blocca{*giudizio.pericoloso};
  std::vector<Scritto> letti;
  if (scena.scritti == nullptr) letti = fileScritti(evento);
  for (const auto& scritto : scena.scritti ? *scena.scritti : letti) {
    if (auto rifiuto = rifiutoScrittura(scena, scritto)) return *rifiuto;
  }
  auto& riservato = giudizio.riservato;
  if (!riservato) return Niente{};
  auto mostrato = rifila(comando);
  if (mostrato.find('\n') != std::string::npos || mostrato.find('"') != std::string::npos ||
      caratteri(mostrato, 161) > 160) {
    mostrato = *riservato;
  }
  // Escaped for the double quotes it is shown in: pasting the suggestion must run nothing else.
  return Blocca{"Tesmo: " + *riservato + " si lancia uno alla volta. Usa: " + eseguibileTesmo() + " fai \"" +
                perVirgolette(mostrato) + "\""};
}

// Each file an MCP tool writes judged as an edit of it: the first refusal, else the first word on one.
Risposta giudicaMcp(const Scena& scena, const EventoHook& evento) {
  std::vector<Scritto> letti;
  if (scena.scritti == nullptr) letti = fileScritti(evento);
  std::optional<Risposta> primo;
  for (const auto& scritto : scena.scritti ? *scena.scritti : letti) {
    auto verdetto = giudicaFile(scena, scritto.percorso);
    if (std::holds_alternative<Blocca>(verdetto)) return verdetto;
    if (!primo && !std::holds_alternative<Niente>(verdetto)) primo = std::move(verdetto);
  }
  return primo.value_or(Niente{});
}

bool eMcp(std::string_view strumento) { return strumento.rfind("mcp__", 0) == 0; }

Risposta usoStrumento(const Scena& scena, const EventoHook& evento) {
  if (scrive(evento.strumento)) return giudicaFile(scena, evento.file);
  if (lanciaComandi(evento.strumento)) return giudicaComando(scena, evento);
  if (eMcp(evento.strumento)) return giudicaMcp(scena, evento);
  return Niente{};
}

Risposta stop(const Scena& scena, const EventoHook& evento) {
  if (evento.stopAttivo || !scena.mia || uguali(scena.mia->ramo, scena.progetto.tronco)) return Niente{};
  const auto& mia = *scena.mia;
  if (!mia.file.empty() && (mia.stato == StatoSessione::lavora || mia.stato == StatoSessione::fermo)) {
    return Blocca{"Tesmo: hai commit non ancora dichiarati su " + mia.ramo + ". Se hai finito lancia " +
                  eseguibileTesmo() + " pronto \"cosa hai fatto\", altrimenti prosegui."};
  }
  // A branch the queue cannot take is work left unfinished: the agent hears why before it stops.
  if (mia.stato == StatoSessione::daSistemare) {
    return Blocca{"Tesmo: il tuo ramo " + mia.ramo + " è da sistemare: " + motivoDaSistemare(mia) +
                  ". Sistemalo e rilancia " + eseguibileTesmo() +
                  " pronto \"cosa hai fatto\", altrimenti prosegui."};
  }
  return Niente{};
}

// With a hard budget, a project that spent past it today gets no more edits or shell commands (Bash,
// Monitor, PowerShell) until the next day (UTC); reading tools are let through.
std::optional<std::string> oltreIlBudget(const Scena& scena, const EventoHook& evento) {
  const auto& p = scena.progetto;
  if (!p.budgetDuro || !(p.budget > 0) || !(p.spesaOggi > p.budget)) return std::nullopt;
  if (!scrive(evento.strumento) && !lanciaComandi(evento.strumento)) return std::nullopt;
  return "Tesmo: oggi gli agenti di " + p.nome + " hanno speso " + dollari(p.spesaOggi) +
         ", oltre il budget duro di " + dollari(p.budget) +
         " al giorno: fino a domani (UTC) niente modifiche né comandi, leggere si può. Chi usa Tesmo lo alza "
         "con tesmo-pannello accendi " +
         parolaShell(scena.chiave) + " --budget N (o budget = N in tesmo.toml).";
}

// A tool use: a branch to fix hears why first, unless the use is refused (the reminder is told once, and
// would then leave a refusal unsaid); the queue's word on the agent's own branch (why it is out, what is
// not taken) is told where there is nothing else to say: once told it is silent, and a refusal or another
// agent's work must still speak.
Risposta strumento(const Scena& scena, const EventoHook& evento) {
  if (auto rifiuto = oltreIlBudget(scena, evento)) return Blocca{*rifiuto};
  auto verdetto = usoStrumento(scena, evento);
  if (scena.mia && scena.mia->stato == StatoSessione::daSistemare && scena.mia->scontro &&
      scena.mia->avviso.empty()) {
    if (std::holds_alternative<Blocca>(verdetto)) return verdetto;
    return Contesto{promemoriaSistemare(*scena.mia)};
  }
  if (scena.mia && !scena.mia->avviso.empty() && std::holds_alternative<Niente>(verdetto))
    return Contesto{scena.mia->avviso};
  return verdetto;
}

// What a verdict asks of the sessions' file lists, so that a light read keeps just that.
enum class Bisogno {
  nessuna,    // no entry
  primaVoce,  // whether each list is empty
  unFile,     // the entries naming the one file the event writes
  riassunti,  // each session's first names and count
};

// The events with a verdict: the one description that both the reader's choice and the verdict follow.
struct Domanda {
  std::string_view evento;
  Bisogno (*bisogno)(const EventoHook&);
  Risposta (*rispondi)(const Scena&, const EventoHook&);
};

const Domanda kDomande[] = {
    {"SessionStart", [](const EventoHook&) { return Bisogno::riassunti; },
     [](const Scena& scena, const EventoHook&) { return inizioSessione(scena); }},
    {"PreToolUse",
     [](const EventoHook& e) {
       return scrive(e.strumento) || (eMcp(e.strumento) && !fileMcp(e).empty()) ? Bisogno::unFile
                                                                                : Bisogno::nessuna;
     },
     strumento},
    {"Stop", [](const EventoHook&) { return Bisogno::primaVoce; }, stop},
};

const Domanda* domandaPer(std::string_view evento) {
  for (const auto& domanda : kDomande) {
    if (domanda.evento == evento) return &domanda;
  }
  return nullptr;
}

}  // namespace

bool scrive(std::string_view strumento) {
  return strumento == "Edit" || strumento == "Write" || strumento == "MultiEdit" ||
         strumento == "NotebookEdit";
}

bool lanciaComandi(std::string_view strumento) {
  return strumento == "Bash" || strumento == "Monitor" || strumento == "PowerShell";
}

bool chiavePercorso(std::string_view chiave) {
  return chiave == "path" || chiave == "file_path" || chiave == "filePath" || chiave == "relative_path" ||
         chiave == "destination" || chiave == "target" || chiave == "source";
}

namespace {

// The words of an MCP tool's own name (after `mcp__<server>__`), lowercase: split at every character
// but a letter or a digit, and where a lowercase letter meets an uppercase one.
std::vector<std::string> paroleDelNome(std::string_view strumento) {
  strumento.remove_prefix(5);
  if (auto server = strumento.find("__"); server != std::string_view::npos)
    strumento.remove_prefix(server + 2);
  std::vector<std::string> parole(1);
  char prima = '\0';
  for (char c : strumento) {
    bool lettera = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    bool maiuscola = c >= 'A' && c <= 'Z';
    if (!lettera || (maiuscola && prima >= 'a' && prima <= 'z')) {
      if (!parole.back().empty()) parole.emplace_back();
    }
    if (lettera) parole.back() += static_cast<char>(maiuscola ? c - 'A' + 'a' : c);
    prima = c;
  }
  if (parole.back().empty()) parole.pop_back();
  return parole;
}

bool unaDi(const std::vector<std::string>& parole, std::initializer_list<std::string_view> cercate) {
  return std::any_of(parole.begin(), parole.end(), [&](const std::string& p) {
    return std::find(cercate.begin(), cercate.end(), p) != cercate.end();
  });
}

}  // namespace

std::vector<std::string> fileMcp(const EventoHook& evento) {
  if (!eMcp(evento.strumento) || evento.percorsi.empty()) return {};
  // A tool whose name says only that it reads is not judged; any other naming a path is, as an edit:
  // an unknown verb weighs as a write.
  auto parole = paroleDelNome(evento.strumento);
  bool scrittura = unaDi(
      parole, {"write",  "edit",  "create", "make",      "mkdir",    "move",     "mv",   "rename", "delete",
               "remove", "rm",    "unlink", "copy",      "cp",       "replace",  "str",  "append", "insert",
               "patch",  "save",  "put",    "upload",    "download", "truncate", "set",  "update", "modify",
               "change", "apply", "touch",  "overwrite", "add",      "new",      "store"});
  bool lettura = unaDi(parole, {"read",  "get",    "list",  "search", "find",     "stat",    "info",
                                "view",  "show",   "cat",   "head",   "tail",     "grep",    "glob",
                                "tree",  "exists", "query", "fetch",  "describe", "inspect", "lookup",
                                "count", "check",  "watch", "diff",   "status",   "log",     "open"});
  if (lettura && !scrittura) return {};
  bool sposta = unaDi(parole, {"move", "mv", "rename"});
  std::vector<std::string> file;
  for (const auto& [chiave, valore] : evento.percorsi) {
    if (valore.empty() || (chiave == "source" && !sposta)) continue;
    auto assoluto = valore.front() == '/' ? valore : evento.cwd + "/" + valore;
    if (std::find(file.begin(), file.end(), assoluto) == file.end()) file.push_back(std::move(assoluto));
  }
  return file;
}

std::vector<Scritto> fileScritti(const EventoHook& evento) {
  if (scrive(evento.strumento)) {
    if (evento.file.empty()) return {};
    return {{evento.file, false}};
  }
  std::vector<Scritto> scritti;
  if (eMcp(evento.strumento)) {
    for (auto& f : fileMcp(evento)) scritti.push_back({std::move(f), false});
  } else if (lanciaComandi(evento.strumento)) {
    scritti = scrittiDa(evento.comando);
    for (auto& s : scritti) {
      if (s.percorso.front() != '/') s.percorso = evento.cwd + "/" + s.percorso;
    }
  }
  return scritti;
}

std::optional<Raggiunto> raggiunto(const ProgettoRegistro& progetto, const std::string& chiave,
                                   const std::string& reale,
                                   const std::function<std::string(const std::string&)>& risolvi) {
  std::vector<const std::string*> radici;
  for (const auto& s : progetto.sessioni) radici.push_back(&s.radice);
  radici.push_back(&chiave);
  for (const auto& c : progetto.cartelle) radici.push_back(&c);
  const Canonico cercato(reale);
  // As written first: resolving every folder costs system calls, and the registry mostly spells them so.
  for (bool risolte : {false, true}) {
    std::optional<Raggiunto> migliore;
    std::size_t lunghezza = 0;
    for (const auto* radice : radici) {
      auto forma = risolte ? risolvi(*radice) : *radice;
      if (forma.empty() || !cercato.sotto(forma) || cercato.uguale(forma)) continue;
      auto n = caratteri(forma);
      if (migliore && n <= lunghezza) continue;
      lunghezza = n;
      migliore = Raggiunto{*radice, *radice + "/" + restoDopo(reale, forma + "/")};
    }
    if (migliore) return migliore;
  }
  return std::nullopt;
}

std::optional<std::string> radiceLetta(const EventoHook& evento, const Registro& registro) {
  auto trovato = posto(evento.cwd, registro);
  if (trovato.chiave == nullptr) return std::nullopt;
  const auto* entrata = progettoDi(registro, *trovato.chiave);
  if (entrata == nullptr) return std::nullopt;
  return radiceDi(*entrata, *trovato.chiave, trovato.sessione, pulisciPercorso(evento.file));
}

LetturaRegistro::Scelto sceltoPerFile(const std::string& chiave, const std::string& relativa) {
  LetturaRegistro::Scelto scelto{chiave};
  auto cercato = std::make_shared<Canonico>(relativa);
  scelto.cercato = cercato->forma();
  scelto.tieni = [cercato](std::size_t, std::string_view voce) { return cercato->uguale(voce); };
  scelto.primi = 1;  // whether a list holds it, not how often
  return scelto;
}

LetturaRegistro::Scelto sceltoPerFile(const std::string& chiave, const std::vector<std::string>& relative) {
  if (relative.size() == 1) return sceltoPerFile(chiave, relative.front());
  LetturaRegistro::Scelto scelto{chiave};
  auto cercati = std::make_shared<std::vector<Canonico>>(relative.begin(), relative.end());
  scelto.tieni = [cercati](std::size_t, std::string_view voce) {
    return std::any_of(cercati->begin(), cercati->end(), [&](const Canonico& c) { return c.uguale(voce); });
  };
  scelto.primi = relative.size();
  return scelto;
}

LetturaRegistro::Scelta sceltaPer(const EventoHook& tutto, std::shared_ptr<Riassunti> riassunti) {
  // Everything but the command, which may run to megabytes and plays no part in the choice.
  EventoHook evento{tutto.evento, tutto.cwd,        tutto.strumento, tutto.file,
                    {},           tutto.stopAttivo, tutto.percorsi};
  return [evento, riassunti](const Registro& registro) -> std::optional<LetturaRegistro::Scelto> {
    auto trovato = posto(evento.cwd, registro);
    if (trovato.chiave == nullptr) return std::nullopt;
    LetturaRegistro::Scelto scelto{*trovato.chiave};
    const auto* domanda = domandaPer(evento.evento);
    auto bisogno = domanda != nullptr ? domanda->bisogno(evento) : Bisogno::nessuna;
    if (bisogno == Bisogno::unFile) {
      std::vector<std::string> relative;
      const auto& progetto = registro.progetti.at(*trovato.chiave);
      for (const auto& f :
           scrive(evento.strumento) ? std::vector<std::string>{evento.file} : fileMcp(evento)) {
        if (auto file = relativo(progetto, *trovato.chiave, trovato.sessione, f)) relative.push_back(*file);
      }
      if (!relative.empty()) return sceltoPerFile(*trovato.chiave, relative);
      bisogno = Bisogno::nessuna;
    }
    switch (bisogno) {
      case Bisogno::nessuna:
        scelto.tieni = [](std::size_t, std::string_view) { return false; };
        scelto.primi = 0;
        break;
      case Bisogno::primaVoce:
        scelto.tieni = [](std::size_t tenuti, std::string_view) { return tenuti == 0; };
        scelto.primi = 1;
        break;
      case Bisogno::riassunti:  // if the reader has them; else the lists whole
        scelto.riassunti = riassunti;
        break;
      case Bisogno::unFile:
        break;
    }
    return scelto;
  };
}

namespace {

// The scene of a fresh registry's guarded project holding `cwd`; nothing when there is none to act on.
// `riassunti`, when they are the project's, stand for its sessions' file lists.
std::optional<Scena> scenaPer(const std::string& cwd, const std::optional<Registro>& registro, double ora,
                              const Riassunti* riassunti = nullptr) {
  if (!registro) return std::nullopt;
  if (!Freschezza::fresco(registro->aggiornato, ora, Freschezza::Futuro::entroAnticipo)) return std::nullopt;
  auto luogo = posto(cwd, *registro);
  if (luogo.chiave == nullptr) return std::nullopt;
  const auto* entrata = progettoDi(*registro, *luogo.chiave);
  if (entrata == nullptr || !entrata->guardia) return std::nullopt;

  bool riassunto = riassunti != nullptr && riassunti->letti && riassunti->chiave == *luogo.chiave &&
                   riassunti->sessioni.size() == entrata->sessioni.size();
  Scena scena{*entrata, *luogo.chiave, luogo.sessione, {}, riassunto ? &riassunti->sessioni : nullptr};
  for (const auto& s : entrata->sessioni) {
    if (scena.mia && uguali(s.ramo, scena.mia->ramo)) continue;
    if (s.stato == StatoSessione::unito) continue;
    scena.altri.push_back(&s);
  }
  return scena;
}

}  // namespace

Risposta decidiRaggiunto(const EventoHook& evento, const std::optional<Registro>& registro, double ora,
                         const std::string& radice) {
  auto scena = scenaPer(evento.cwd, registro, ora);
  if (!scena || evento.evento != "PreToolUse") return Niente{};
  return giudicaFile(*scena, evento.file, &radice);
}

Risposta decidi(const EventoHook& evento, const std::optional<Registro>& registro, double ora,
                const Riassunti* riassunti, const std::vector<Scritto>* scritti) {
  const auto* domanda = domandaPer(evento.evento);
  if (domanda == nullptr) return Niente{};
  auto scena = scenaPer(evento.cwd, registro, ora, riassunti);
  if (!scena) return Niente{};
  scena->scritti = scritti;
  return domanda->rispondi(*scena, evento);
}

}  // namespace Vigile

}  // namespace tesmo
