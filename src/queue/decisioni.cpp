#include <algorithm>
#include <set>

#include "base/texto.hpp"
#include "queue/coda.hpp"
#include "registry/verifica.hpp"

namespace tesmo::Coda {

namespace {

bool nellaRaccolta(const Stato& stato, const std::string& ramo, const std::string& testa) {
  return std::any_of(stato.uniti.begin(), stato.uniti.end(),
                     [&](const Unito& u) { return u.ramo == ramo && u.testa == testa; });
}

void aggiungiRamo(std::vector<std::string>& rami, const std::string& ramo) {
  if (!ramo.empty() && !contiene(rami, ramo)) rami.push_back(ramo);
  ordina(rami);
}

void ricorda(std::vector<Uscito>& usciti, const std::string& ramo, const std::string& commit,
             std::string_view perche) {
  bool gia = std::any_of(usciti.begin(), usciti.end(),
                         [&](const Uscito& u) { return u.ramo == ramo && u.testa == commit; });
  if (commit.empty() || gia) return;
  usciti.push_back({ramo, commit, std::string(perche)});
}

void annota(std::vector<Unito>& entrati, const std::string& ramo, const std::string& commit) {
  if (!commit.empty() && std::find(entrati.begin(), entrati.end(), Unito{ramo, commit}) == entrati.end())
    entrati.push_back({ramo, commit});
}

bool guastoOra(const Stato& stato, const Pronto& p) {
  return std::any_of(stato.guasti.begin(), stato.guasti.end(), [&](const Guasto& g) {
    return g.ramo == p.ramo && g.testa == p.commit && g.dichiarato == p.quando;
  });
}

// Why the branch no longer stands behind a commit merged for it; nothing while it is still declared at a
// commit that holds it, that declaration neither leaving this pass nor to fix.
std::optional<std::string_view> nonRegge(const Stato& stato, const Fatti& fatti, const Riallineo& r,
                                         const std::string& ramo, const std::string& commit) {
  if (!fatti.testa(ramo) || contiene(r.cancellati, ramo)) return kUscitoCancellato;
  const auto* p = fatti.pronto(ramo);
  if (p == nullptr) return kUscitoRitirato;
  if (contiene(r.divergenti, ramo) || !fatti.contiene(p->commit, commit)) return kUscitoRiscritto;
  if (guastoOra(stato, *p)) return kUscitoDaSistemare;
  return std::nullopt;
}

// A commit of the record is done with once it is on the trunk or nothing reaches it beyond the trunk.
bool finito(const Fatti& fatti, const std::string& commit) {
  auto it = fatti.raggiunti.find(commit);
  if (it != fatti.raggiunti.end()) return !it->second;
  return fatti.contiene(fatti.testaTronco, commit);
}

// Keeps the record of merged and withdrawn work: merged work whose branch no longer stands behind it leaves;
// withdrawn work merged again for its own branch is merged work again; what is done with goes. Never by
// count: only what can no longer come back is dropped.
void registra(Stato& stato, const Fatti& fatti, const Riallineo& r) {
  for (const auto& u : stato.uniti) annota(stato.entrati, u.ramo, u.testa);
  std::vector<Unito> restano;
  for (const auto& e : stato.entrati) {
    if (finito(fatti, e.testa)) continue;
    if (auto perche = nonRegge(stato, fatti, r, e.ramo, e.testa)) {
      ricorda(stato.usciti, e.ramo, e.testa, *perche);
    } else {
      restano.push_back(e);
    }
  }
  stato.entrati = std::move(restano);
  std::erase_if(stato.usciti, [&](const Uscito& u) {
    if (finito(fatti, u.testa)) return true;
    bool diNuovo = std::any_of(stato.uniti.begin(), stato.uniti.end(), [&](const Unito& x) {
      return x.ramo == u.ramo && !contiene(r.usciti, x.ramo) && fatti.contiene(x.testa, u.testa);
    });
    if (diNuovo) annota(stato.entrati, u.ramo, u.testa);
    return diNuovo;
  });
}

// Sorts the ready branches that leave the queue this pass: landed, deleted, or no longer holding the
// commit they declared.
void smista(const Fatti& fatti, Riallineo& r, std::set<std::string>& via) {
  for (const auto& p : fatti.pronti) {
    // A detached head's declaration names no branch, and the collection is no agent's: neither is sorted.
    if (p.ramo == fatti.tronco || p.ramo == "HEAD" || p.ramo == kRaccolta) continue;
    auto testa = fatti.testa(p.ramo);
    if (fatti.arrivato(p)) {
      r.arrivati.push_back(p.ramo);
    } else if (!testa) {
      r.cancellati.push_back(p.ramo);
    } else if (!fatti.contiene(*testa, p.commit)) {
      r.divergenti.push_back(p.ramo);
    } else {
      continue;
    }
    via.insert(p.ramo);
  }
}

// The ready branches that carry work which left the queue, each with the branch whose work it is.
std::map<std::string, std::string> dipendenti(const Stato& stato, const Fatti& fatti,
                                              const std::set<std::string>& via) {
  std::map<std::string, std::string> risultato;
  for (const auto& p : fatti.pronti) {
    if (via.count(p.ramo) != 0) continue;
    for (const auto& u : stato.usciti) {
      if (u.ramo != p.ramo && fatti.contiene(p.commit, u.testa)) {
        risultato[p.ramo] = u.ramo;
        break;
      }
    }
  }
  return risultato;
}

// Restarts the collection from the trunk; `perso` when branches of it must be merged again.
void riparti(Riallineo& r, Stato& stato, const Fatti& fatti, Ripartenza perche) {
  r.ripartiDa = fatti.testaTronco;
  r.perche = perche;
  r.perso = !stato.uniti.empty() && perche != Ripartenza::presa;
  stato.uniti.clear();
}

}  // namespace

const Pronto* Fatti::pronto(const std::string& ramo) const {
  for (const auto& p : pronti) {
    if (p.ramo == ramo) return &p;
  }
  return nullptr;
}

std::optional<std::string> Fatti::testa(const std::string& ramo) const {
  auto it = teste.find(ramo);
  if (it == teste.end()) return std::nullopt;
  return it->second;
}

Riallineo riallinea(Stato& stato, const Fatti& fatti) {
  Riallineo r;
  std::set<std::string> via;
  // What someone else put in the collection is nobody's declared work: a branch that took it in (by merging
  // tesmo/raccolta meanwhile) carries it, and must not bring it back.
  for (const auto& commit : fatti.estranei)
    ricorda(stato.usciti, std::string(kRaccolta), commit, kUscitoEstraneo);
  smista(fatti, r, via);
  auto arrivato = [&](const std::string& ramo) { return contiene(r.arrivati, ramo); };
  // A merged branch stays only while it is still declared at a commit that holds the one merged, and that
  // declaration, when it is a new one, did not fail: then the collection is made again without it.
  for (const auto& u : stato.uniti) {
    if (arrivato(u.ramo)) continue;
    const auto* p = fatti.pronto(u.ramo);
    if (p == nullptr || via.count(u.ramo) != 0 || !fatti.contiene(p->commit, u.testa) || guastoOra(stato, *p))
      r.usciti.push_back(u.ramo);
  }
  registra(stato, fatti, r);
  stato.dipendenti = dipendenti(stato, fatti, via);
  for (const auto& u : stato.uniti) {
    if (stato.dipendenti.count(u.ramo) != 0 && !contiene(r.usciti, u.ramo)) r.usciti.push_back(u.ramo);
  }
  // A branch to fix is tried again once it is declared anew, at its old place; one withdrawn, landed or gone
  // is dropped.
  std::erase_if(stato.guasti, [&](const Guasto& g) {
    const auto* p = fatti.pronto(g.ramo);
    bool via_ = p == nullptr || via.count(g.ramo) != 0;
    bool ridichiarato = !via_ && (p->quando != g.dichiarato || p->commit != g.testa);
    if (ridichiarato) stato.posti.try_emplace(g.ramo, g.dichiarato);
    return via_ || ridichiarato;
  });
  std::erase_if(stato.posti, [&](const auto& voce) {
    return fatti.pronto(voce.first) == nullptr || via.count(voce.first) != 0;
  });
  std::erase_if(stato.avvisi, [&](const Avviso& a) {
    const auto* p = fatti.pronto(a.ramo);
    return !fatti.testa(a.ramo) || (p != nullptr && p->quando > a.quando);
  });
  std::erase_if(stato.uniti, [&](const Unito& u) { return arrivato(u.ramo); });
  // A collection the state has no tip for is the queue's own when an earlier version that did not record its
  // tip merged branches into it, or when it holds nothing beyond the trunk; made by anyone else (no state of
  // the queue at all), it is treated as foreign.
  if (stato.raccolta.empty() && fatti.testaRaccolta && !fatti.simbolica &&
      (!stato.uniti.empty() || fatti.testa(fatti.tronco) == fatti.testaRaccolta)) {
    stato.raccolta = *fatti.testaRaccolta;
  }
  if (fatti.simbolica) {
    riparti(r, stato, fatti, Ripartenza::simbolica);
  } else if (!fatti.testaRaccolta) {
    riparti(r, stato, fatti, stato.raccolta.empty() ? Ripartenza::nuova : Ripartenza::estranea);
  } else if (*fatti.testaRaccolta != stato.raccolta) {
    // Only the queue moves the collection: a tip it did not set is nobody's declared and verified work.
    riparti(r, stato, fatti, Ripartenza::estranea);
  } else if (fatti.contiene(fatti.testaTronco, *fatti.testaRaccolta)) {
    // A person took the collection into the trunk: everything in it has landed.
    if (*fatti.testaRaccolta != fatti.testaTronco) {
      riparti(r, stato, fatti, Ripartenza::presa);
    } else {
      stato.uniti.clear();
    }
  } else if (!fatti.contiene(*fatti.testaRaccolta, fatti.testaTronco)) {
    riparti(r, stato, fatti, Ripartenza::tronco);
  } else if (!r.usciti.empty()) {
    std::erase_if(stato.uniti, [&](const Unito& u) { return contiene(r.usciti, u.ramo); });
    riparti(r, stato, fatti, Ripartenza::ritiro);
  }
  std::erase_if(stato.uniti, [&](const Unito& u) { return contiene(r.usciti, u.ramo); });
  return r;
}

std::vector<std::string> caduti(const Stato& stato, const Fatti& fatti) {
  std::vector<std::string> rami;
  for (const auto& u : stato.uniti) {
    const auto* p = fatti.pronto(u.ramo);
    if (p != nullptr && guastoOra(stato, *p)) rami.push_back(u.ramo);
  }
  return rami;
}

void inFila(std::vector<Pronto>& pronti, const Stato& stato) {
  auto posto = [&](const Pronto& p) {
    auto it = stato.posti.find(p.ramo);
    return it != stato.posti.end() ? std::min(it->second, p.quando) : p.quando;
  };
  std::stable_sort(pronti.begin(), pronti.end(), [&](const Pronto& a, const Pronto& b) {
    if (posto(a) != posto(b)) return posto(a) < posto(b);
    return minore(a.ramo, b.ramo);
  });
}

std::optional<std::string> candidato(const Stato& stato, const Fatti& fatti,
                                     const std::set<std::string>& salta) {
  for (const auto& p : fatti.pronti) {
    if (p.ramo == kRaccolta || p.ramo == fatti.tronco || fatti.arrivato(p) || salta.count(p.ramo) != 0)
      continue;
    auto testa = fatti.testa(p.ramo);
    if (!testa || !fatti.contiene(*testa, p.commit) || nellaRaccolta(stato, p.ramo, p.commit)) continue;
    bool guasto = std::any_of(stato.guasti.begin(), stato.guasti.end(), [&](const Guasto& g) {
      return g.ramo == p.ramo && g.testa == p.commit && g.dichiarato == p.quando;
    });
    if (guasto || stato.dipendenti.count(p.ramo) != 0) continue;
    if (stato.inVerifica && contiene(stato.inVerifica->rami(), p.ramo)) continue;
    return p.ramo;
  }
  return std::nullopt;
}

bool inPiedi(const Voce& voce, const Stato& stato, const Fatti& fatti) {
  const auto* p = fatti.pronto(voce.ramo);
  return p != nullptr && p->commit == voce.testa && p->quando == voce.dichiarato && !fatti.arrivato(*p) &&
         stato.dipendenti.count(voce.ramo) == 0;
}

bool valida(const InVerifica& v, const Stato& stato, const Fatti& fatti) {
  if (v.quanti == 0 || v.quanti > v.voci.size() || fatti.testaRaccolta != v.base) return false;
  return std::all_of(v.voci.begin(), v.voci.begin() + static_cast<std::ptrdiff_t>(v.quanti),
                     [&](const Voce& voce) { return inPiedi(voce, stato, fatti); });
}

std::vector<std::string> InVerifica::rami() const {
  std::vector<std::string> nomi;
  for (std::size_t i = 0; i < quanti && i < voci.size(); ++i) nomi.push_back(voci[i].ramo);
  return nomi;
}

std::vector<std::string> oltre(const Fatti& fatti) {
  std::vector<std::string> rami;
  for (const auto& p : fatti.pronti) {
    auto testa = fatti.testa(p.ramo);
    if (testa && *testa != p.commit && !fatti.arrivato(p) && fatti.contiene(*testa, p.commit))
      rami.push_back(p.ramo);
  }
  return rami;
}

std::string conChi(const std::vector<Unito>& uniti,
                   const std::map<std::string, std::vector<std::string>>& toccati,
                   const std::vector<std::string>& file, const std::string& tronco, const std::string& ramo) {
  for (const auto& u : uniti) {
    if (u.ramo == ramo) continue;
    auto it = toccati.find(u.ramo);
    if (it == toccati.end()) continue;
    for (const auto& f : it->second) {
      if (contiene(file, f)) return u.ramo;
    }
  }
  return tronco;
}

void scontro(Stato& stato, const std::string& ramo, const std::string& testa, double dichiarato,
             const Scontro& s, double ora) {
  std::erase_if(stato.guasti, [&](const Guasto& g) { return g.ramo == ramo; });
  stato.guasti.push_back({ramo, s, testa, dichiarato});
  for (const auto& file : s.file) {
    auto it = std::find_if(stato.cicatrici.begin(), stato.cicatrici.end(),
                           [&](const Cicatrice& c) { return c.file == file; });
    if (it == stato.cicatrici.end())
      it = stato.cicatrici.insert(stato.cicatrici.end(), Cicatrice{file, 0, ora, {}});
    it->volte += 1;
    it->ultimo = ora;
    aggiungiRamo(it->rami, ramo);
    aggiungiRamo(it->rami, s.con);
  }
  std::sort(stato.cicatrici.begin(), stato.cicatrici.end(),
            [](const Cicatrice& a, const Cicatrice& b) { return minore(a.file, b.file); });
}

void unisci(Stato& stato, const std::string& ramo, const std::string& testa) {
  std::erase_if(stato.guasti, [&](const Guasto& g) { return g.ramo == ramo; });
  stato.posti.erase(ramo);
  annota(stato.entrati, ramo, testa);
  for (auto& u : stato.uniti) {
    if (u.ramo == ramo) {
      u.testa = testa;
      return;
    }
  }
  stato.uniti.push_back({ramo, testa});
}

namespace {

// What is left of a batch once its first `quanti` entered: the next run, on their last merge commit.
std::optional<InVerifica> resto(InVerifica v, const Stato& stato, const Fatti& fatti) {
  auto entrati = static_cast<std::ptrdiff_t>(v.quanti);
  v.base = v.commit();
  v.voci.erase(v.voci.begin(), v.voci.begin() + entrati);
  if (v.voci.empty() || v.fallisce <= v.quanti) return std::nullopt;
  v.fallisce -= v.quanti;
  bool inPiediTutti = std::all_of(v.voci.begin(), v.voci.end(),
                                  [&](const Voce& voce) { return inPiedi(voce, stato, fatti); });
  if (!inPiediTutti) return std::nullopt;
  v.voci.resize(v.fallisce);  // the ones after the failure are not known to fail: they go into a new batch
  // Halved, rounded down here and up after a failure: the first branch after a success and the last before
  // a failure are found with the fewest runs, and the last already failed once in its own merge commit.
  v.quanti = std::max<std::size_t>(1, v.fallisce / 2);
  // Down to one branch: the run that failed was of its very merge commit, so this one is its repetition,
  // unless the command has shown itself flaky: then the branch must fail twice on its own.
  v.prima = v.fallisce == 1 && stato.instabile != v.comando ? v.caduta : std::nullopt;
  v.esito.reset();
  return v;
}

}  // namespace

Conclusa concludi(Stato& stato, const Fatti& fatti) {
  if (!stato.inVerifica || !stato.inVerifica->esito) return {};
  auto v = std::move(*stato.inVerifica);
  stato.inVerifica.reset();
  stato.verifica = *v.esito;
  if (v.prima) stato.verifica->esito = esitoRipetuto(stato.verifica->esito, v.prima->esito);
  if (!valida(v, stato, fatti)) return {Conclusione::scartata, std::move(v)};
  const auto come = esitoDi(v.esito->esito);
  if (come == EsitoVerifica::senzaTurno) {
    auto ancora = v;
    ancora.esito.reset();
    stato.inVerifica = std::move(ancora);
    return {Conclusione::rinviata, std::move(v)};
  }
  if (come == EsitoVerifica::riuscita) {
    // Flaky: the command itself failed on this merge commit before, not its time or its start.
    if (v.prima && esitoDi(v.prima->esito) == EsitoVerifica::fallita) stato.instabile = v.comando;
    stato.inVerifica = resto(v, stato, fatti);
    return {Conclusione::riuscita, std::move(v)};
  }
  if (v.quanti > 1) {
    auto meta = v;
    meta.fallisce = v.quanti;
    meta.caduta = v.esito;
    meta.quanti = (v.quanti + 1) / 2;
    meta.voci.resize(v.quanti);
    meta.esito.reset();
    meta.prima.reset();
    stato.inVerifica = std::move(meta);
    return {Conclusione::dividi, std::move(v)};
  }
  if (!v.prima) {
    // A flaky command must not send an innocent branch to fix: the same merge is tried once more.
    auto ancora = v;
    ancora.prima = v.esito;
    ancora.esito.reset();
    ancora.voci.resize(1);
    ancora.fallisce = 1;
    ancora.caduta = v.esito;
    stato.inVerifica = std::move(ancora);
    return {Conclusione::ripeti, std::move(v)};
  }
  const auto& voce = v.voci.front();
  scontro(stato, voce.ramo, voce.testa, voce.dichiarato, Scontro{"", {}}, v.esito->quando);
  // Work that failed must not reach the collection inside another branch either.
  ricorda(stato.usciti, voce.ramo, voce.testa, kUscitoFallito);
  return {Conclusione::fallita, std::move(v)};
}

std::vector<std::string> registrati(const Stato& stato) {
  std::set<std::string> visti;
  std::vector<std::string> commit;
  auto metti = [&](const std::string& c) {
    if (!c.empty() && visti.insert(c).second) commit.push_back(c);
  };
  for (const auto& e : stato.entrati) metti(e.testa);
  for (const auto& u : stato.uniti) metti(u.testa);
  for (const auto& u : stato.usciti) metti(u.testa);
  return commit;
}

std::vector<std::string> uniti(const Stato& stato) {
  std::vector<std::string> rami;
  for (const auto& u : stato.uniti) rami.push_back(u.ramo);
  return rami;
}

std::map<std::string, Scontro> daSistemare(const Stato& stato) {
  std::map<std::string, Scontro> rami;
  for (const auto& g : stato.guasti) rami[g.ramo] = g.scontro;
  for (const auto& [ramo, con] : stato.dipendenti) rami.try_emplace(ramo, Scontro{con, {}});
  return rami;
}

}  // namespace tesmo::Coda
