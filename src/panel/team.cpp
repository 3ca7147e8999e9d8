#include "panel/team.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/git.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"
#include "panel/porta.hpp"
#include "panel/raccolta.hpp"
#include "ready/pronti.hpp"
#include "registry/freschezza.hpp"
#include "registry/raccoglitore.hpp"
#include "registry/registro.hpp"
#include "team/capo.hpp"
#include "team/condivise.hpp"
#include "team/documento.hpp"
#include "team/macchine.hpp"
#include "team/remoto.hpp"

namespace tesmo::Pannello {

// Who runs the team's queue, as the last fetch of the team's documents says.
std::string chiUnisce(const std::string& progetto) {
  auto documenti = Squadra::documenti(progetto);
  auto it = documenti.find(Squadra::kNomeCapo);
  auto capo = it == documenti.end() ? std::nullopt : Squadra::capoDa(it->second.dati);
  return capo ? ", unisce i rami pronti la macchina " + capo->nome : "";
}

// Checks the remote and this machine's identity for a team, and finds where on the remote its documents
// can live: the line that says so, or what is wrong.
std::optional<std::string> accendiSquadra(const std::string& progetto, Squadra::Patto& patto,
                                          const std::string& nome, std::string& riga) {
  if (!Squadra::remotoValido(patto.remoto))
    return "--remoto: " + patto.remoto + " non è il nome di un remoto.";
  if (!nome.empty() && !Squadra::nomeValido(nome))
    return "--macchina: un nome di al più 64 byte, senza caratteri di controllo.";
  if (!Git::run({.cartella = progetto, .argomenti = {"remote", "get-url", "--", patto.remoto}, .limite = 5})
           .ok)
    return progetto + " non ha il remoto " + patto.remoto + ": la squadra passa da lì (--remoto NOME).";
  auto io = Squadra::macchina(nome);
  if (!io) return Squadra::fileMacchina() + " non si legge né si può creare.";
  // A team already on the remote is joined where it is; else the remote is tried, and a host that takes only
  // branches gets the documents under one.
  std::optional<std::string> trovato;
  if (Squadra::spazioInUso(progetto, patto, trovato) != Squadra::Esito::fatto)
    return "il remoto " + patto.remoto + " non risponde: la squadra resta spenta.";
  auto candidati =
      trovato ? std::vector<std::string>{*trovato}
              : std::vector<std::string>{std::string(Squadra::kSpazio), std::string(Squadra::kSpazioRami)};
  for (const auto& spazio : candidati) {
    patto.spazio = spazio;
    auto esito = Squadra::prova(progetto, patto, io->id);
    if (esito == Squadra::Esito::fatto) {
      riga = "Squadra: accesa, remoto " + patto.remoto + " (" + patto.spazio + "), questa macchina è " +
             io->nome + ".";
      return std::nullopt;
    }
    if (esito == Squadra::Esito::irraggiungibile)
      return "il remoto " + patto.remoto + " non risponde: la squadra resta spenta.";
    if (esito == Squadra::Esito::superato)
      return "il remoto " + patto.remoto + " non ha preso la prova (un'altra scrittura in corso): riprova.";
  }
  return "il remoto " + patto.remoto + " non accetta i riferimenti della squadra: la squadra resta spenta.";
}

// A machine leaving a project's team takes its reservations off the team's table, its sessions and ready
// branches out of its document and lets go of the team's queue, so that nobody waits for it to fall silent.
// Best effort: offline, they lapse as a silent machine's do.
void lasciaSquadra(const std::string& progetto) {
  auto patto = Squadra::pattoSalvato(progetto);
  auto macchina = Squadra::macchinaSalvata();
  if (!macchina) return;
  auto io = std::optional(Squadra::perProgetto(*macchina, progetto));
  auto tolte = Condivise::pubblica(progetto, patto, *io,
                                   [](const Condivise::Tavola&) { return std::vector<Prenotazione>{}; });
  auto vuoto = Squadra::aggiorna(progetto, patto, Squadra::nomeResoconto(io->id),
                                 [&](const std::optional<Json>& letto) {
                                   auto r = letto ? Squadra::resocontoDa(*letto, io->id) : std::nullopt;
                                   if (!r || (r->sessioni.empty() && r->pronti.empty()))
                                     return std::optional<Json>{};
                                   r->sessioni.clear();
                                   r->pronti.clear();
                                   ++r->battito;
                                   return std::optional<Json>(Squadra::inJson(*r));
                                 });
  // The team's queue, when this machine ran it, is free at once for the next.
  auto libera = Squadra::aggiorna(progetto, patto, Squadra::kNomeCapo, [&](const std::optional<Json>& letto) {
    auto capo = letto ? Squadra::capoDa(*letto) : std::nullopt;
    return capo && capo->chi == io->id ? std::optional<Json>(Json::object()) : std::nullopt;
  });
  if (tolte.esito != Squadra::Esito::fatto || vuoto != Squadra::Esito::fatto ||
      libera != Squadra::Esito::fatto)
    std::printf(
        "Il remoto %s non risponde: gli altri vedranno questa macchina ferma, e le sue prenotazioni "
        "decadranno.\n",
        patto.remoto.c_str());
}

namespace {

std::optional<std::string> commitDi(const std::string& progetto, const std::string& cosa) {
  auto r = Git::run({.cartella = progetto,
                     .argomenti = {"rev-parse", "--verify", "-q", cosa + "^{commit}"},
                     .limite = 30,
                     .conErrori = false});
  return r.ok && !r.out.empty() ? std::optional(r.out) : std::nullopt;
}

bool dentro(const std::string& progetto, const std::string& prima, const std::string& dopo) {
  return prima == dopo || Git::run({.cartella = progetto,
                                    .argomenti = {"merge-base", "--is-ancestor", prima, dopo},
                                    .limite = 30,
                                    .conErrori = false})
                              .ok;
}

int rifiuta(const std::string& perche) {
  std::fprintf(stderr, "tesmo-pannello: non porto la raccolta: %s\n", perche.c_str());
  return 1;
}

}  // namespace

int portaSquadra(const std::string& progetto) {
  auto patto = Squadra::pattoSalvato(progetto);
  auto macchina = Squadra::macchinaSalvata();
  if (!macchina)
    return rifiuta(Squadra::fileMacchina() + " non si legge: questa macchina non è nella squadra.");
  auto io = Squadra::perProgetto(*macchina, progetto);
  DaPortare d;
  d.tronco = Raccoglitore::tronco(progetto);
  if (Squadra::scarica(progetto, patto) != Squadra::Esito::fatto ||
      Squadra::scaricaTronco(progetto, patto, d.tronco) != Squadra::Esito::fatto)
    return rifiuta("il remoto " + patto.remoto + " non risponde: riprova quando torna.");
  auto documenti = Squadra::documenti(progetto);
  auto capoDoc = documenti.find(Squadra::kNomeCapo);
  auto capo = capoDoc == documenti.end() ? std::nullopt : Squadra::capoDa(capoDoc->second.dati);
  auto statoDoc = documenti.find(Squadra::kNomeStatoCoda);
  auto letto = statoDoc == documenti.end() ? std::nullopt : Squadra::letturaCoda(statoDoc->second.dati);
  // Only the state of the machine that holds the queue's lease: anyone can write a document.
  if (!capo || !letto || letto->capo != capo->chi)
    return rifiuta(
        "sul remoto non c'è lo stato della coda di chi la tiene: aspetta il prossimo giro di "
        "tesmo-osserva.");
  d.raccolta = commitDi(progetto, std::string(Squadra::kRemoti) + "/tesmo/raccolta");
  d.testaTronco = commitDi(progetto, std::string(Squadra::kRemoti) + "/tronco");
  d.dellaCoda = letto->stato.raccolta;
  d.inVerifica = letto->stato.inVerifica.has_value();
  auto registro = LetturaRegistro::leggi();
  d.osservato =
      registro && Freschezza::fresco(registro->aggiornato, adesso(), Freschezza::Futuro::entroAnticipo);
  if (d.raccolta && d.testaTronco) d.sopraIlTronco = dentro(progetto, *d.testaTronco, *d.raccolta);
  // Each merged branch still declared, on its own machine, at a commit that holds the one merged.
  std::set<std::string> verificati;
  for (const auto& u : letto->stato.uniti) {
    verificati.insert(u.testa);
    auto voce = letto->voci.find(u.ramo);
    bool vale = false;
    if (voce != letto->voci.end() && voce->second.macchina == io.id) {
      for (const auto& x : Pronti::dichiarazioni(progetto))
        vale =
            vale || (x.ramo == voce->second.ramo && !x.commit.empty() && dentro(progetto, u.testa, x.commit));
    } else if (voce != letto->voci.end()) {
      auto doc = documenti.find(Squadra::nomeResoconto(voce->second.macchina));
      auto r = doc == documenti.end() ? std::nullopt
                                      : Squadra::resocontoDa(doc->second.dati, voce->second.macchina);
      for (const auto& x : r ? r->pronti : std::vector<Squadra::Dichiarata>{})
        vale = vale || (x.ramo == voce->second.ramo && dentro(progetto, u.testa, x.commit));
    }
    if (!vale) d.ritirati.push_back(u.ramo);
  }
  // The main checkout is not touched by the landing itself.
  d.ramoPrincipale = d.tronco;
  if (auto no = percheNonPorto(d)) return rifiuta(*no);
  if (auto c = estraneo(progetto, *d.testaTronco, *d.raccolta, verificati))
    return rifiuta(percheEstraneo(*c));
  const std::string dove = "refs/heads/" + d.tronco;
  auto spinta =
      Git::run({.cartella = progetto,
                .argomenti = {"push", "--porcelain", "--force-with-lease=" + dove + ":" + *d.testaTronco,
                              patto.remoto, *d.raccolta + ":" + dove},
                .limite = 600,
                .ambiente = {{"GIT_TERMINAL_PROMPT", "0"}}});
  auto esito = Squadra::esitoSpinta(spinta.ok, spinta.out, dove);
  if (esito == Squadra::Esito::superato)
    return rifiuta("il tronco " + d.tronco + " sul remoto " + patto.remoto +
                   " si è mosso intanto: niente è cambiato, riprova dopo il prossimo giro di tesmo-osserva.");
  if (esito != Squadra::Esito::fatto) {
    std::fprintf(stderr, "tesmo-pannello: git push %s %s non è riuscito:\n%s\n", patto.remoto.c_str(),
                 d.tronco.c_str(), spinta.out.c_str());
    return 1;
  }
  Git::run({.cartella = progetto,
            .argomenti = {"update-ref", std::string(Squadra::kRemoti) + "/tronco", *d.raccolta},
            .limite = 30});
  auto rami = Squadra::traduci(letto->vista, letto->voci, io.id).uniti;
  std::printf("Il tronco %s su %s ora è a %s: entrano %s.\n", d.tronco.c_str(), patto.remoto.c_str(),
              d.raccolta->substr(0, 7).c_str(),
              rami.empty() ? "i rami della raccolta" : unisci(rami, ", ").c_str());
  // The local trunk follows when it can do so without touching anyone's work.
  auto ramo = Git::run({.cartella = progetto, .argomenti = {"symbolic-ref", "-q", "HEAD"}, .limite = 30});
  auto sporco = Git::run({.cartella = progetto,
                          .argomenti = {"status", "--porcelain", "--untracked-files=no"},
                          .limite = 60,
                          .conErrori = false});
  auto locale = commitDi(progetto, dove);
  bool avanti = locale && dentro(progetto, *locale, *d.raccolta);
  if (avanti && ramo.ok && ramo.out == dove && sporco.ok && sporco.out.empty()) {
    avanti =
        Git::run(
            {.cartella = progetto, .argomenti = {"merge", "--ff-only", "-q", *d.raccolta}, .limite = 1e9})
            .ok;
  } else if (avanti && !(ramo.ok && ramo.out == dove)) {
    avanti =
        Git::run(
            {.cartella = progetto, .argomenti = {"update-ref", dove, *d.raccolta, *locale}, .limite = 30})
            .ok;
  } else {
    avanti = false;
  }
  if (!avanti)
    std::printf("Il tronco %s qui resta dov'era: prendilo con git pull quando vuoi.\n", d.tronco.c_str());
  return 0;
}

bool togliDalRemoto(const std::string& progetto, bool squadra) {
  auto patto = Squadra::pattoSalvato(progetto);
  auto macchina = Squadra::macchinaSalvata();
  if (!macchina) {
    std::printf("%s non si legge: non so quali documenti del remoto sono di questa macchina.\n",
                Squadra::fileMacchina().c_str());
    return !squadra;
  }
  bool ultimo = false;
  auto esito =
      Squadra::toglieDalRemoto(progetto, patto, Squadra::perProgetto(*macchina, progetto).id, ultimo);
  if (esito != Squadra::Esito::fatto) {
    std::printf(
        "Il remoto %s non ha tolto i documenti di questa macchina: riprova con disinstalla --remoto.\n",
        patto.remoto.c_str());
    return false;
  }
  std::printf(ultimo ? "Tolto dal remoto %s tutto quello della squadra (era l'ultima macchina), con "
                       "tesmo/raccolta.\n"
                     : "Tolti dal remoto %s i documenti di questa macchina.\n",
              patto.remoto.c_str());
  return true;
}

}  // namespace tesmo::Pannello
