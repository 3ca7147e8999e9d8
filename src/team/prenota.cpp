// tesmo prenota and tesmo libera in a team's project: the change made here goes onto the team's table on the
// remote before the command answers.
#include "team/prenota.hpp"

#include "base/git.hpp"
#include "base/texto.hpp"
#include "team/condivise.hpp"

namespace tesmo::Squadra {

namespace {

// The answer, and what became of it on the team's table when it could not be written there now.
Uscita conEsito(Uscita uscita, Esito esito, const Patto& patto) {
  if (esito == Esito::irraggiungibile) {
    uscita.testo += " Il remoto " + patto.remoto +
                    " non risponde: vale su questa macchina, e la squadra lo saprà quando torna (lo dice "
                    "tesmo-osserva).";
  } else if (esito != Esito::fatto) {
    uscita.testo += " Il remoto " + patto.remoto +
                    " per ora non ha preso la modifica: vale su questa macchina, e tesmo-osserva la riprova.";
  }
  return uscita;
}

// A release, told to the team as well when the project has one.
Uscita conLaSquadra(const std::string& progetto, Uscita uscita) {
  auto patto = Squadra::patto(progetto);
  auto macchina = patto ? Squadra::macchina() : std::nullopt;
  if (!macchina) return uscita;
  auto io = perProgetto(*macchina, progetto);
  // Read at each try: another agent of this machine may reserve meanwhile.
  auto mie = [&](const Condivise::Tavola&) { return Prenotazioni::elenco(progetto, adesso()); };
  return conEsito(std::move(uscita), Condivise::pubblica(progetto, *patto, io, mie).esito, *patto);
}

// A reservation just stored here, put on the team's table too, or taken back: a path another machine holds
// there undoes the whole request (`nuove`: what the request added to the branch).
Uscita sullaSquadra(const std::string& progetto, const std::string& ramo,
                    const std::vector<std::string>& nuove, Uscita fatto) {
  auto patto = Squadra::patto(progetto);
  auto macchina = patto ? Squadra::macchina() : std::nullopt;
  if (!macchina) return fatto;
  auto io = perProgetto(*macchina, progetto);
  std::optional<Condivise::Persa> tolta;
  // Asked at each try, with the table the remote holds then and this machine's reservations as they are then.
  auto mie = [&](const Condivise::Tavola& t) {
    auto qui = Prenotazioni::elenco(progetto, adesso());
    tolta.reset();
    for (const auto& p : Condivise::riconcilia(t, io, qui).perse) {
      if (uguali(p.ramo, ramo) && contiene(nuove, p.file)) tolta = p;
    }
    if (tolta) {
      for (auto& p : qui) {
        if (uguali(p.ramo, ramo))
          std::erase_if(p.file, [&](const std::string& f) { return contiene(nuove, f); });
      }
    }
    return qui;
  };
  auto pubblicata = Condivise::pubblica(progetto, *patto, io, mie);
  if (!tolta) return conEsito(std::move(fatto), pubblicata.esito, *patto);
  Prenotazioni::togli(progetto, ramo, nuove);
  return {1, "Tesmo: " + tolta->file + " è già prenotato dal ramo " + tolta->vincitore +
                 (tolta->macchina.empty() ? "" : " sulla macchina " + tolta->macchina) +
                 ". Non ho prenotato niente: scegli altri file."};
}

}  // namespace

Uscita prenotaTesto(const std::optional<std::vector<std::string>>& file) {
  Richiesta fatta;
  auto uscita = tesmo::prenotaTesto(file, &fatta);
  if (uscita.stato != 0 || fatta.progetto.empty()) return uscita;
  if (fatta.libera) return conLaSquadra(fatta.progetto, std::move(uscita));
  return sullaSquadra(fatta.progetto, fatta.ramo, fatta.nuove, std::move(uscita));
}

}  // namespace tesmo::Squadra
