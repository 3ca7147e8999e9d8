#include "queue/passo.hpp"

#include <utility>

#include "base/texto.hpp"
#include "queue/verifica.hpp"
#include "ready/pronti.hpp"
#include "reservations/prenotazioni.hpp"

namespace tesmo::Coda {

void Pass::togli(const std::string& ramo, bool libera, const std::string& riuscito) {
  // Only the declaration this pass judged: the agent may have declared again meanwhile.
  auto quando = pronto(ramo).quando;
  auto fatto =
      squadra != nullptr ? squadra->ritira(ramo, quando, libera) : Pronti::ritira(progetto, ramo, quando);
  if (squadra == nullptr && fatto.ok() && libera) fatto = Prenotazioni::libera(progetto, ramo);
  dici(ramo + (fatto.ok() ? riuscito : ": " + fatto.perche()));
}

std::string Pass::avvisoDivergente(const std::string& ramo) const {
  return "Tesmo: il tuo ramo " + ramo + " non contiene più il commit che avevi dichiarato pronto (" +
         corto(pronto(ramo).commit) +
         "): l'ho tolto dalla coda e dalla raccolta. Quando hai finito, rilancia " + opzioni.eseguibile +
         " pronto \"cosa hai fatto\".";
}

std::string Pass::motivoRipartenza(const Riallineo& r) const {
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
      if (!fatti.testaRaccolta) return "tesmo/raccolta era stata cancellata: la rifaccio " + dalTronco + ".";
      return "tesmo/raccolta era stata spostata su " + corto(*fatti.testaRaccolta) +
             ", non da Tesmo: la rifaccio " + dalTronco + " e lascio fuori " + estranei() +
             " che non ho unito io.";
  }
  return "";
}

std::string Pass::estranei() const {
  if (stato.raccolta.empty()) return "i commit";
  auto conta = git(qui, {.argomenti = {"rev-list", "--count", *fatti.testaRaccolta, "^" + fatti.testaTronco,
                                       "^" + stato.raccolta}});
  if (!conta.ok) return "i commit";
  return conta.out == "1" ? "1 commit" : conta.out + " commit";
}

void Pass::liberaICancellati(const Riallineo& r) {
  for (const auto& p : Prenotazioni::elenco(progetto, ora)) {
    if (p.ramo == "HEAD" || fatti.teste.count(p.ramo) != 0 || contiene(r.cancellati, p.ramo)) continue;
    if (git(qui, {.argomenti = {"rev-parse", "--verify", "-q", "refs/heads/" + p.ramo}}).ok)
      continue;  // made meanwhile
    auto fatto = Prenotazioni::libera(progetto, p.ramo);
    dici(p.ramo + " non c'è più" + (fatto.ok() ? std::string(": file liberati.") : ", ma " + fatto.perche()));
  }
}

bool Pass::riallinea() {
  auto prima = stato.dipendenti;
  auto r = Coda::riallinea(stato, fatti);
  if (*fatti.dubbio) {
    dici("git non risponde su quali commit contengono quali: per ora non tocco la coda.");
    return false;
  }
  for (const auto& ramo : r.arrivati) {
    // Reservations go only with the work itself: an agent still at work past its declaration keeps them.
    auto testa = fatti.testa(ramo);
    bool tutto = !testa || antenato(qui, *testa, fatti.testaTronco);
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
  if (!sposta(qui, fatti, stato, *r.ripartiDa)) {
    dici("non riesco a spostare tesmo/raccolta sul tronco " + fatti.tronco + ".");
    return true;
  }
  if (!motivo.empty()) dici(motivo);
  return true;
}

bool Pass::bloccata() {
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

std::map<std::string, std::string> Pass::avvisi() const {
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

namespace {

// The state file cannot be read: nothing is merged, moved or withdrawn until it can, said once.
Esito illeggibile(const std::string& nome, Memoria& memoria) {
  Esito esito;
  if (!memoria.illeggibile) esito.righe.push_back(nome + ": " + nonLeggo());
  memoria.illeggibile = true;
  return esito;
}

}  // namespace

Esito passo(const std::string& progetto, const std::string& nome, double ora, const Opzioni& opzioni,
            const Letti& letti, Memoria& memoria) {
  Esito esito;
  auto caricato = carica(progetto);
  if (!caricato) return illeggibile(nome, memoria);
  memoria.illeggibile = false;
  auto stato = std::move(*caricato);
  const auto letto = stato;
  const Qui qui{progetto, memoria};
  auto fatti = raccogli(qui, letti, stato);
  const auto raccolta = fatti ? fatti->testaRaccolta : std::nullopt;
  if (fatti) {
    Pass pass{qui, progetto, nome, ora, opzioni, letti.salvate, *fatti, stato, esito.righe, letti.squadra};
    if (!pass.bloccata() && !pass.riallinea()) {
      stato = letto;  // git could not answer: nothing decided, nothing stored
    } else if (stato.ostacolo.empty()) {
      // One batch at a time; without a verification several can go in one pass.
      auto avanti = [&] {
        for (int i = 0; i < 64 && !stato.inVerifica && pass.avanza(); ++i) {
        }
      };
      if (fatti->testaRaccolta && pass.concludiVerifica()) {
        if (caduti(stato, *fatti).empty()) avanti();
        // A merged branch whose new declaration failed just now leaves the collection in this same pass.
        if (!caduti(stato, *fatti).empty()) {
          auto prima = stato;
          if (!pass.riallinea()) {
            stato = std::move(prima);
          } else if (fatti->testaRaccolta && pass.concludiVerifica()) {
            avanti();
          }
        }
      }
      esito.oltre = oltre(*fatti);
      esito.avvisi = pass.avvisi();
      esito.ordine.emplace();
      for (const auto& p : fatti->pronti) esito.ordine->push_back(p.ramo);
    }
    if (auto fatto = modifica(progetto, [&](Stato& s) { s = stato; }); !fatto.ok())
      esito.righe.push_back(nome + ": " + fatto.perche());
    esito.uniti = uniti(stato);
    esito.mosso = fatti->testaRaccolta != raccolta;
  }
  esito.ostacolo = stato.ostacolo;
  esito.daSistemare = daSistemare(stato);
  esito.cicatrici = stato.cicatrici;
  esito.verifica = stato.verifica;
  if (stato.inVerifica) esito.inVerifica = stato.inVerifica->rami();
  return esito;
}

}  // namespace tesmo::Coda
