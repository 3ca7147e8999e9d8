#include "observer/osservatore.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"
#include "ready/pronti.hpp"
#include "reservations/prenotazioni.hpp"
#include "semaphore/semaforo.hpp"
#include "settings/impostazioni.hpp"

namespace tesmo::Osservatore {

namespace {

double modificato(const std::string& percorso) {
  struct stat info {};
  // A dirty file may be a deleted one, for which stat fails; the 0 then leaves the maximum in
  // ultimoCambio as it was.
  if (::stat(percorso.c_str(), &info) != 0) return 0;
  return static_cast<double>(info.st_mtime);
}

// Newest of the branch's last commit and the dirty files' modification times.
double ultimoCambio(const std::string& cartella, Git::Esecutore& git) {
  auto commit = git.run({.cartella = cartella,
                         .argomenti = {"log", "-1", "--format=%ct"},
                         .limite = 5,
                         .durata = Git::Durata::cartella});
  // With no output, as for a branch without commits, atof gives 0 and only the dirty files date
  // the tree; if there are none either, its age comes out as large as the current time.
  double ultimo = std::atof(commit.out.c_str());
  for (const auto& file : Raccoglitore::fileSporchi(cartella, git))
    ultimo = std::max(ultimo, modificato(cartella + "/" + file));
  return ultimo;
}

// A branch with commits after its declared one is at work again (the stop check holds its agent until it
// declares them); each agent gets the queue's notice for its branch.
void applicaAvvisi(ProgettoRegistro& entrata, const Coda::Esito& esito) {
  for (auto& s : entrata.sessioni) {
    bool dichiarato = s.stato == StatoSessione::pronto || s.stato == StatoSessione::inCoda ||
                      s.stato == StatoSessione::unito;
    // Only a declared state is overridden, and the age picks the new one: 24 gives lavora, 25
    // gives fermo.
    if (dichiarato && contiene(esito.oltre, s.ramo))
      s.stato = s.eta >= 25 ? StatoSessione::fermo : StatoSessione::lavora;
    if (auto it = esito.avvisi.find(s.ramo); it != esito.avvisi.end()) s.avviso = it->second;
  }
}

}  // namespace

std::vector<Albero> alberi(const std::string& porcelain, char separatore) {
  std::vector<Albero> risultato;
  bool spoglio = false;
  // Git prints "bare" after the "worktree" line, so the entry is already in the list when it
  // proves bare. Closing a record takes it out again and resets the flag, which would otherwise
  // remove the next tree too.
  auto chiudi = [&] {
    if (!risultato.empty() && spoglio) risultato.pop_back();
    spoglio = false;
  };
  for (const auto& riga : dividi(porcelain, separatore)) {
    if (riga.rfind("worktree ", 0) == 0) {
      chiudi();
      risultato.push_back({riga.substr(9), "HEAD"});
    } else if (!risultato.empty() && riga.rfind("branch ", 0) == 0) {
      auto ramo = riga.substr(7);
      risultato.back().ramo = ramo.rfind("refs/heads/", 0) == 0 ? ramo.substr(11) : ramo;
    } else if (riga == "bare") {
      spoglio = true;
    }
  }
  // No further "worktree" line follows the last record, so it has to be closed here.
  chiudi();
  return risultato;
}

std::vector<SessioneVista> sessioni(const std::vector<Albero>& lista, double ora, Git::Esecutore& git) {
  std::vector<SessioneVista> viste;
  for (const auto& albero : lista) {
    // A file time ahead of the clock would give a negative age, so it counts as 0. With ora at
    // 1000.7, a change at 990 gives 10 and one at 1005 gives 0. The upper bound below keeps the
    // cast within the integer's range.
    double eta = std::max(0.0, std::floor(ora - ultimoCambio(albero.percorso, git)));
    viste.push_back(
        {albero.percorso, albero.percorso, albero.ramo, static_cast<std::int64_t>(std::min(eta, 1e15))});
  }
  return viste;
}

std::vector<std::string> conflitti(const std::string& progetto, const std::string& a, const std::string& b,
                                   Git::Esecutore& git) {
  // Computes the merge in git's object store only: no working tree, index or branch changes.
  auto esito = git.run({.cartella = progetto,
                        .argomenti = {"merge-tree", "--write-tree", "--name-only", "-z", a, b},
                        .limite = 8,
                        .conErrori = false,
                        .rifila = false,
                        .durata = Git::Durata::commit});
  // An empty result covers a merge that succeeds, but also a timeout or a failure without output,
  // so it does not prove that the branches merge.
  if (esito.ok || esito.timedOut || esito.out.empty()) return {};
  std::vector<std::string> file;
  // The first piece is the id of the written tree, so reading starts at the NUL after it. For
  // "T\0a\0b\0\0", inizio goes 1, 3, 5, yielding "a" and "b"; the next NUL at 6 directly follows
  // and stops the loop.
  std::size_t inizio = esito.out.find('\0');
  while (inizio != std::string::npos && inizio + 1 < esito.out.size()) {
    auto fine = esito.out.find('\0', inizio + 1);
    if (fine == std::string::npos || fine == inizio + 1) break;  // an empty piece ends the file list
    file.push_back(esito.out.substr(inizio + 1, fine - inizio - 1));
    inizio = fine;
  }
  ordina(file, true);
  return file;
}

std::vector<ScontroPrevisto> previsti(const std::string& progetto,
                                      const std::vector<Sovrapposizione>& sovrapposte, Git::Esecutore& git) {
  std::vector<std::pair<std::string, std::string>> coppie;
  for (const auto& s : sovrapposte) {
    for (std::size_t i = 0; i < s.rami.size(); ++i) {
      for (std::size_t j = i + 1; j < s.rami.size(); ++j) coppie.emplace_back(s.rami[i], s.rami[j]);
    }
  }
  // Branches that share several files appear once per overlap. Sorting brings equal pairs
  // together, as std::unique needs, so each distinct pair costs one trial merge.
  std::sort(coppie.begin(), coppie.end());
  coppie.erase(std::unique(coppie.begin(), coppie.end()), coppie.end());
  std::vector<ScontroPrevisto> risultato;
  for (const auto& [a, b] : coppie) {
    auto file = conflitti(progetto, a, b, git);
    if (!file.empty()) risultato.push_back({{a, b}, std::move(file)});
  }
  return risultato;
}

std::string cartellaGitDi(const std::string& albero) {
  auto punto = albero + "/.git";
  if (eCartella(punto)) return reale(punto);
  auto testo = leggiFile(punto, 4096);
  if (!testo || testo->rfind("gitdir: ", 0) != 0) return "";
  auto dove = rifila(testo->substr(8));
  if (dove.empty()) return "";
  return reale(dove.front() == '/' ? dove : albero + "/" + dove);
}

bool gitDelProgetto(const std::string& cartellaGit, const std::string& comune) {
  if (cartellaGit.empty() || comune.empty()) return false;
  if (cartellaGit == comune) return true;
  auto sotto = comune + "/worktrees/";
  // One folder below worktrees/, not deeper: that is where git keeps a linked worktree's own files.
  return iniziaCon(cartellaGit, sotto) && cartellaGit.size() > sotto.size() &&
         cartellaGit.find('/', sotto.size()) == std::string::npos;
}

std::vector<Albero> alberiDegliAgenti(const std::vector<Albero>& lista, const std::string& tronco,
                                      const std::string& cartellaCoda) {
  std::vector<Albero> agenti;
  for (const auto& albero : lista) {
    // The added slash limits the match to trees inside the queue's folder: for "/x/q", "/x/q/p" is
    // dropped and "/x/q2" stays.
    if (albero.ramo == tronco || iniziaCon(albero.percorso, cartellaCoda + "/")) continue;
    agenti.push_back(albero);
  }
  return agenti;
}

Osservato osserva(const std::string& progetto, double ora, const std::optional<Coda::Opzioni>& coda,
                  Git::Memoria* memoria, Coda::Memoria* memoriaCoda, const Coda::InSquadra* squadra) {
  // NUL-separated: a worktree path may hold a line feed.
  auto elenco = Git::run({.cartella = progetto,
                          .argomenti = {"worktree", "list", "--porcelain", "-z"},
                          .limite = 5,
                          .conErrori = false,
                          .rifila = false});
  if (!elenco.ok) return {std::nullopt, progetto + " non è un progetto Git.", {}};
  // Read once and handed on: the queue never makes a trunk, and nothing here changes the settings.
  auto rami = Git::rami(progetto, Git::diretto()).value_or(std::vector<Git::Ramo>{});
  auto salvate = Impostazioni::salvate(progetto);
  Coda::Letti letti{Raccoglitore::tronco(salvate, rami), rami, std::move(salvate)};
  const auto& tronco = letti.tronco;
  auto impostazioni = Impostazioni::leggi(progetto, letti.salvate);
  Coda::Esito esito;
  std::optional<Coda::Esito> diSquadra;
  if (squadra != nullptr && squadra->coda) letti.squadra = &*squadra->coda;
  if (coda && (squadra == nullptr || squadra->coda)) {
    Coda::Memoria sola;  // without one kept by the caller, this pass remembers for itself
    esito = Coda::passo(progetto, std::filesystem::path(progetto).filename().string(), ora, *coda, letti,
                        memoriaCoda != nullptr ? *memoriaCoda : sola);
  }
  if (squadra != nullptr && squadra->coda && coda) {
    diSquadra = esito;
    esito = squadra->traduci(esito);
  } else if (squadra != nullptr && squadra->vista) {
    esito = squadra->traduci(*squadra->vista);
  }
  // From here on nothing moves a branch: answers can be reused.
  if (memoria && esito.mosso)
    memoria->inizia(progetto);
  else if (memoria)
    memoria->inizia(rami);
  Git::Esecutore& git = memoria ? static_cast<Git::Esecutore&>(*memoria) : Git::diretto();
  std::vector<Albero> agenti, fuori;
  std::vector<std::string> estranei;
  // The main checkout's git folder is the common one; a bare repository (no .git of its own) asks git.
  auto comune = cartellaGitDi(progetto);
  if (auto chiesta = comune.empty() ? Git::cartellaComune(progetto) : std::nullopt) comune = reale(*chiesta);
  for (auto& a : alberiDegliAgenti(alberi(elenco.out, '\0'), tronco, Coda::cartella(progetto))) {
    auto suo = cartellaGitDi(a.percorso);
    if (suo.empty() && !eCartella(a.percorso)) continue;  // gone: git lists it until pruned
    // A linked worktree's folder names the common one in its commondir file: git follows that, too.
    bool comuneDelProgetto = suo == comune || [&] {
      auto detto = rifila(leggiFile(suo + "/commondir", 4096).value_or(""));
      return !detto.empty() && reale(detto.front() == '/' ? detto : suo + "/" + detto) == comune;
    }();
    if (gitDelProgetto(suo, comune) && comuneDelProgetto) {
      agenti.push_back(std::move(a));
    } else {
      fuori.push_back(a);
      estranei.push_back(a.percorso + ": il suo .git punta a " + (suo.empty() ? "niente" : suo) +
                         ", fuori dal repository del progetto: non lo prendo per la sessione di un agente e "
                         "non ci lancio git.");
    }
  }
  if (memoria) {
    std::vector<std::string> cartelle;
    for (const auto& a : agenti) cartelle.push_back(a.percorso);
    memoria->sorveglia(cartelle);  // a worktree whose files stay still is not asked again
  }
  // Read once, after the queue's step has taken out what it judged.
  const auto dichiarate = Dove::leggiJSON(Dove::pronti());
  auto entrata =
      Raccoglitore::progetto(progetto, sessioni(agenti, ora, git), Raccoglitore::pronti(dichiarate, progetto),
                             tronco, impostazioni.guardia, git);
  Raccoglitore::applicaCoda(entrata, esito.ordine ? *esito.ordine : Pronti::ordine(dichiarate, progetto),
                            esito.uniti, esito.daSistemare);
  applicaAvvisi(entrata, esito);
  entrata.cicatrici = std::move(esito.cicatrici);
  entrata.verifica = std::move(esito.verifica);
  entrata.inVerifica = std::move(esito.inVerifica);
  entrata.riservati = impostazioni.riservati;
  entrata.protetti = Raccoglitore::intoccabili(impostazioni);
  // Still the project's folder to the warden: its reservations and refusals hold for edits there.
  for (const auto& a : fuori) entrata.cartelle.push_back(a.percorso);
  entrata.budget = impostazioni.budget;
  entrata.budgetDuro = impostazioni.budgetDuro;
  entrata.prenotazioni = Prenotazioni::elenco(progetto, ora);
  Semaforo::sgombra(progetto);  // the observer clears what dead holders and waiters left
  entrata.semaforo = Semaforo::chi(progetto);
  entrata.previsti = previsti(progetto, entrata.sovrapposizioni, git);
  return {std::move(entrata), "", std::move(esito.righe), std::move(impostazioni), std::move(diSquadra),
          std::move(estranei)};
}

}  // namespace tesmo::Osservatore
