#include "panel/team.hpp"

#include <cstdio>

#include "base/git.hpp"
#include "base/json.hpp"
#include "team/capo.hpp"
#include "team/condivise.hpp"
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

}  // namespace tesmo::Pannello
