// One pass of the queue over a project, as the steps it takes; passo() runs them in order.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "queue/coda.hpp"
#include "queue/deposito.hpp"

namespace tesmo::Coda {

struct Pass {
  const Qui& qui;
  const std::string& progetto;
  const std::string& nome;
  double ora;
  const Opzioni& opzioni;
  const ImpostazioniProgetto& salvate;  // config.json's part of the settings, read once this pass
  Fatti& fatti;
  Stato& stato;
  std::vector<std::string>& righe;
  const DiSquadra* squadra = nullptr;  // a team's queue: declarations are withdrawn on their own machine

  void dici(const std::string& testo) { righe.push_back(nome + ": " + testo); }

  const Pronto& pronto(const std::string& ramo) const { return *fatti.pronto(ramo); }

  // Sends a clashing branch to fix, naming the branch of the collection it clashes with.
  void scontra(const std::string& ramo, const Pronto& p, std::vector<std::string> file);

  // The verification command: config.json, then tesmo.toml as the trunk holds it, never a working copy.
  std::string comandoVerifica() const;
  // The settings as the trunk's committed rules file makes them.
  ImpostazioniProgetto impostazioniDelTronco() const;

  // Adds ready branches to the batch, in queue order, each merged onto the one before; false when git failed
  // and the pass should stop. A branch the collection already holds enters at once; one that clashes with the
  // collection goes to fix; one that clashes only with a branch of this batch, or lies inside one, waits for
  // the next batch.
  bool componi(std::vector<Voce>& voci);

  // Merges the next batch and verifies it, or, without a verification command, lets it in; false when there
  // is nothing more to do this pass.
  bool avanza();

  // Stores the run in the state and starts it; false when it could not start. The line says what it
  // verifies, and who holds the semaphore when it must wait for its turn.
  bool avvia(const std::string& perche);

  // Withdraws the declaration (and the reservations, for a branch that is done or gone); the line says
  // what happened.
  void togli(const std::string& ramo, bool libera, const std::string& riuscito);

  // What the agent of a branch that lost its declared commit is told.
  std::string avvisoDivergente(const std::string& ramo) const;

  // The fix-your-branch reminder with what failed: the outcome and the last lines of the output. Each failure
  // names its own merge commit, so a new failure is a new text and is told again.
  std::string avvisoVerifica(const InVerifica& v) const;

  // The line that says why the collection starts again from the trunk; empty when nothing need be said.
  std::string motivoRipartenza(const Riallineo& r) const;

  // What a foreign tip of the collection brought that the queue had not put there.
  std::string estranei() const;

  // Reservations of a branch that no longer exists hold files for no one.
  void liberaICancellati(const Riallineo& r);

  // False when git could not tell what contains what: then nothing is changed this pass.
  bool riallinea();

  // Ends a run that no longer counts (the collection or one of its branches moved); true when it did.
  bool interrompi();

  // Takes the result of a run that ended, and starts the next one at once; false while one is still running.
  bool concludiVerifica();

  // Whether a branch's name keeps the collection from existing; told once.
  bool bloccata();

  // What each agent is told this pass: kept notices, then the work it carries, then its later commits.
  std::map<std::string, std::string> avvisi() const;
};

}  // namespace tesmo::Coda
