#include "observer/team/capitano.hpp"

#include <algorithm>
#include <filesystem>

#include "base/texto.hpp"
#include "observer/team/sincronia.hpp"
#include "queue/verifica.hpp"
#include "ready/pronti.hpp"
#include "registry/raccoglitore.hpp"
#include "reservations/prenotazioni.hpp"

namespace tesmo::Osservatore {

namespace {

constexpr const char* kRifRaccolta = "refs/heads/tesmo/raccolta";
// A write that gives up sooner than a command's: the pass goes on, and tries again later.
constexpr double kEntroGiro = 5;
constexpr std::size_t kRitiriMassimi = 256;
constexpr std::size_t kVociMassime = 2048;  // names kept for branches no longer declared, at most

std::string nomeDi(const std::string& progetto) {
  return std::filesystem::path(progetto).filename().string();
}

constexpr double kAttesaGit = 30;

std::string testa(const std::string& progetto, const std::string& ref) {
  return Git::commitDi(progetto, ref, kAttesaGit).value_or("");
}

std::string remota(const std::string& progetto) {
  return testa(progetto, std::string(Squadra::kRemoti) + "/tesmo/raccolta");
}

// This machine's declarations with their commits; one that named none is pinned to the branch's tip now.
std::vector<Squadra::Dichiarata> dichiarate(const std::string& progetto, const std::vector<Git::Ramo>& rami) {
  std::map<std::string, std::string> teste;
  for (const auto& r : rami) {
    if (r.simbolico.empty()) teste[r.nome.substr(11)] = r.commit;  // below refs/heads/
  }
  std::vector<Squadra::Dichiarata> risultato;
  for (const auto& d : Pronti::dichiarazioni(progetto)) {
    auto it = teste.find(d.ramo);
    // A branch this pass did not list was declared after the listing (or is gone, which this machine's
    // own pass sees): published without its tip, the runner would take it as deleted and withdraw it.
    if (it == teste.end()) continue;
    auto tip = it->second;
    auto commit = d.commit;
    if (commit.empty() && !tip.empty() && Pronti::fissa(progetto, d.ramo, d.quando, tip).ok()) commit = tip;
    if (!Squadra::commitValido(commit) || !Squadra::ramoValido(d.ramo)) continue;
    risultato.push_back({d.ramo, testoPulito(d.nota) ? d.nota : "", d.quando, commit, tip});
  }
  return risultato;
}

}  // namespace

std::optional<Squadra::LettoCoda> Capitano::statoDi(const Squadra::Documento& documento) {
  // Read once per version: a large state costs its parse only when it changes.
  if (statoLetto_.first != documento.commit || documento.commit.empty())
    statoLetto_ = {documento.commit, Squadra::letturaCoda(documento.dati)};
  return statoLetto_.second;
}

void Capitano::lascia(const std::string& progetto, const std::string& chi, std::vector<std::string>& righe) {
  if (capo_) {
    righe.push_back(nomeDi(progetto) + ": smetto di unire i rami pronti della squadra" +
                    (chi.empty() ? std::string(".") : ": ora lo fa la macchina " + chi + "."));
    // Its run would hold the project's semaphore for a queue this machine no longer runs.
    Coda::fermaVerifica(progetto);
  }
  capo_ = false;
  daAdottare_ = true;
}

std::optional<Squadra::Documento> Capitano::ancoraMio(const std::string& progetto,
                                                      const Squadra::Patto& patto, const char* nome,
                                                      const std::string& io) {
  if (Squadra::scarica(progetto, patto) != Squadra::Esito::fatto) return std::nullopt;
  auto documenti = Squadra::documenti(progetto, &letti_);
  auto it = documenti.find(nome);
  if (it == documenti.end()) return std::nullopt;
  auto chi = stringa(it->second.dati, std::string(nome) == Squadra::kNomeCapo ? "chi" : "capo");
  if (!chi || *chi != io) return std::nullopt;
  return it->second;
}

void Capitano::lease(const std::string& progetto, const Squadra::Patto& patto, const Squadra::Macchina& io,
                     double monotono, bool coda, const std::map<std::string, Squadra::Documento>& documenti,
                     Sincronia& rete, std::vector<std::string>& righe) {
  std::optional<Squadra::Capo> capo;
  std::string commit;
  // A lease that cannot be read is as none: it is overwritten, with a lease on it all the same.
  if (auto it = documenti.find(Squadra::kNomeCapo); it != documenti.end()) {
    capo = Squadra::capoDa(it->second.dati);
    commit = it->second.commit;
  }
  auto chiave = capo ? capo->chi : std::string();
  battiti_.vedi(chiave, capo ? capo->battito : 0, monotono);
  auto silenzio = battiti_.silenzio(chiave, monotono).value_or(0);
  if (capo && capo->chi != io.id && capo->chi != capoVisto_) {
    if (capo_) {
      lascia(progetto, capo->nome, righe);
    } else {
      righe.push_back(nomeDi(progetto) + ": la macchina " + capo->nome +
                      " unisce i rami pronti della squadra.");
    }
    capoVisto_ = capo->chi;
  }
  auto tempi = Squadra::tempiPer(patto.lapsoCoda);
  auto mossa =
      coda ? Squadra::decidi(capo, io.id, patto.precedenza, silenzio, tempi) : Squadra::Mossa::aspetta;
  if (mossa == Squadra::Mossa::aspetta) {
    if (capo_) lascia(progetto, capo ? capo->nome : "", righe);
    return;
  }
  if (capo_ && monotono - rinnovato_ < tempi.rinnovo) return;
  if (!rete.risponde()) return;  // not renewed: once the lapse nears, this machine stops merging
  Squadra::Capo nuovo{io.id, io.nome, std::max(capo ? capo->battito : 0, battito_) + 1};
  std::string offerto;
  auto esito = Squadra::spingi(progetto, patto, Squadra::kNomeCapo, Squadra::inJson(nuovo),
                               capo_ && !mioCapo_.empty() ? mioCapo_ : commit, &offerto, kEntroGiro);
  if (esito == Squadra::Esito::irraggiungibile) rete.nonRisponde();
  if (esito == Squadra::Esito::fatto) {
    mioCapo_ = offerto;
    battito_ = nuovo.battito;
    rinnovato_ = monotono;
    if (!capo_) {
      bool presa = capo && capo->chi != io.id;
      righe.push_back(nomeDi(progetto) + ": unisco io i rami pronti della squadra" +
                      (presa ? " (la macchina " + capo->nome + " non si fa sentire da " +
                                   std::to_string(static_cast<long long>(silenzio)) + " s)."
                             : "."));
      capo_ = true;
      daAdottare_ = true;
      capoVisto_ = io.id;
    }
  } else if (esito == Squadra::Esito::superato && capo_) {
    // An earlier renewal whose answer was lost leaves the lease this machine's all the same.
    if (auto mio = ancoraMio(progetto, patto, Squadra::kNomeCapo, io.id)) {
      mioCapo_ = mio->commit;
      if (auto c = Squadra::capoDa(mio->dati)) battito_ = c->battito;
    } else {
      lascia(progetto, "", righe);
    }
  }
}

void Capitano::adotta(const std::string& progetto,
                      const std::map<std::string, Squadra::Documento>& documenti) {
  std::optional<Squadra::LettoCoda> letto;
  mioStato_.clear();
  if (auto it = documenti.find(Squadra::kNomeStatoCoda); it != documenti.end()) {
    letto = statoDi(it->second);
    mioStato_ = it->second.commit;
  }
  auto stato = letto ? letto->stato : Coda::Stato{};
  // A run under way elsewhere, or here in an earlier turn, is not this turn's: its branches are merged and
  // verified again.
  Coda::fermaVerifica(progetto);
  stato.inVerifica.reset();
  // The former runner's withdrawals are not taken on trust: what it withdrew, this queue finds again (landed,
  // gone, rewritten) and says so itself.
  ritiri_.clear();
  voci_ = letto ? letto->voci : std::map<std::string, Squadra::Origine>{};
  Squadra::riempi(stato, letto ? letto->notizie : std::vector<Squadra::Notizia>{}, eseguibile_);
  auto tip = remota(progetto);
  // The remote's collection is the queue's only at the very tip the state names: anything else, even a tip
  // that holds the state's, was put there by someone and never verified by the queue. It is left in place
  // here, so that the queue judges it as any tip it did not set: foreign, its commits remembered, the
  // collection made again from the trunk. The one exception is the tip the state says its collection was
  // about to replace: the state goes out first, with its commits, and a runner that stopped before the
  // collection followed left exactly that tip behind.
  auto nostra = stato.raccolta;
  if (!nostra.empty() && !Git::commitDi(progetto, nostra, kAttesaGit)) nostra.clear();
  bool superata = !nostra.empty() && letto && tip == letto->remota;
  auto locale = tip.empty() || superata ? nostra : tip;
  if (auto qui = testa(progetto, kRifRaccolta); qui != locale) Coda::muoviRaccolta(progetto, locale, qui);
  raccoltaRemota_ = tip;
  Coda::modifica(progetto, [&](Coda::Stato& s) { s = stato; });
  pubblicato_ = Json();
}

Coda::DiSquadra Capitano::lavoro(const std::string& progetto, const Squadra::Macchina& io,
                                 const std::map<std::string, Squadra::Documento>& documenti,
                                 const std::vector<Git::Ramo>& rami) {
  std::vector<Squadra::Resoconto> membri;
  for (const auto& [nome, doc] : documenti) {
    if (!iniziaCon(nome, "macchine/")) continue;
    auto r = Squadra::resocontoDa(doc.dati, nome.substr(9));
    if (r && r->chi.id != io.id) membri.push_back(std::move(*r));
  }
  auto pubblicata = [&](const Squadra::Ritiro& x) {
    return std::any_of(membri.begin(), membri.end(), [&](const Squadra::Resoconto& m) {
      return m.chi.id == x.macchina &&
             std::any_of(m.pronti.begin(), m.pronti.end(), [&](const Squadra::Dichiarata& d) {
               return d.ramo == x.ramo && d.quando == x.quando;
             });
    });
  };
  // A withdrawal stays until its machine has taken the declaration out; meanwhile the queue does not see it.
  std::erase_if(ritiri_, [&](const Squadra::Ritiro& x) { return !pubblicata(x); });
  auto ritirata = [&](const std::string& id, const Squadra::Dichiarata& x) {
    return std::any_of(ritiri_.begin(), ritiri_.end(), [&](const Squadra::Ritiro& r) {
      return r.macchina == id && r.ramo == x.ramo && r.quando == x.quando;
    });
  };
  std::vector<std::pair<Squadra::Macchina, Squadra::Dichiarata>> tutte;
  // A commit is taken only once git here has it as a commit, whatever a ref's name says: a declaration git
  // cannot answer for waits (or never comes), and the rest of the queue goes on.
  auto qui = [&](const std::string& c) {
    if (c.empty() || presenti_.count(c) != 0) return true;
    if (!Git::commitDi(progetto, c, kAttesaGit)) return false;
    if (presenti_.size() >= kVociMassime) presenti_.clear();
    presenti_.insert(c);
    return true;
  };
  for (const auto& m : membri) {
    for (const auto& x : m.pronti) {
      // Work whose commits are not here yet waits: the queue never judges what it cannot read.
      if (!ritirata(m.chi.id, x) && qui(x.commit) && qui(x.testa)) tutte.emplace_back(m.chi, x);
    }
  }
  for (const auto& x : dichiarate(progetto, rami)) tutte.emplace_back(io, x);
  // Each branch keeps the name it was first given: what the queue recorded under it stays its own, whoever
  // joins the team later under the same machine name.
  std::map<Squadra::Origine, std::string> dati;
  std::set<std::string> presi;
  for (const auto& [a, o] : voci_) {
    dati.emplace(o, a);
    presi.insert(a);
  }
  std::map<std::string, Squadra::Origine> voci;
  for (const auto& [chi, x] : tutte) {
    if (auto it = dati.find({chi.id, x.ramo}); it != dati.end()) voci[it->second] = it->first;
  }
  for (const auto& [chi, x] : tutte) {
    if (dati.count({chi.id, x.ramo}) != 0) continue;
    auto a = Squadra::alias(x.ramo, chi.nome, presi);
    presi.insert(a);
    dati.emplace(Squadra::Origine{chi.id, x.ramo}, a);
    voci[a] = {chi.id, x.ramo};
  }
  Coda::DiSquadra d;
  for (const auto& [chi, x] : tutte) {
    const auto& a = dati.at({chi.id, x.ramo});
    d.pronti.push_back({a, x.quando, x.commit, x.nota});
    if (!x.testa.empty()) d.teste[a] = x.testa;
  }
  // Names of branches no longer declared are kept a while: a branch declared again gets its old one back.
  for (const auto& [a, o] : voci_) {
    if (voci.size() >= kVociMassime) break;
    voci.emplace(a, o);
  }
  voci_ = std::move(voci);
  d.testaTronco = testa(progetto, std::string(Squadra::kRemoti) + "/tronco");
  d.ritira = [this, progetto, id = io.id](const std::string& a, double quando, bool libera) {
    return ritira(progetto, id, a, quando, libera);
  };
  return d;
}

Fatto Capitano::ritira(const std::string& progetto, const std::string& io, const std::string& a,
                       double quando, bool libera) {
  auto it = voci_.find(a);
  if (it == voci_.end()) return Fatto::no("non è più in coda");
  const auto& [macchina, ramo] = it->second;
  if (macchina != io) {
    if (ritiri_.size() < kRitiriMassimi) ritiri_.push_back({macchina, ramo, quando, libera});
    return {};
  }
  auto fatto = Pronti::ritira(progetto, ramo, quando);
  if (fatto.ok() && libera) fatto = Prenotazioni::libera(progetto, ramo);
  return fatto;
}

Coda::InSquadra Capitano::prima(const std::string& progetto, const Squadra::Patto& patto,
                                const Squadra::Macchina& io, double monotono, bool coda,
                                const std::string& tronco, const std::vector<Git::Ramo>& rami,
                                Sincronia& rete, std::vector<std::string>& righe) {
  auto documenti = Squadra::documenti(progetto, &letti_);
  lease(progetto, patto, io, monotono, coda, documenti, rete, righe);
  Coda::InSquadra in;
  // A lease not renewed for a while may already be someone else's: the queue waits until it is again, and
  // then starts from what the remote holds, as after a takeover.
  if (!capo_ || !Squadra::ancoraCapo(monotono - rinnovato_, Squadra::tempiPer(patto.lapsoCoda))) {
    if (capo_) daAdottare_ = true;
    std::map<std::string, Squadra::Origine> voci;
    std::vector<Squadra::Notizia> notizie;
    ritiriVisti_.clear();
    raccoltaVista_.clear();
    // Only the state of the machine that holds the lease now: anyone can write a document.
    auto capo = documenti.find(Squadra::kNomeCapo);
    auto chi = capo == documenti.end() ? std::nullopt : Squadra::capoDa(capo->second.dati);
    if (auto it = documenti.find(Squadra::kNomeStatoCoda); it != documenti.end() && chi) {
      if (auto letto = statoDi(it->second); letto && letto->capo == chi->chi) {
        in.vista = std::move(letto->vista);
        voci = std::move(letto->voci);
        notizie = std::move(letto->notizie);
        ritiriVisti_ = std::move(letto->ritiri);
        raccoltaVista_ = letto->stato.raccolta;
      }
    }
    std::map<std::string, std::string> dichiarati;
    for (const auto& d : dichiarate(progetto, rami)) dichiarati[d.ramo] = d.commit;
    auto miei = Squadra::avvisiMiei(notizie, voci, io.id, dichiarati, tronco, eseguibile_);
    for (const auto& [ramo, a] : avvisi_) miei.emplace(ramo, a.second);
    in.traduci = [voci = std::move(voci), id = io.id, miei = std::move(miei)](const Coda::Esito& e) {
      auto t = Squadra::traduci(e, voci, id);
      t.avvisi = miei;
      return t;
    };
    return in;
  }
  if (daAdottare_) {
    // What the former runner wrote last, not what the last fetch happened to see.
    if (!rete.risponde()) return in;
    if (Squadra::scarica(progetto, patto) != Squadra::Esito::fatto) {
      rete.nonRisponde();
      return in;
    }
    documenti = Squadra::documenti(progetto, &letti_);
    adotta(progetto, documenti);
    daAdottare_ = false;
  }
  if (monotono - tronco_ >= kScarico && rete.risponde()) {
    if (Squadra::scaricaTronco(progetto, patto, tronco) != Squadra::Esito::fatto) rete.nonRisponde();
    tronco_ = monotono;
  }
  in.coda = lavoro(progetto, io, documenti, rami);
  in.traduci = [voci = voci_, id = io.id](const Coda::Esito& e) { return Squadra::traduci(e, voci, id); };
  return in;
}

void Capitano::dopo(const std::string& progetto, const Squadra::Patto& patto, const Squadra::Macchina& io,
                    double monotono, const std::optional<Coda::Esito>& esito, Sincronia& rete,
                    std::vector<std::string>& righe) {
  auto qui = testa(progetto, kRifRaccolta);
  if (capo_ && esito && Squadra::ancoraCapo(monotono - rinnovato_, Squadra::tempiPer(patto.lapsoCoda))) {
    if (rete.risponde()) pubblica(progetto, patto, io, *esito, qui, rete, righe);
    return;
  }
  // What the queue withdrew of this machine's declarations goes here, once, and only for what this machine
  // sees for itself: the declared commit in the remote's trunk, the branch gone or rewritten. A declaration
  // made again since has another time and stays.
  std::vector<Pronti::Dichiarazione> dette;
  for (const auto& x : ritiriVisti_) {
    if (x.macchina != io.id) continue;
    for (const auto& d : Pronti::dichiarazioni(progetto)) {
      if (d.ramo == x.ramo && d.quando == x.quando) dette.push_back(d);
    }
  }
  if (!dette.empty() && monotono - tronco_ >= kScarico && rete.risponde()) {
    if (Squadra::scaricaTronco(progetto, patto, Raccoglitore::tronco(progetto)) != Squadra::Esito::fatto)
      rete.nonRisponde();
    tronco_ = monotono;
  }
  for (const auto& d : dette) ritiraSeVisto(progetto, d, righe);
  for (auto it = avvisi_.begin(); it != avvisi_.end();) {
    bool nuova = false;
    for (const auto& d : Pronti::dichiarazioni(progetto))
      nuova = nuova || (d.ramo == it->first && d.quando > it->second.first);
    it = nuova || testa(progetto, "refs/heads/" + it->first).empty() ? avvisi_.erase(it) : std::next(it);
  }
  // People here see the team's collection as the remote has it, once the lease holder's state says it is the
  // one its queue verified: a tip anyone else pushed is not brought in.
  auto tip = remota(progetto);
  if (!tip.empty() && tip != qui && tip == raccoltaVista_) Coda::muoviRaccolta(progetto, tip, qui);
}

void Capitano::ritiraSeVisto(const std::string& progetto, const Pronti::Dichiarazione& d,
                             std::vector<std::string>& righe) {
  auto git = [&](std::vector<std::string> argomenti) {
    return Git::run({.cartella = progetto, .argomenti = std::move(argomenti), .limite = kAttesaGit});
  };
  auto ramo = git({"rev-parse", "--verify", "-q", "refs/heads/" + d.ramo + "^{commit}"});
  if (!ramo.ok && (ramo.timedOut || !ramo.out.empty())) return;  // git could not say
  auto commit = d.commit;
  bool via = !ramo.ok;
  bool arrivato = !via && !commit.empty() &&
                  git({"merge-base", "--is-ancestor", commit, std::string(Squadra::kRemoti) + "/tronco"}).ok;
  bool riscritto =
      !via && !arrivato && !commit.empty() && !git({"merge-base", "--is-ancestor", commit, ramo.out}).ok;
  if (!via && !arrivato && !riscritto) return;
  auto fatto = Pronti::ritira(progetto, d.ramo, d.quando);
  if (fatto.ok() && !riscritto) fatto = Prenotazioni::libera(progetto, d.ramo);
  if (fatto.ok() && riscritto)
    avvisi_[d.ramo] = {d.quando, Coda::avvisoDivergente(d.ramo, commit, eseguibile_)};
  if (!fatto.ok()) righe.push_back(nomeDi(progetto) + ": " + d.ramo + ": " + fatto.perche());
}

void Capitano::pubblica(const std::string& progetto, const Squadra::Patto& patto, const Squadra::Macchina& io,
                        const Coda::Esito& esito, const std::string& qui, Sincronia& rete,
                        std::vector<std::string>& righe) {
  // The state first, with the collection's commits as its parent: whoever takes over finds a state at least
  // as new as the remote's collection, and the commits it names.
  // A state this machine cannot read is not published: the team would forget the work that left its queue.
  auto stato = Coda::carica(progetto);
  if (!stato) return;
  auto doc = Squadra::documentoCoda(io.id, std::move(*stato), esito, voci_, ritiri_);
  // The tip the collection's push below takes the place of; a state that differs in it alone is no news.
  auto uguale = [](Json a, const Json& b) {
    if (a.is_object()) a["remota"] = membro(b, "remota") != nullptr ? b["remota"] : Json();
    return a == b;
  };
  doc["remota"] = raccoltaRemota_;
  if (!uguale(doc, pubblicato_)) {
    std::string offerto;
    auto spinta =
        Squadra::spingi(progetto, patto, Squadra::kNomeStatoCoda, doc, mioStato_, &offerto, kEntroGiro, qui);
    if (spinta == Squadra::Esito::superato) {
      // Unless it was this machine's own write whose answer was lost, another runner writes the state.
      if (auto mio = ancoraMio(progetto, patto, Squadra::kNomeStatoCoda, io.id)) {
        mioStato_ = mio->commit;
      } else {
        lascia(progetto, "", righe);
      }
      return;
    }
    if (spinta == Squadra::Esito::irraggiungibile) rete.nonRisponde();
    if (spinta != Squadra::Esito::fatto) return;
    pubblicato_ = std::move(doc);
    mioStato_ = offerto;
  }
  // Then the collection, with a lease on where this machine last saw it: a runner that was paused and missed
  // a takeover can never overwrite what the new one merged.
  if (qui.empty() || qui == raccoltaRemota_) return;
  auto spinta = Squadra::spingiRaccolta(progetto, patto, qui, raccoltaRemota_);
  if (spinta == Squadra::Esito::irraggiungibile) rete.nonRisponde();
  if (spinta == Squadra::Esito::fatto) {
    raccoltaRemota_ = qui;
  } else if (spinta == Squadra::Esito::superato) {
    if (Squadra::scarica(progetto, patto) == Squadra::Esito::fatto && remota(progetto) == qui) {
      raccoltaRemota_ = qui;  // an earlier push of this machine, its answer lost
      return;
    }
    righe.push_back(nomeDi(progetto) + ": tesmo/raccolta sul remoto non è dove l'avevo lasciata.");
    lascia(progetto, "", righe);
  }
}

std::vector<Squadra::Dichiarata> Capitano::mie(const std::string& progetto, const Squadra::Patto& patto,
                                               const Squadra::Macchina& io,
                                               const std::vector<Git::Ramo>& rami, Sincronia& rete) {
  auto d = dichiarate(progetto, rami);
  std::set<std::string> commit;
  // The commits of the document last published stay on the remote until the next one replaces it: the
  // runner may read that document meanwhile.
  for (const auto* elenco : {&d, &mie_}) {
    for (const auto& x : *elenco) {
      commit.insert(x.commit);
      if (!x.testa.empty()) commit.insert(x.testa);
    }
  }
  // Published only once their commits are on the remote; offline, the declarations wait here.
  if (!rete.risponde()) return mie_;
  auto spinta = Squadra::spingiLavori(progetto, patto, io.id, commit, kEntroGiro);
  if (spinta == Squadra::Esito::fatto) mie_ = std::move(d);
  if (spinta == Squadra::Esito::irraggiungibile) rete.nonRisponde();
  return mie_;
}

}  // namespace tesmo::Osservatore
