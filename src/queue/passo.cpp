#include <set>
#include <utility>

#include "base/git.hpp"
#include "base/texto.hpp"
#include "queue/coda.hpp"
#include "queue/verifica.hpp"
#include "ready/pronti.hpp"
#include "registry/raccoglitore.hpp"
#include "reservations/prenotazioni.hpp"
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

std::map<std::string, std::string> teste(const std::string& progetto) {
  std::map<std::string, std::string> risultato;
  auto esito =
      Git::run(progetto, {"for-each-ref", "--format=%(refname)%00%(objectname)", "refs/heads"}, kAttesaGit);
  if (!esito.ok) return risultato;
  for (const auto& riga : dividi(esito.out, '\n')) {
    auto nul = riga.find('\0');
    if (nul == std::string::npos || !iniziaCon(riga, "refs/heads/")) continue;
    risultato[riga.substr(11, nul - 11)] = riga.substr(nul + 1);
  }
  return risultato;
}

bool antenato(const std::string& progetto, const std::string& a, const std::string& b) {
  if (a == b) return true;  // a commit is its own ancestor
  // Between two commits the answer never changes: asked once per pair, not every pass.
  static std::set<std::pair<std::string, std::string>> saputi;
  if (saputi.count({a, b}) != 0) return true;
  // Only a "yes" is kept: a "no" may also be a git that failed this once.
  bool si = Git::run(progetto, {"merge-base", "--is-ancestor", a, b}, kAttesaGit, false).ok;
  if (saputi.size() > 4096) saputi.clear();  // bounded: a long-lived observer must not grow without end
  if (si) saputi.insert({a, b});
  return si;
}

std::optional<Fatti> raccogli(const std::string& progetto, const std::string& troncoDato) {
  Fatti f;
  f.tronco = troncoDato;
  f.teste = teste(progetto);
  auto tronco = f.teste.find(f.tronco);
  if (tronco == f.teste.end()) return std::nullopt;  // no commit on the trunk yet: nothing to merge onto
  f.testaTronco = tronco->second;
  if (auto it = f.teste.find("tesmo/raccolta"); it != f.teste.end()) f.testaRaccolta = it->second;
  f.pronti = Pronti::dichiarazioni(progetto);
  for (const auto& [ramo, quando] : f.pronti) {
    auto it = f.teste.find(ramo);
    if (it != f.teste.end() && ramo != f.tronco && antenato(progetto, it->second, f.testaTronco)) {
      f.arrivati.insert(ramo);
    }
  }
  if (f.testaRaccolta) {
    f.troncoContieneRaccolta = antenato(progetto, *f.testaRaccolta, f.testaTronco);
    f.raccoltaContieneTronco = antenato(progetto, f.testaTronco, *f.testaRaccolta);
  }
  return f;
}

// Moves the collection only from the tip it was seen at, so a race never loses a merge.
bool sposta(const std::string& progetto, Fatti& fatti, const std::string& nuova) {
  auto vecchia = fatti.testaRaccolta.value_or("");
  if (!Git::run(progetto, {"update-ref", "-m", "tesmo: raccolta", kRifRaccolta, nuova, vecchia}, kAttesaGit)
           .ok) {
    return false;
  }
  fatti.testaRaccolta = nuova;
  fatti.teste["tesmo/raccolta"] = nuova;
  return true;
}

// The merge of `testa` into the collection, computed in the object store only.
struct Fusione {
  bool fallita = false;             // git could not tell
  std::string albero{};             // the merged tree, when clean
  std::vector<std::string> file{};  // the clashing paths, ascending
};

Fusione fondi(const std::string& progetto, const std::string& base, const std::string& testa) {
  auto esito = Git::run(progetto, {"merge-tree", "--write-tree", "-z", "--name-only", base, testa},
                        kAttesaGit, false, false);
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

  double dichiarato(const std::string& ramo) const {
    for (const auto& [r, q] : fatti.pronti) {
      if (r == ramo) return q;
    }
    return 0;
  }

  void scontra(const std::string& ramo, const std::string& testa, std::vector<std::string> file) {
    std::map<std::string, std::vector<std::string>> toccati;
    for (const auto& u : stato.uniti)
      toccati[u.ramo] = Raccoglitore::fileDelRamo(progetto, fatti.testaTronco, u.testa);
    auto con = conChi(stato.uniti, toccati, file, fatti.tronco);
    dici(ramo + " non si unisce: si scontra con " + con + " su " + tesmo::unisci(file, ", ") + ".");
    scontro(stato, ramo, testa, dichiarato(ramo), Scontro{con, std::move(file)}, ora);
  }

  // Tries one branch; false when git failed and the pass should stop.
  bool prova(const std::string& ramo) {
    const auto testa = fatti.teste.at(ramo);
    const auto base = *fatti.testaRaccolta;
    if (antenato(progetto, testa, base)) {
      unisci(stato, ramo, testa);
      dici(ramo + " è già nella raccolta.");
      return true;
    }
    auto fusione = fondi(progetto, base, testa);
    if (fusione.fallita) return false;
    if (!fusione.file.empty()) {
      scontra(ramo, testa, std::move(fusione.file));
      return true;
    }
    auto note = Raccoglitore::pronti(progetto);
    auto messaggio = "Tesmo: unisce " + ramo + " nella raccolta\n\n" + note[ramo];
    auto commit =
        Git::run(progetto, {"commit-tree", fusione.albero, "-p", base, "-p", testa, "-m", messaggio},
                 kAttesaGit, false, true, kIdentita);
    if (!commit.ok || commit.out.empty()) return false;
    auto comando = Impostazioni::leggi(progetto).verifica;
    if (rifila(comando).empty()) {
      if (!sposta(progetto, fatti, commit.out)) return false;
      unisci(stato, ramo, testa);
      dici(ramo + " è unito nella raccolta.");
      return true;
    }
    stato.inVerifica =
        InVerifica{ramo, testa, dichiarato(ramo), commit.out, base, comando, ora, std::nullopt};
    // Stored before the run starts, so a restart never starts the same verification twice.
    if (auto fallito = modifica(progetto, [&](Stato& s) { s = stato; })) {
      dici("non verifico " + ramo + ": " + *fallito);
      stato.inVerifica.reset();
      return false;
    }
    if (avviaVerifica(progetto, *stato.inVerifica, opzioni.limiteVerifica)) {
      dici("verifico " + ramo + " nella raccolta: " + comando);
    } else {
      stato.inVerifica.reset();
    }
    return true;
  }

  void riallinea() {
    auto r = Coda::riallinea(stato, fatti);
    for (const auto& ramo : r.arrivati) {
      auto fallito = Pronti::annulla(progetto, ramo);
      if (!fallito) fallito = Prenotazioni::libera(progetto, ramo);
      dici(ramo + " è arrivato nel tronco" +
           (fallito ? ", ma " + *fallito : std::string(": tolto dalla coda, file liberati.")));
    }
    if (!r.ripartiDa) return;
    bool nuova = !fatti.testaRaccolta;
    if (!sposta(progetto, fatti, *r.ripartiDa)) return;
    fatti.troncoContieneRaccolta = fatti.raccoltaContieneTronco = true;
    if (nuova) dici("la raccolta tesmo/raccolta parte dal tronco " + fatti.tronco + ".");
    if (r.perso)
      dici("il tronco " + fatti.tronco + " è cambiato: la raccolta riparte da lì e riunisce i suoi rami.");
  }

  // Takes the result of a verification that ended; false while one is still running.
  bool concludiVerifica() {
    if (!stato.inVerifica) return true;
    auto& iv = *stato.inVerifica;
    if (!iv.esito) iv.esito = esitoVerifica(progetto, iv.commit);
    if (!iv.esito) {
      if (verificaViva(progetto)) return false;
      // The run died with its observer: start it again, the merge commit is the same.
      avviaVerifica(progetto, iv, opzioni.limiteVerifica);
      return false;
    }
    auto v = iv;
    switch (concludi(stato, fatti)) {
      case Conclusione::riuscita:
        if (sposta(progetto, fatti, v.commit)) {
          unisci(stato, v.ramo, v.testa);
          dici(v.ramo + " supera la verifica ed è unito nella raccolta.");
        }
        break;
      case Conclusione::fallita:
        dici(v.ramo + " non supera la verifica (" + v.esito->esito + ").");
        break;
      case Conclusione::scartata:
        dici("la verifica di " + v.ramo + " non vale più: la raccolta o il ramo sono cambiati.");
        break;
    }
    return true;
  }
};

}  // namespace

Esito passo(const std::string& progetto, const std::string& nome, double ora, const Opzioni& opzioni,
            const std::string& tronco) {
  Esito esito;
  auto stato = leggi(progetto);
  auto fatti = raccogli(progetto, tronco);
  if (fatti) {
    Pass pass{progetto, nome, ora, opzioni, *fatti, stato, esito.righe};
    pass.riallinea();
    if (fatti->testaRaccolta && pass.concludiVerifica()) {
      // One branch at a time; without a verification several can go in one pass.
      for (int i = 0; i < 64 && !stato.inVerifica; ++i) {
        auto ramo = candidato(stato, *fatti);
        if (!ramo || !pass.prova(*ramo)) break;
      }
    }
    modifica(progetto, [&](Stato& s) { s = stato; });
    esito.uniti = uniti(stato, *fatti);
  }
  esito.daSistemare = daSistemare(stato);
  esito.cicatrici = stato.cicatrici;
  esito.verifica = stato.verifica;
  return esito;
}

}  // namespace tesmo::Coda
