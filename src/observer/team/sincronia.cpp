#include "observer/team/sincronia.hpp"

#include <algorithm>
#include <limits>

#include "base/texto.hpp"
#include "reservations/prenotazioni.hpp"
#include "team/condivise.hpp"

namespace tesmo::Osservatore {

namespace {

// How long an agent keeps being told that a reservation of its branch was lost.
constexpr double kAvvisoPersa = 600;
// A write that gives up sooner than a command's: the pass goes on, and tries again later.
constexpr double kEntroGiro = 5;

std::string nomeDi(const std::string& progetto) {
  auto barra = progetto.find_last_of('/');
  return barra == std::string::npos ? progetto : progetto.substr(barra + 1);
}

// The lapse as judged here: never so short that a live machine, seen only at fetches, could look silent.
double lapso(const Squadra::Patto& patto) { return std::max(patto.silenzio, 3 * kScarico); }

}  // namespace

void Sincronia::scarica(const std::string& progetto, const Squadra::Patto& patto, double monotono,
                        std::vector<std::string>& righe) {
  if (monotono < prossimo_) return;
  bool fatto = Squadra::scarica(progetto, patto) == Squadra::Esito::fatto;
  if (fatto && muto_)
    righe.push_back(nomeDi(progetto) + ": il remoto " + patto.remoto + " risponde di nuovo.");
  if (!fatto && !muto_)
    righe.push_back(nomeDi(progetto) + ": il remoto " + patto.remoto +
                    " non risponde: la squadra si aggiorna appena torna, intanto vale quello che si sa qui.");
  muto_ = !fatto;
  raggiungibile_ = fatto;
  pausa_ = fatto ? kScarico : std::min(std::max(pausa_, kScarico) * 2, kScaricoMassimo);
  prossimo_ = monotono + pausa_;
}

bool Sincronia::mio(const std::string& commit) {
  auto it = tentati_.find(commit);
  if (it == tentati_.end()) return commit == mio_;
  // A write that reached the remote though its answer did not reach here is this machine's own.
  mio_ = commit;
  battito_ = it->second;
  tentati_.clear();
  return true;
}

bool Sincronia::pubblicaSessioni(const std::string& progetto, const Squadra::Patto& patto,
                                 const Squadra::Macchina& io, double monotono,
                                 const std::vector<Sessione>& sessioni,
                                 const std::vector<Squadra::Dichiarata>& pronti, const std::string& scritto) {
  // A document of this machine that this process did not write: another machine holds the same identity.
  // It is overwritten with an empty one, so that the other machine finds the same and stops as well.
  auto doppia = [&](const std::string& loro) {
    Squadra::spingi(progetto, patto, Squadra::nomeResoconto(io.id),
                    Squadra::inJson(Squadra::Resoconto{io, 0, {}}), loro, nullptr, kEntroGiro);
    return false;
  };
  if (!mio(scritto) && !mio_.empty() && !scritto.empty()) return doppia(scritto);
  // A session's age alone is no news: it goes out with the next heartbeat.
  auto senzaEta = sessioni;
  for (auto& s : senzaEta) s.eta = 0;
  // At least three heartbeats within the team's lapse, so that a live machine never looks silent.
  auto battito = std::min(Squadra::kBattito, lapso(patto) / 3);
  if (!raggiungibile_ || (senzaEta == pubblicate_ && pronti == pronti_ && monotono - scritto_ < battito))
    return true;
  Squadra::Resoconto r{io, battito_ + 1, sessioni, pronti};
  std::string nuovo;
  auto esito = Squadra::spingi(progetto, patto, Squadra::nomeResoconto(io.id), Squadra::inJson(r), scritto,
                               &nuovo, kEntroGiro);
  if (esito == Squadra::Esito::fatto) {
    mio_ = nuovo;
    battito_ = r.battito;
    tentati_.clear();
    pubblicate_ = std::move(senzaEta);
    pronti_ = pronti;
    scritto_ = monotono;
  } else if (esito == Squadra::Esito::superato) {
    // The ref moved after this pass's fetch: unless it holds an earlier write of this machine, someone else
    // writes it.
    Squadra::scarica(progetto, patto);
    auto ora = Squadra::documenti(progetto);
    auto it = ora.find(Squadra::nomeResoconto(io.id));
    if (it == ora.end() || mio(it->second.commit)) return true;
    return doppia(it->second.commit);
  } else {
    if (!nuovo.empty() && tentati_.size() < 64) tentati_[nuovo] = r.battito;
    raggiungibile_ = false;
  }
  return true;
}

void Sincronia::prenotazioni(const std::string& progetto, const Squadra::Patto& patto,
                             const Squadra::Macchina& io, double ora, double monotono,
                             const std::map<std::string, Squadra::Documento>& documenti,
                             ProgettoRegistro& entrata, std::vector<std::string>& righe) {
  Condivise::Tavola tavola;
  if (auto it = documenti.find(Condivise::kNome); it != documenti.end())
    tavola = Condivise::tavolaDa(it->second.dati);
  // A machine is judged by its heartbeat; one never seen writing at all is judged from when its entries were
  // first seen here.
  std::set<std::string> decadute;
  for (const auto& v : tavola.voci) {
    if (v.macchina == io.id) continue;
    if (!battiti_.silenzio(v.macchina, monotono))
      battiti_.vedi(v.macchina, std::numeric_limits<std::int64_t>::min(), monotono);
    if (!battiti_.vivo(v.macchina, monotono, lapso(patto))) decadute.insert(v.macchina);
  }
  auto mie = Prenotazioni::elenco(progetto, ora);
  auto r = Condivise::riconcilia(tavola, io, mie, decadute);
  std::vector<Condivise::Persa> perse = r.perse;
  if (r.cambiata && raggiungibile_) {
    auto p = Condivise::pubblica(
        progetto, patto, io, [&](const Condivise::Tavola&) { return Prenotazioni::elenco(progetto, ora); },
        decadute, kEntroGiro);
    if (p.esito == Squadra::Esito::fatto) {
      r.tavola = p.tavola;
      perse = p.perse;
      for (const auto& m : decadute) {
        std::string nome = m;
        for (const auto& v : tavola.voci) {
          if (v.macchina == m) nome = v.nome;
        }
        righe.push_back(nomeDi(progetto) + ": le prenotazioni della macchina " + nome +
                        ", ferma da troppo, non valgono più.");
      }
    } else {
      perse.clear();  // told only once the table that holds the winner is the remote's
    }
  } else if (!raggiungibile_) {
    perse.clear();
  }
  for (const auto& p : perse) {
    Prenotazioni::togli(progetto, p.ramo, {p.file});
    auto testo = Condivise::testoPersa(p);
    righe.push_back(nomeDi(progetto) + ": " + testo);
    perse_[p.ramo] = {testo, monotono + kAvvisoPersa};
  }
  for (auto it = perse_.begin(); it != perse_.end();)
    it = it->second.second < monotono ? perse_.erase(it) : std::next(it);
  for (auto& s : entrata.sessioni) {
    if (auto it = perse_.find(s.ramo); it != perse_.end() && s.avviso.empty()) s.avviso = it->second.first;
  }
  entrata.prenotazioni = Condivise::conAltre(Prenotazioni::elenco(progetto, ora), r.tavola, io.id);
}

std::vector<std::string> Sincronia::giro(const std::string& progetto, const Squadra::Patto& patto,
                                         const Squadra::Macchina& io, double ora, double monotono,
                                         ProgettoRegistro& entrata,
                                         const std::vector<Squadra::Dichiarata>& pronti) {
  std::vector<std::string> righe;
  if (doppia_) return righe;
  scarica(progetto, patto, monotono, righe);
  auto documenti = Squadra::documenti(progetto, &letti_);
  std::vector<Squadra::Resoconto> altre;
  std::string scritto;
  for (const auto& [nome, doc] : documenti) {
    if (!iniziaCon(nome, "macchine/")) continue;
    auto id = nome.substr(9);
    auto r = Squadra::resocontoDa(doc.dati, id);
    if (!r) continue;
    battiti_.vedi(id, r->battito, monotono);
    if (id != io.id) {
      altre.push_back(std::move(*r));
    } else {
      scritto = doc.commit;
      // After a restart the count goes on from the remote's, so that nobody sees this machine stand still.
      if (!adottato_ && raggiungibile_) {
        mio_ = doc.commit;
        battito_ = r->battito;
      }
    }
  }
  if (raggiungibile_) adottato_ = true;
  if (!pubblicaSessioni(progetto, patto, io, monotono, entrata.sessioni, pronti, scritto)) {
    doppia_ = true;
    righe.push_back(nomeDi(progetto) + ": un'altra macchina scrive come " + io.nome + " (" + io.id +
                    "): la squadra resta ferma qui. Su una delle due togli " + Squadra::fileMacchina() +
                    " e riavvia tesmo-osserva.");
    return righe;
  }
  for (const auto& r : altre) {
    if (!battiti_.vivo(r.chi.id, monotono, Squadra::kSessioniVive)) continue;
    auto remote = Squadra::comeRemote(r);
    // Their age as written, plus how long that machine has written nothing new, as this clock counts it.
    auto tace = static_cast<std::int64_t>(battiti_.silenzio(r.chi.id, monotono).value_or(0));
    for (auto& s : remote) s.eta += tace;
    entrata.sessioni.insert(entrata.sessioni.end(), remote.begin(), remote.end());
  }
  prenotazioni(progetto, patto, io, ora, monotono, documenti, entrata, righe);
  return righe;
}

}  // namespace tesmo::Osservatore
