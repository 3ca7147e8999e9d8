#include "panel/porta.hpp"

#include <algorithm>
#include <cstdio>

#include "base/git.hpp"
#include "base/sistema.hpp"
#include "base/texto.hpp"
#include "queue/coda.hpp"
#include "ready/pronti.hpp"
#include "registry/freschezza.hpp"
#include "registry/raccoglitore.hpp"
#include "registry/registro.hpp"

namespace tesmo::Pannello {

std::optional<std::string> percheNonPorto(const DaPortare& d) {
  if (!d.raccolta || !d.testaTronco) return std::string("non c'è ancora una raccolta da portare.");
  if (*d.raccolta == *d.testaTronco)
    return "la raccolta è già tutta nel tronco " + d.tronco + ": niente da portare.";
  if (d.illeggibile) return Coda::nonLeggo();
  if (*d.raccolta != d.dellaCoda) {
    return std::string(
        "tesmo/raccolta non è quella che la coda ha verificato: aspetta il prossimo giro di "
        "tesmo-osserva.");
  }
  if (d.inVerifica) return std::string("c'è una verifica in corso: porta la raccolta quando è finita.");
  if (!d.osservato) {
    return "tesmo-osserva non sta girando (il registro ha più di " +
           std::to_string(static_cast<int>(Freschezza::scadenza)) +
           " s), quindi la raccolta potrebbe non essere più valida: avvialo (" + Sistema::servizio().avvia +
           ") e riprova dopo il suo giro.";
  }
  if (!d.ritirati.empty()) {
    return unisci(d.ritirati, ", ") +
           (d.ritirati.size() == 1 ? " non è più dichiarato" : " non sono più dichiarati") +
           " come quando è entrato nella raccolta: tesmo-osserva la rifà senza al prossimo giro, poi "
           "riprova.";
  }
  if (!d.sopraIlTronco) {
    return "il tronco " + d.tronco +
           " è andato avanti per conto suo: la coda rifà la raccolta sopra di lui, "
           "aspetta il prossimo giro.";
  }
  if (d.ramoPrincipale != d.tronco) {
    return "la cartella principale non è sul tronco " + d.tronco +
           (d.ramoPrincipale.empty() ? std::string(" (HEAD staccato)") : " (è su " + d.ramoPrincipale + ")") +
           ": passaci con git switch " + d.tronco + " e riprova.";
  }
  if (d.modifiche) {
    return std::string(
        "la cartella principale ha modifiche non salvate: salvale o mettile da parte (git stash) "
        "e riprova.");
  }
  return std::nullopt;
}

std::string cosaResta(const Fuori& f) {
  std::string testo;
  for (const auto& r : f.rinnovati) {
    testo += " Di " + r.ramo + " entra il commit " + r.unito.substr(0, 7) + ", come era entrato: la sua " +
             "dichiarazione più recente (" + r.dichiarato.substr(0, 7) + ") aspetta la coda.";
  }
  if (!f.rami.empty()) {
    testo += std::string(f.rami.size() == 1 ? " Resta fuori " : " Restano fuori ") + unisci(f.rami, ", ") +
             ", che la raccolta non ha ancora.";
  }
  return testo.empty() ? testo : testo.substr(1);
}

namespace {

constexpr double kAttesaGit = 60;

bool antenato(const std::string& progetto, const std::string& a, const std::string& b) {
  return Git::run({.cartella = progetto,
                   .argomenti = {"merge-base", "--is-ancestor", a, b},
                   .limite = kAttesaGit,
                   .conErrori = false})
      .ok;
}

// The merged branches that no longer declare what was merged for them (withdrawn, rewritten, gone, or
// carrying work that left the queue): the queue's next pass takes them out. A branch declared again at a
// commit that holds the merged one still declares it: it enters as it was merged.
void giudicaUniti(const std::string& progetto, const Coda::Stato& stato, DaPortare& d, Fuori& fuori) {
  auto dichiarati = Pronti::dichiarazioni(progetto);
  for (const auto& u : stato.uniti) {
    auto di =
        std::find_if(dichiarati.begin(), dichiarati.end(), [&](const auto& x) { return x.ramo == u.ramo; });
    bool guasto = di != dichiarati.end() &&
                  std::any_of(stato.guasti.begin(), stato.guasti.end(), [&](const Coda::Guasto& g) {
                    return g.ramo == u.ramo && g.testa == di->commit && g.dichiarato == di->quando;
                  });
    bool vale = di != dichiarati.end() && !guasto && stato.dipendenti.count(u.ramo) == 0 &&
                (di->commit.empty() || di->commit == u.testa || antenato(progetto, u.testa, di->commit)) &&
                antenato(progetto, di->commit.empty() ? u.testa : di->commit, "refs/heads/" + u.ramo);
    if (!vale) {
      d.ritirati.push_back(u.ramo);
    } else if (!di->commit.empty() && di->commit != u.testa) {
      fuori.rinnovati.push_back({u.ramo, u.testa, di->commit});
    }
  }
  // Ready branches whose declared commit the collection does not hold stay out.
  for (const auto& x : dichiarati) {
    bool unito = std::any_of(stato.uniti.begin(), stato.uniti.end(),
                             [&](const Coda::Unito& u) { return u.ramo == x.ramo; });
    // A detached head's declaration names no branch: the queue never takes it.
    if (unito || x.ramo == d.tronco || x.ramo == "HEAD" || !d.raccolta) continue;
    if (x.commit.empty() || !antenato(progetto, x.commit, *d.raccolta)) fuori.rami.push_back(x.ramo);
  }
}

std::optional<std::string> rev(const std::string& progetto, const std::string& cosa) {
  return Git::commitDi(progetto, cosa, kAttesaGit);
}

DaPortare raccogli(const std::string& progetto, Fuori& fuori) {
  DaPortare d;
  d.tronco = Raccoglitore::tronco(progetto);
  d.raccolta = rev(progetto, "refs/heads/" + std::string(Coda::kRaccolta));
  d.testaTronco = rev(progetto, "refs/heads/" + d.tronco);
  auto letto = Coda::carica(progetto);
  d.illeggibile = !letto;
  auto stato = letto.value_or(Coda::Stato{});
  d.dellaCoda = stato.raccolta;
  d.inVerifica = stato.inVerifica.has_value();
  if (d.raccolta && d.testaTronco) {
    d.sopraIlTronco = Git::run({.cartella = progetto,
                                .argomenti = {"merge-base", "--is-ancestor", *d.testaTronco, *d.raccolta},
                                .limite = kAttesaGit,
                                .conErrori = false})
                          .ok;
  }
  auto registro = LetturaRegistro::leggi();
  d.osservato =
      registro && Freschezza::fresco(registro->aggiornato, adesso(), Freschezza::Futuro::entroAnticipo);
  giudicaUniti(progetto, stato, d, fuori);
  // The full ref: a tag of the trunk's name does not make the short one ambiguous.
  auto ramo = Git::run({.cartella = progetto,
                        .argomenti = {"symbolic-ref", "-q", "HEAD"},
                        .limite = kAttesaGit,
                        .conErrori = false});
  d.ramoPrincipale = ramo.ok ? restoDopo(ramo.out, "refs/heads/") : "";
  auto sporco = Git::run({.cartella = progetto,
                          .argomenti = {"status", "--porcelain", "--untracked-files=no"},
                          .limite = kAttesaGit,
                          .conErrori = false});
  d.modifiche = !sporco.ok || !sporco.out.empty();
  return d;
}

// The remote the trunk pushes to, as git itself chooses it: the branch's push remote, the default push
// remote, its upstream's remote, else origin.
std::string remotoDi(const std::string& progetto, const std::string& tronco) {
  for (const auto& chiave : {"branch." + tronco + ".pushRemote", std::string("remote.pushDefault"),
                             "branch." + tronco + ".remote"}) {
    auto r = Git::run({.cartella = progetto,
                       .argomenti = {"config", "--get", chiave},
                       .limite = kAttesaGit,
                       .conErrori = false});
    if (r.ok && !r.out.empty()) return r.out;
  }
  return "origin";
}

}  // namespace

int porta(const std::string& progetto, bool push) {
  Fuori fuori;
  auto d = raccogli(progetto, fuori);
  if (auto no = percheNonPorto(d)) {
    std::fprintf(stderr, "tesmo-pannello: non porto la raccolta: %s\n", no->c_str());
    return 1;
  }
  auto rami = Coda::uniti(Coda::leggi(progetto));
  // The tip that was checked, not the name: a collection that moves meanwhile is not taken unchecked. No
  // time limit: a merge killed half-way would leave the person's checkout half updated.
  auto unione =
      Git::run({.cartella = progetto, .argomenti = {"merge", "--ff-only", "-q", *d.raccolta}, .limite = 1e9});
  if (!unione.ok) {
    std::fprintf(stderr, "tesmo-pannello: git merge --ff-only non è riuscito:\n%s\n", unione.out.c_str());
    return 1;
  }
  if (rev(progetto, "refs/heads/" + d.tronco) != d.raccolta) {
    std::fprintf(stderr,
                 "tesmo-pannello: la cartella principale ha cambiato ramo mentre portavo la raccolta: il "
                 "tronco %s non è stato mosso; guarda git log.\n",
                 d.tronco.c_str());
    return 1;
  }
  std::printf("Il tronco %s ora è a %s: entrano %s.\n", d.tronco.c_str(), d.raccolta->substr(0, 7).c_str(),
              rami.empty() ? "i rami della raccolta" : unisci(rami, ", ").c_str());
  if (auto resta = cosaResta(fuori); !resta.empty()) std::printf("%s\n", resta.c_str());
  if (!push) return 0;
  auto remoto = remotoDi(progetto, d.tronco);
  auto spinta = Git::run({.cartella = progetto,
                          .argomenti = {"push", remoto, "refs/heads/" + d.tronco + ":refs/heads/" + d.tronco},
                          .limite = 600,
                          .rete = true});
  if (!spinta.ok) {
    std::fprintf(stderr, "tesmo-pannello: git push %s %s non è riuscito:\n%s\n", remoto.c_str(),
                 d.tronco.c_str(), spinta.out.c_str());
    return 1;
  }
  std::printf("Spinto su %s.\n", remoto.c_str());
  return 0;
}

}  // namespace tesmo::Pannello
