#include <set>
#include <utility>

#include "base/processo.hpp"
#include "base/texto.hpp"
#include "queue/passo.hpp"
#include "queue/verifica.hpp"
#include "registry/raccoglitore.hpp"
#include "registry/verifica.hpp"
#include "semaphore/semaforo.hpp"
#include "settings/impostazioni.hpp"

namespace tesmo::Coda {

void Pass::scontra(const std::string& ramo, const Pronto& p, std::vector<std::string> file) {
  std::map<std::string, std::vector<std::string>> toccati;
  for (const auto& u : stato.uniti)
    toccati[u.ramo] = Raccoglitore::fileDelRamo(progetto, fatti.testaTronco, u.testa);
  auto con = conChi(stato.uniti, toccati, file, fatti.tronco, ramo);
  dici(ramo + " non si unisce: si scontra con " + con + " su " + tesmo::unisci(file, ", ") + ".");
  scontro(stato, ramo, p.commit, p.quando, Scontro{con, std::move(file)}, ora);
}

ImpostazioniProgetto Pass::impostazioniDelTronco() const {
  auto regole =
      git(qui, {.argomenti = {"cat-file", "blob", fatti.testaTronco + ":" + std::string(RegoleFile::nome)},
                .conErrori = false,
                .rifila = false});
  return Impostazioni::conRegole(salvate, regole.ok ? std::optional(regole.out) : std::nullopt);
}

std::string Pass::comandoVerifica() const { return impostazioniDelTronco().verifica; }

bool Pass::componi(std::vector<Voce>& voci) {
  const auto base = *fatti.testaRaccolta;
  std::set<std::string> visti;
  while (voci.size() < std::max<std::size_t>(1, opzioni.lotto)) {
    auto ramo = candidato(stato, fatti, visti);
    if (!ramo) break;
    visti.insert(*ramo);
    const auto& p = pronto(*ramo);
    const auto punta = voci.empty() ? base : voci.back().fusione;
    if (antenato(qui, p.commit, base)) {
      unisci(stato, *ramo, p.commit);
      dici(*ramo + " è già nella raccolta.");
      continue;
    }
    if (punta != base && antenato(qui, p.commit, punta)) continue;
    auto fusione = fondi(qui, punta, p.commit);
    if (fusione.fallita) return false;
    if (!fusione.file.empty() && punta != base) {
      // It clashes with this batch: with the collection as well, or only with a branch that may not enter.
      auto sullaRaccolta = fondi(qui, base, p.commit);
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
        git(qui, {.argomenti = {"commit-tree", fusione.albero, "-p", punta, "-p", p.commit, "-m", messaggio},
                  .conErrori = false,
                  .ambiente = kIdentita});
    if (!commit.ok || commit.out.empty()) return false;
    voci.push_back({*ramo, p.commit, p.quando, commit.out});
  }
  return true;
}

bool Pass::avanza() {
  std::vector<Voce> voci;
  if (!componi(voci) || voci.empty()) return false;
  auto comando = comandoVerifica();
  if (rifila(comando).empty()) {
    // Recorded as merged before the collection moves, and stored with it.
    auto prima = stato;
    for (const auto& voce : voci) unisci(stato, voce.ramo, voce.testa);
    if (!sposta(qui, fatti, stato, voci.back().fusione)) {
      stato = std::move(prima);
      return false;
    }
    for (const auto& voce : voci) dici(voce.ramo + " è unito nella raccolta.");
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

bool Pass::avvia(const std::string& perche) {
  auto& iv = *stato.inVerifica;
  iv.inizio = ora;
  auto rami = tesmo::unisci(iv.rami(), ", ");
  // Stored before the run starts, so a restart never starts the same verification twice.
  if (auto fatto = modifica(progetto, [&](Stato& s) { s = stato; }); !fatto.ok()) {
    dici("non verifico " + rami + ": " + fatto.perche());
    stato.inVerifica.reset();
    return false;
  }
  auto ambiente = ambienteVerifica(Processo::ambienteCorrente(), impostazioniDelTronco().ambienteVerifica);
  if (!avviaVerifica(progetto, iv, opzioni.limiteVerifica, ambiente)) {
    dici("non riesco ad avviare la verifica di " + rami +
         ": ne sta finendo un'altra. Riprovo al prossimo giro.");
    stato.inVerifica.reset();
    return false;
  }
  if (!perche.empty()) dici(perche);
  auto chi = Semaforo::chi(progetto);
  std::string turno = chi && chi->ramo != kRaccolta
                          ? " (prima aspetta il semaforo: " + chi->ramo + " sta eseguendo " + chi->cosa + ")"
                          : "";
  dici((iv.prima ? "ripeto la verifica di " : "verifico ") + rami + " nella raccolta: " + iv.comando + turno);
  return true;
}

std::string Pass::avvisoVerifica(const InVerifica& v) const {
  return tesmo::avvisoVerifica({.ramo = v.voci.front().ramo,
                                .eseguibile = opzioni.eseguibile,
                                .commit = corto(v.commit()),
                                .esito = v.esito->esito,
                                .ultime = ultimeRighe(v.esito->uscita, 20, 2000)});
}

bool Pass::interrompi() {
  const auto& iv = *stato.inVerifica;
  if (valida(iv, stato, fatti)) return false;
  fermaVerifica(progetto);
  dici("la verifica di " + tesmo::unisci(iv.rami(), ", ") +
       " non vale più: la raccolta o il ramo sono cambiati. L'ho interrotta.");
  stato.inVerifica.reset();
  return true;
}

bool Pass::concludiVerifica() {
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
    case Conclusione::riuscita: {
      auto prima = stato;
      for (std::size_t i = 0; i < v.quanti; ++i) unisci(stato, v.voci[i].ramo, v.voci[i].testa);
      if (!sposta(qui, fatti, stato, v.commit())) {
        stato = std::move(prima);
        stato.inVerifica.reset();
        break;
      }
      dici(rami + (v.quanti == 1 ? " supera la verifica ed è unito nella raccolta."
                                 : " superano la verifica e sono uniti nella raccolta."));
      if (stato.inVerifica) avvia("");
      break;
    }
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

}  // namespace tesmo::Coda
