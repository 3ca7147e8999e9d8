#include <set>
#include <utility>

#include "base/file.hpp"
#include "base/git.hpp"
#include "base/texto.hpp"
#include "queue/coda.hpp"
#include "queue/verifica.hpp"
#include "ready/pronti.hpp"
#include "registry/raccoglitore.hpp"
#include "reservations/prenotazioni.hpp"
#include "semaphore/semaforo.hpp"
#include "settings/impostazioni.hpp"

namespace tesmo::Coda {

namespace {

constexpr const char* kRifRaccolta = "refs/heads/tesmo/raccolta";
constexpr double kAttesaGit =
    60;  // merges of large trees take a while; a hung git must not stop the observer

// Merges are made by the queue, not by any person or agent.
const std::map<std::string, std::string> kIdentita = {{"GIT_AUTHOR_NAME", "Tesmo"},
                                                      {"GIT_AUTHOR_EMAIL", "tesmo@localhost"},
                                                      {"GIT_COMMITTER_NAME", "Tesmo"},
                                                      {"GIT_COMMITTER_EMAIL", "tesmo@localhost"}};

// The repository the queue merges in: bare, its own configuration and attributes (no merge driver, filter or
// replacement an agent set in the project applies), writing into the project's object store.
struct Fusioni {
  std::string cartella, oggetti;
};
std::optional<Fusioni> fusioni(const std::string& progetto) {
  static std::map<std::string, Fusioni> pronte;
  if (auto it = pronte.find(progetto); it != pronte.end() && eCartella(it->second.cartella))
    return it->second;
  auto comune =
      Git::run({.cartella = progetto, .argomenti = {"rev-parse", "--git-common-dir"}, .limite = kAttesaGit});
  if (!comune.ok || comune.out.empty()) return std::nullopt;
  Fusioni f{cartella(progetto) + "/fusioni.git",
            (comune.out.front() == '/' ? comune.out : progetto + "/" + comune.out) + "/objects"};
  if (!eCartella(f.cartella)) {
    creaCartelle(cartella(progetto), kPrivata);
    if (!Git::run({.cartella = cartella(progetto),
                   .argomenti = {"init", "-q", "--bare", "--template=", f.cartella},
                   .limite = kAttesaGit})
             .ok)
      return std::nullopt;
  }
  return pronte[progetto] = f;
}

// Every git of the queue runs with hooks, the file monitor and replacement objects off; the questions about
// commits and the merges themselves run in the queue's own repository. When that cannot be had they fail:
// the queue then stops rather than merge with the project's own drivers.
EsitoGit git(const std::string& progetto, std::vector<std::string> argomenti, bool conStderr = true,
             bool trim = true, std::map<std::string, std::string> env = {}) {
  static const std::set<std::string> kDiOggetti = {"merge-base", "rev-list", "merge-tree", "cat-file",
                                                   "commit-tree"};
  env["GIT_NO_REPLACE_OBJECTS"] = "1";
  auto dove = progetto;
  if (!argomenti.empty() && kDiOggetti.count(argomenti.front()) != 0) {
    auto f = fusioni(progetto);
    if (!f) return {false, "non riesco a preparare il repository della coda", false};
    dove = f->cartella;
    env["GIT_DIR"] = f->cartella;
    env["GIT_OBJECT_DIRECTORY"] = f->oggetti;
  }
  argomenti.insert(argomenti.begin(), {"-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false"});
  return Git::run({.cartella = dove,
                   .argomenti = argomenti,
                   .limite = kAttesaGit,
                   .conErrori = conStderr,
                   .rifila = trim,
                   .ambiente = env});
}

// The branches' tips; a symbolic tesmo/raccolta is reported with what it points at.
void teste(const std::string& progetto, Fatti& f) {
  auto esito =
      git(progetto, {"for-each-ref", "--format=%(refname)%00%(objectname)%00%(symref)", "refs/heads"});
  if (!esito.ok) return;
  for (const auto& riga : dividi(esito.out, '\n')) {
    auto pezzi = dividi(riga, '\0');
    if (pezzi.size() < 2 || !iniziaCon(pezzi[0], "refs/heads/")) continue;
    auto ramo = pezzi[0].substr(11);
    f.teste[ramo] = pezzi[1];
    if (ramo == kRaccolta && pezzi.size() > 2 && !pezzi[2].empty()) f.simbolica = pezzi[2];
  }
}

// A branch whose name git will not hold beside tesmo/raccolta: "tesmo", or one below "tesmo/raccolta/".
std::optional<std::string> ostacolo(const Fatti& f) {
  if (f.teste.count(std::string(kRaccolta)) != 0) return std::nullopt;
  for (const auto& [ramo, testa] : f.teste) {
    if (ramo == "tesmo" || iniziaCon(ramo, std::string(kRaccolta) + "/")) return ramo;
  }
  return std::nullopt;
}

// Between two commits the answer never changes: asked once per pair, not every pass. Only a clear answer
// is kept; a git that failed this once says nothing.
// Nothing when git could not tell (a time-out, an object it cannot read).
std::optional<bool> discende(const std::string& progetto, const std::string& a, const std::string& b) {
  static std::map<std::pair<std::string, std::string>, bool> saputi;
  if (a == b) return true;
  if (auto it = saputi.find({a, b}); it != saputi.end()) return it->second;
  auto esito = git(progetto, {"merge-base", "--is-ancestor", a, b}, true);
  if (!esito.ok && (esito.timedOut || !esito.out.empty())) return std::nullopt;
  if (saputi.size() > 4096) saputi.clear();  // bounded: a long-lived observer must not grow without end
  saputi[{a, b}] = esito.ok;
  return esito.ok;
}

bool antenato(const std::string& progetto, const std::string& a, const std::string& b) {
  return discende(progetto, a, b).value_or(false);
}

// The commits of a collection tip the queue did not set, newest first, at most a few dozen.
std::vector<std::string> estranei(const std::string& progetto, const Fatti& f, const Stato& stato) {
  if (!f.testaRaccolta || (!f.simbolica && (stato.raccolta.empty() || *f.testaRaccolta == stato.raccolta)))
    return {};
  std::vector<std::string> argomenti{"rev-list", "--max-count=32", *f.testaRaccolta, "^" + f.testaTronco};
  if (!stato.raccolta.empty()) argomenti.push_back("^" + stato.raccolta);
  auto esito = git(progetto, argomenti, false);
  return esito.ok ? dividi(esito.out, '\n') : std::vector<std::string>{*f.testaRaccolta};
}

std::optional<Fatti> raccogli(const std::string& progetto, const std::string& troncoDato,
                              const Stato& stato) {
  Fatti f;
  f.tronco = troncoDato;
  teste(progetto, f);
  auto tronco = f.teste.find(f.tronco);
  if (tronco == f.teste.end()) return std::nullopt;  // no commit on the trunk yet: nothing to merge onto
  f.testaTronco = tronco->second;
  if (auto it = f.teste.find(std::string(kRaccolta)); it != f.teste.end()) f.testaRaccolta = it->second;
  f.ostacolo = ostacolo(f);
  f.estranei = estranei(progetto, f, stato);
  for (auto& d : Pronti::dichiarazioni(progetto)) {
    // A declaration that named no commit declared the branch as it is now, once: later commits wait.
    if (d.commit.empty()) {
      d.commit = f.testa(d.ramo).value_or("");
      if (!d.commit.empty()) Pronti::fissa(progetto, d.ramo, d.quando, d.commit);
    }
    f.pronti.push_back({d.ramo, d.quando, d.commit, d.nota});
  }
  // An answer git could not give is remembered: the pass then withdraws and rebuilds nothing on a guess.
  f.antenato = [progetto, dubbio = f.dubbio](const std::string& a, const std::string& b) {
    auto si = discende(progetto, a, b);
    if (!si) *dubbio = true;
    return si.value_or(false);
  };
  return f;
}

// Moves the collection only from the tip it was seen at, so a race never loses a merge, and never through a
// symbolic ref: the queue writes tesmo/raccolta itself and nothing it might point at.
bool sposta(const std::string& progetto, Fatti& fatti, Stato& stato, const std::string& nuova) {
  auto vecchia = fatti.testaRaccolta.value_or("");
  if (!git(progetto, {"update-ref", "--no-deref", "-m", "tesmo: raccolta", kRifRaccolta, nuova, vecchia}).ok)
    return false;
  fatti.testaRaccolta = nuova;
  fatti.teste[std::string(kRaccolta)] = nuova;
  fatti.simbolica.reset();
  stato.raccolta = nuova;
  // Stored at once: a tip the state does not know would read as someone else's on the next pass.
  modifica(progetto, [&](Stato& s) { s.raccolta = nuova; });
  return true;
}

std::string corto(const std::string& commit) { return commit.substr(0, 7); }

// The last `righe` lines of a text, at most `caratteri` bytes of them, cut at a character's start.
std::string ultimeRighe(std::string_view testo, std::size_t righe, std::size_t caratteri) {
  while (!testo.empty() && (testo.back() == '\n' || testo.back() == '\r')) testo.remove_suffix(1);
  auto inizio = testo.size();
  for (std::size_t viste = 0; inizio > 0 && viste < righe;) {
    --inizio;
    if (testo[inizio] == '\n' && ++viste == righe) ++inizio;
  }
  auto coda = testo.substr(inizio);
  if (coda.size() > caratteri) {
    coda.remove_prefix(coda.size() - caratteri);
    while (!coda.empty() && (static_cast<unsigned char>(coda.front()) & 0xC0) == 0x80) coda.remove_prefix(1);
  }
  return std::string(coda);
}

// The merge of `testa` into the collection, computed in the object store only.
struct Fusione {
  bool fallita = false;             // git could not tell
  std::string albero{};             // the merged tree, when clean
  std::vector<std::string> file{};  // the clashing paths, ascending
};

Fusione fondi(const std::string& progetto, const std::string& base, const std::string& testa) {
  auto esito = git(progetto, {"merge-tree", "--write-tree", "-z", "--name-only", base, testa}, false, false);
  auto primo = esito.out.find('\0');
  if (esito.timedOut || primo == std::string::npos || primo == 0) return {true, "", {}};
  Fusione f;
  f.albero = esito.out.substr(0, primo);
  if (esito.ok) return f;
  // Conflicted paths follow the tree, one per piece, up to an empty piece.
  std::size_t inizio = primo + 1;
  while (inizio < esito.out.size()) {
    auto fine = esito.out.find('\0', inizio);
    if (fine == std::string::npos || fine == inizio) break;
    f.file.push_back(esito.out.substr(inizio, fine - inizio));
    inizio = fine + 1;
  }
  ordina(f.file, true);
  if (f.file.empty()) f.fallita = true;
  return f;
}

struct Pass {
  const std::string& progetto;
  const std::string& nome;
  double ora;
  const Opzioni& opzioni;
  Fatti& fatti;
  Stato& stato;
  std::vector<std::string>& righe;

  void dici(const std::string& testo) { righe.push_back(nome + ": " + testo); }

  const Pronto& pronto(const std::string& ramo) const { return *fatti.pronto(ramo); }

  void scontra(const std::string& ramo, const Pronto& p, std::vector<std::string> file) {
    std::map<std::string, std::vector<std::string>> toccati;
    for (const auto& u : stato.uniti)
      toccati[u.ramo] = Raccoglitore::fileDelRamo(progetto, fatti.testaTronco, u.testa);
    auto con = conChi(stato.uniti, toccati, file, fatti.tronco);
    dici(ramo + " non si unisce: si scontra con " + con + " su " + tesmo::unisci(file, ", ") + ".");
    scontro(stato, ramo, p.commit, p.quando, Scontro{con, std::move(file)}, ora);
  }

  // The verification command: config.json, then tesmo.toml as the trunk holds it, never a working copy.
  std::string comandoVerifica() const {
    auto regole = git(progetto, {"cat-file", "blob", fatti.testaTronco + ":" + std::string(RegoleFile::nome)},
                      false, false);
    return Impostazioni::conRegole(progetto, regole.ok ? std::optional(regole.out) : std::nullopt).verifica;
  }

  // Adds ready branches to the batch, in queue order, each merged onto the one before; false when git failed
  // and the pass should stop. A branch the collection already holds enters at once; one that clashes with the
  // collection goes to fix; one that clashes only with a branch of this batch, or lies inside one, waits for
  // the next batch.
  bool componi(std::vector<Voce>& voci) {
    const auto base = *fatti.testaRaccolta;
    std::set<std::string> visti;
    while (voci.size() < std::max<std::size_t>(1, opzioni.lotto)) {
      auto ramo = candidato(stato, fatti, visti);
      if (!ramo) break;
      visti.insert(*ramo);
      const auto& p = pronto(*ramo);
      const auto punta = voci.empty() ? base : voci.back().fusione;
      if (antenato(progetto, p.commit, base)) {
        unisci(stato, *ramo, p.commit);
        dici(*ramo + " è già nella raccolta.");
        continue;
      }
      if (punta != base && antenato(progetto, p.commit, punta)) continue;
      auto fusione = fondi(progetto, punta, p.commit);
      if (fusione.fallita) return false;
      if (!fusione.file.empty() && punta != base) {
        // It clashes with this batch: with the collection as well, or only with a branch that may not enter.
        auto sullaRaccolta = fondi(progetto, base, p.commit);
        if (sullaRaccolta.fallita) return false;
        if (sullaRaccolta.file.empty()) continue;
        fusione = std::move(sullaRaccolta);
      }
      if (!fusione.file.empty()) {
        scontra(*ramo, p, std::move(fusione.file));
        continue;
      }
      auto messaggio = "Tesmo: unisce " + *ramo + " nella raccolta\n\n" + p.nota;
      auto commit =
          git(progetto, {"commit-tree", fusione.albero, "-p", punta, "-p", p.commit, "-m", messaggio}, false,
              true, kIdentita);
      if (!commit.ok || commit.out.empty()) return false;
      voci.push_back({*ramo, p.commit, p.quando, commit.out});
    }
    return true;
  }

  // Merges the next batch and verifies it, or, without a verification command, lets it in; false when there
  // is nothing more to do this pass.
  bool avanza() {
    std::vector<Voce> voci;
    if (!componi(voci) || voci.empty()) return false;
    auto comando = comandoVerifica();
    if (rifila(comando).empty()) {
      if (!sposta(progetto, fatti, stato, voci.back().fusione)) return false;
      for (const auto& voce : voci) {
        unisci(stato, voce.ramo, voce.testa);
        dici(voce.ramo + " è unito nella raccolta.");
      }
      return true;
    }
    InVerifica iv;
    iv.voci = std::move(voci);
    iv.quanti = iv.voci.size();
    iv.base = *fatti.testaRaccolta;
    iv.comando = comando;
    stato.inVerifica = std::move(iv);
    return avvia("");
  }

  // Stores the run in the state and starts it; false when it could not start. The line says what it
  // verifies, and who holds the semaphore when it must wait for its turn.
  bool avvia(const std::string& perche) {
    auto& iv = *stato.inVerifica;
    iv.inizio = ora;
    auto rami = tesmo::unisci(iv.rami(), ", ");
    // Stored before the run starts, so a restart never starts the same verification twice.
    if (auto fallito = modifica(progetto, [&](Stato& s) { s = stato; })) {
      dici("non verifico " + rami + ": " + *fallito);
      stato.inVerifica.reset();
      return false;
    }
    if (!avviaVerifica(progetto, iv, opzioni.limiteVerifica)) {
      dici("non riesco ad avviare la verifica di " + rami +
           ": ne sta finendo un'altra. Riprovo al prossimo giro.");
      stato.inVerifica.reset();
      return false;
    }
    if (!perche.empty()) dici(perche);
    auto chi = Semaforo::chi(progetto);
    std::string turno = chi && chi->ramo != kRaccolta ? " (prima aspetta il semaforo: " + chi->ramo +
                                                            " sta eseguendo " + chi->cosa + ")"
                                                      : "";
    dici((iv.prima ? "ripeto la verifica di " : "verifico ") + rami + " nella raccolta: " + iv.comando +
         turno);
    return true;
  }

  // Withdraws the declaration (and the reservations, for a branch that is done or gone); the line says
  // what happened.
  void togli(const std::string& ramo, bool libera, const std::string& riuscito) {
    // Only the declaration this pass judged: the agent may have declared again meanwhile.
    auto fallito = Pronti::ritira(progetto, ramo, pronto(ramo).quando);
    if (!fallito && libera) fallito = Prenotazioni::libera(progetto, ramo);
    dici(ramo + (fallito ? ": " + *fallito : riuscito));
  }

  std::string avvisoDivergente(const std::string& ramo) const {
    return "Tesmo: il tuo ramo " + ramo + " non contiene più il commit che avevi dichiarato pronto (" +
           corto(pronto(ramo).commit) +
           "): l'ho tolto dalla coda e dalla raccolta. Quando hai finito, rilancia " + opzioni.eseguibile +
           " pronto \"cosa hai fatto\".";
  }

  // The fix-your-branch reminder with what failed: the outcome and the last lines of the output. Each failure
  // names its own merge commit, so a new failure is a new text and is told again.
  std::string avvisoVerifica(const InVerifica& v) const {
    auto fine = ultimeRighe(v.esito->uscita, 20, 2000);
    return "Tesmo: il tuo ramo " + v.voci.front().ramo +
           " non supera la verifica dopo l'unione. Aggiornati con git merge tesmo/raccolta, sistema, salva e "
           "rilancia " +
           opzioni.eseguibile + " pronto. Verifica di " + corto(v.commit()) + ": " + v.esito->esito +
           (fine.empty() ? "." : ". Ultime righe:\n" + fine);
  }

  std::string motivoRipartenza(const Riallineo& r) const {
    const std::string dalTronco = "dal tronco " + fatti.tronco;
    switch (r.perche) {
      case Ripartenza::nessuna:
      case Ripartenza::presa:
        return "";
      case Ripartenza::nuova:
        return "la raccolta tesmo/raccolta parte " + dalTronco + ".";
      case Ripartenza::tronco:
        return r.perso ? "il tronco " + fatti.tronco +
                             " è cambiato: la raccolta riparte da lì e riunisce i suoi rami."
                       : "";
      case Ripartenza::ritiro:
        return "la raccolta riparte " + dalTronco + " senza " + tesmo::unisci(r.usciti, ", ") +
               (r.perso ? ": riunisco gli altri rami." : ".");
      case Ripartenza::simbolica:
        return "tesmo/raccolta era un riferimento simbolico verso " + *fatti.simbolica +
               ": non lo seguo, la rifaccio come ramo " + dalTronco + ".";
      case Ripartenza::estranea:
        if (!fatti.testaRaccolta)
          return "tesmo/raccolta era stata cancellata: la rifaccio " + dalTronco + ".";
        return "tesmo/raccolta era stata spostata su " + corto(*fatti.testaRaccolta) +
               ", non da Tesmo: la rifaccio " + dalTronco + " e lascio fuori " + estranei() +
               " che non ho unito io.";
    }
    return "";
  }

  // What a foreign tip of the collection brought that the queue had not put there.
  std::string estranei() const {
    if (stato.raccolta.empty()) return "i commit";
    auto conta = git(progetto, {"rev-list", "--count", *fatti.testaRaccolta, "^" + fatti.testaTronco,
                                "^" + stato.raccolta});
    if (!conta.ok) return "i commit";
    return conta.out == "1" ? "1 commit" : conta.out + " commit";
  }

  // Reservations of a branch that no longer exists hold files for no one.
  void liberaICancellati(const Riallineo& r) {
    for (const auto& p : Prenotazioni::elenco(progetto, ora)) {
      if (p.ramo == "HEAD" || fatti.teste.count(p.ramo) != 0 || contiene(r.cancellati, p.ramo)) continue;
      if (git(progetto, {"rev-parse", "--verify", "-q", "refs/heads/" + p.ramo}).ok)
        continue;  // made meanwhile
      auto fallito = Prenotazioni::libera(progetto, p.ramo);
      dici(p.ramo + " non c'è più" + (fallito ? ", ma " + *fallito : std::string(": file liberati.")));
    }
  }

  // False when git could not tell what contains what: then nothing is changed this pass.
  bool riallinea() {
    auto prima = stato.dipendenti;
    auto r = Coda::riallinea(stato, fatti);
    if (*fatti.dubbio) {
      dici("git non risponde su quali commit contengono quali: per ora non tocco la coda.");
      return false;
    }
    for (const auto& ramo : r.arrivati) {
      // Reservations go only with the work itself: an agent still at work past its declaration keeps them.
      auto testa = fatti.testa(ramo);
      bool tutto = !testa || antenato(progetto, *testa, fatti.testaTronco);
      togli(ramo, tutto,
            tutto ? " è arrivato nel tronco: tolto dalla coda, file liberati."
                  : " è arrivato nel tronco: tolto dalla coda.");
    }
    for (const auto& ramo : r.cancellati) togli(ramo, true, " non c'è più: tolto dalla coda, file liberati.");
    for (const auto& ramo : r.divergenti) {
      stato.avvisi.push_back({ramo, avvisoDivergente(ramo), ora});
      togli(ramo, false,
            " non contiene più il commit dichiarato (" + corto(pronto(ramo).commit) + "): tolto dalla coda.");
    }
    for (const auto& [ramo, con] : stato.dipendenti) {
      if (prima.count(ramo) == 0)
        dici(ramo + " porta il lavoro di " + con +
             ", che è uscito dalla coda: resta fuori finché non lo toglie.");
    }
    liberaICancellati(r);
    // Those that left are no longer ready: later decisions this pass must not see them.
    std::erase_if(fatti.pronti, [&](const Pronto& p) {
      return contiene(r.arrivati, p.ramo) || contiene(r.cancellati, p.ramo) || contiene(r.divergenti, p.ramo);
    });
    inFila(fatti.pronti, stato);
    if (!r.ripartiDa) return true;
    auto motivo = motivoRipartenza(r);
    if (!sposta(progetto, fatti, stato, *r.ripartiDa)) {
      dici("non riesco a spostare tesmo/raccolta sul tronco " + fatti.tronco + ".");
      return true;
    }
    if (!motivo.empty()) dici(motivo);
    return true;
  }

  // Ends a run that no longer counts (the collection or one of its branches moved); true when it did.
  bool interrompi() {
    const auto& iv = *stato.inVerifica;
    if (valida(iv, stato, fatti)) return false;
    fermaVerifica(progetto);
    dici("la verifica di " + tesmo::unisci(iv.rami(), ", ") +
         " non vale più: la raccolta o il ramo sono cambiati. L'ho interrotta.");
    stato.inVerifica.reset();
    return true;
  }

  // Takes the result of a run that ended, and starts the next one at once; false while one is still running.
  bool concludiVerifica() {
    if (!stato.inVerifica) return true;
    auto& iv = *stato.inVerifica;
    if (!iv.esito) iv.esito = esitoVerifica(progetto, iv.commit());
    if (!iv.esito) {
      if (interrompi()) return true;
      if (verificaViva(progetto)) return false;
      iv.esito = esitoVerifica(progetto, iv.commit());  // it may have ended between the two looks
    }
    if (!iv.esito) {
      // The run died with its observer or the machine: again, on the same merge commit, its time from now.
      avvia("");
      return false;
    }
    auto fine = concludi(stato, fatti);
    if (!fine.corsa) return true;
    const auto& v = *fine.corsa;
    auto rami = tesmo::unisci(v.rami(), ", ");
    switch (fine.come) {
      case Conclusione::riuscita:
        if (!sposta(progetto, fatti, stato, v.commit())) {
          stato.inVerifica.reset();
          break;
        }
        for (std::size_t i = 0; i < v.quanti; ++i) unisci(stato, v.voci[i].ramo, v.voci[i].testa);
        dici(rami + (v.quanti == 1 ? " supera la verifica ed è unito nella raccolta."
                                   : " superano la verifica e sono uniti nella raccolta."));
        if (stato.inVerifica) avvia("");
        break;
      case Conclusione::dividi:
        avvia("la verifica di " + rami + " insieme non è passata (" + v.esito->esito +
              "): cerco chi la fa fallire.");
        break;
      case Conclusione::ripeti:
        avvia("la verifica di " + rami + " non è passata (" + v.esito->esito + "): la ripeto una volta.");
        break;
      case Conclusione::fallita: {
        const auto& ramo = v.voci.front().ramo;
        dici(ramo + " non supera la verifica (" + v.esito->esito + ", anche ripetuta).");
        std::erase_if(stato.avvisi, [&](const Avviso& a) { return a.ramo == ramo; });
        stato.avvisi.push_back({ramo, avvisoVerifica(v), ora});
        break;
      }
      case Conclusione::scartata:
        dici("la verifica di " + rami + " non vale più: la raccolta o il ramo sono cambiati.");
        break;
      case Conclusione::rinviata:
        avvia("la verifica di " + rami +
              " non è partita: il semaforo non si è liberato in tempo. La rimetto in fila.");
        break;
    }
    return true;
  }

  // Whether a branch's name keeps the collection from existing; told once.
  bool bloccata() {
    if (!fatti.ostacolo) {
      stato.ostacolo.clear();
      return false;
    }
    if (stato.ostacolo != *fatti.ostacolo) {
      dici("non posso creare tesmo/raccolta: il ramo " + *fatti.ostacolo +
           " ne occupa il nome. La coda è ferma finché non lo rinomini (git branch -m).");
      stato.ostacolo = *fatti.ostacolo;
    }
    return true;
  }

  // What each agent is told this pass: kept notices, then the work it carries, then its later commits.
  std::map<std::string, std::string> avvisi() const {
    std::map<std::string, std::string> testi;
    for (const auto& ramo : oltre(fatti)) {
      testi[ramo] = "Tesmo: il tuo ramo " + ramo + " ha commit dopo quello che avevi dichiarato pronto (" +
                    corto(pronto(ramo).commit) +
                    "): la coda prende solo fino a lì. Se vanno uniti anche questi, rilancia " +
                    opzioni.eseguibile + " pronto \"cosa hai fatto\".";
    }
    for (const auto& a : stato.avvisi) testi[a.ramo] = a.testo;
    for (const auto& [ramo, con] : stato.dipendenti) {
      testi[ramo] = "Tesmo: il tuo ramo " + ramo + " contiene il lavoro di " + con +
                    ", che è uscito dalla coda: così non lo unisco, o entrerebbe anche quello. Rifai il ramo "
                    "senza i commit di " +
                    con + " (per esempio dal tronco " + fatti.tronco +
                    ", riportando solo i tuoi), poi rilancia " + opzioni.eseguibile +
                    " pronto \"cosa hai fatto\".";
    }
    return testi;
  }
};

}  // namespace

Esito passo(const std::string& progetto, const std::string& nome, double ora, const Opzioni& opzioni,
            const std::string& tronco) {
  Esito esito;
  auto stato = leggi(progetto);
  const auto letto = stato;
  auto fatti = raccogli(progetto, tronco, stato);
  if (fatti) {
    Pass pass{progetto, nome, ora, opzioni, *fatti, stato, esito.righe};
    if (!pass.bloccata() && !pass.riallinea()) {
      stato = letto;  // git could not answer: nothing decided, nothing stored
    } else if (stato.ostacolo.empty()) {
      if (fatti->testaRaccolta && pass.concludiVerifica()) {
        // One batch at a time; without a verification several can go in one pass.
        for (int i = 0; i < 64 && !stato.inVerifica && pass.avanza(); ++i) {
        }
      }
      esito.oltre = oltre(*fatti);
      esito.avvisi = pass.avvisi();
      esito.ordine.emplace();
      for (const auto& p : fatti->pronti) esito.ordine->push_back(p.ramo);
    }
    if (auto fallito = modifica(progetto, [&](Stato& s) { s = stato; }))
      esito.righe.push_back(nome + ": " + *fallito);
    esito.uniti = uniti(stato);
  }
  esito.ostacolo = stato.ostacolo;
  esito.daSistemare = daSistemare(stato);
  esito.cicatrici = stato.cicatrici;
  esito.verifica = stato.verifica;
  if (stato.inVerifica) esito.inVerifica = stato.inVerifica->rami();
  return esito;
}

}  // namespace tesmo::Coda
