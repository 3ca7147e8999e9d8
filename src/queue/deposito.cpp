#include "queue/deposito.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "base/file.hpp"
#include "base/texto.hpp"
#include "ready/pronti.hpp"

namespace tesmo::Coda {

const std::map<std::string, std::string> kIdentita = {{"GIT_AUTHOR_NAME", "Tesmo"},
                                                      {"GIT_AUTHOR_EMAIL", "tesmo@localhost"},
                                                      {"GIT_COMMITTER_NAME", "Tesmo"},
                                                      {"GIT_COMMITTER_EMAIL", "tesmo@localhost"}};

namespace {

constexpr const char* kRifRaccolta = "refs/heads/tesmo/raccolta";

constexpr double kAttesaGit =
    60;  // merges of large trees take a while; a hung git must not stop the observer

// The repository the queue merges in: bare, its own configuration and attributes (no merge driver, filter or
// replacement an agent set in the project applies), writing into the project's object store. Made once and
// remembered across passes while its folder is there.
std::optional<Fusioni> fusioni(const Qui& qui) {
  const auto& progetto = qui.progetto;
  if (auto& pronte = qui.memoria.fusioni; pronte && eCartella(pronte->cartella)) return pronte;
  auto oggetti = Git::oggetti(progetto, kAttesaGit);
  if (!oggetti) return std::nullopt;
  Fusioni f{cartella(progetto) + "/fusioni.git", *oggetti};
  if (!eCartella(f.cartella)) {
    creaCartelle(cartella(progetto), kPrivata);
    if (!Git::run({.cartella = cartella(progetto),
                   .argomenti = {"init", "-q", "--bare", "--template=", f.cartella},
                   .limite = kAttesaGit})
             .ok)
      return std::nullopt;
  }
  return qui.memoria.fusioni = f;
}

// The branches' tips; a symbolic tesmo/raccolta is reported with what it points at.
void teste(const std::vector<Git::Ramo>& rami, Fatti& f) {
  for (const auto& r : rami) {
    auto ramo = r.nome.substr(11);  // below refs/heads/
    f.teste[ramo] = r.commit;
    if (ramo == kRaccolta && !r.simbolico.empty()) f.simbolica = r.simbolico;
  }
}

// A branch whose name git will not hold beside tesmo/raccolta: "tesmo", or one below "tesmo/raccolta/".
std::optional<std::string> ostacolo(const Fatti& f) {
  if (f.teste.count(std::string(kRaccolta)) != 0) return std::nullopt;
  for (const auto& [ramo, testa] : f.teste) {
    if (ramo == "tesmo" || iniziaCon(ramo, std::string(kRaccolta) + "/")) return ramo;
  }
  return std::nullopt;
}

// Between two commits the answer never changes: asked once per pair, not every pass. Only a clear answer
// is kept; a git that failed this once says nothing.
// Nothing when git could not tell (a time-out, an object it cannot read).
std::optional<bool> discende(const Qui& qui, const std::string& a, const std::string& b) {
  auto& saputi = qui.memoria.saputi;
  if (a == b) return true;
  if (auto it = saputi.find({a, b}); it != saputi.end()) return it->second;
  auto esito = git(qui, {.argomenti = {"merge-base", "--is-ancestor", a, b}});
  if (!esito.ok && (esito.timedOut || !esito.out.empty())) return std::nullopt;
  if (saputi.size() > 4096) saputi.clear();  // bounded: a long-lived observer must not grow without end
  saputi[{a, b}] = esito.ok;
  return esito.ok;
}

// What a collection tip the queue did not set holds beyond the trunk and the queue's own tip, as its oldest
// commits: those of it whose parents it does not hold. A branch that holds any of its commits holds one of
// these, so they are all a record needs, however long that history is.
std::vector<std::string> estranei(const Qui& qui, const Fatti& f, const Stato& stato) {
  if (!f.testaRaccolta || (!f.simbolica && (stato.raccolta.empty() || *f.testaRaccolta == stato.raccolta)))
    return {};
  std::vector<std::string> argomenti{"rev-list", "--parents", *f.testaRaccolta, "^" + f.testaTronco};
  if (!stato.raccolta.empty()) argomenti.push_back("^" + stato.raccolta);
  auto esito = git(qui, {.argomenti = argomenti, .conErrori = false});
  if (!esito.ok) return {*f.testaRaccolta};
  std::vector<std::vector<std::string>> righe;
  std::set<std::string> dentro;
  for (const auto& riga : dividi(esito.out, '\n')) {
    auto parti = dividi(riga, ' ');
    if (parti.empty() || parti.front().empty()) continue;
    dentro.insert(parti.front());
    righe.push_back(std::move(parti));
  }
  std::vector<std::string> radici;
  for (const auto& parti : righe) {
    if (std::none_of(parti.begin() + 1, parti.end(),
                     [&](const std::string& c) { return dentro.count(c) != 0; }))
      radici.push_back(parti.front());
  }
  return radici;
}

// Which commits of the record some branch, the collection or a declaration still reaches beyond the trunk:
// one walk of what they hold, asked again only when a tip or the record changed. Nothing when git could not
// tell: then nothing is dropped for it.
std::map<std::string, bool> raggiunti(const Qui& qui, const Fatti& f, const Stato& stato) {
  auto registro = registrati(stato);
  if (registro.empty()) return {};
  std::set<std::string> punte;
  for (const auto& [ramo, testa] : f.teste) punte.insert(testa);
  for (const auto& p : f.pronti) punte.insert(p.commit);
  punte.erase("");
  auto chiave = f.testaTronco + "|" +
                tesmo::unisci(std::vector<std::string>(punte.begin(), punte.end()), " ") + "|" +
                tesmo::unisci(registro, " ");
  auto& memoria = qui.memoria;
  if (memoria.chiaveRaggiunti == chiave) return memoria.raggiunti;
  std::vector<std::string> argomenti{"rev-list"};
  argomenti.insert(argomenti.end(), punte.begin(), punte.end());
  argomenti.push_back("^" + f.testaTronco);
  auto esito = git(qui, {.argomenti = argomenti, .conErrori = false});
  if (!esito.ok) return {};
  std::set<std::string> visti;
  for (const auto& c : dividi(esito.out, '\n')) visti.insert(c);
  std::map<std::string, bool> risultato;
  for (const auto& c : registro) risultato[c] = visti.count(c) != 0;
  memoria.chiaveRaggiunti = chiave;
  memoria.raggiunti = risultato;
  return risultato;
}

}  // namespace

// Like every git, the queue's runs with hooks, the file monitor and replacement objects off; the questions
// about commits and the merges themselves run in the queue's own repository. When that cannot be had they
// fail: the queue then stops rather than merge with the project's own drivers.
EsitoGit git(const Qui& qui, Git::Richiesta r) {
  static const std::set<std::string> kDiOggetti = {"merge-base", "rev-list", "merge-tree", "cat-file",
                                                   "commit-tree"};
  r.cartella = qui.progetto;
  r.limite = kAttesaGit;
  r.blindata = true;
  if (!r.argomenti.empty() && kDiOggetti.count(r.argomenti.front()) != 0) {
    auto f = fusioni(qui);
    if (!f) return {false, "non riesco a preparare il repository della coda", false};
    r.cartella = f->cartella;
    r.ambiente["GIT_DIR"] = f->cartella;
    r.ambiente["GIT_OBJECT_DIRECTORY"] = f->oggetti;
  }
  return Git::run(r);
}

bool antenato(const Qui& qui, const std::string& a, const std::string& b) {
  return discende(qui, a, b).value_or(false);
}

std::optional<Fatti> raccogli(const Qui& qui, const Letti& letti, const Stato& stato) {
  Fatti f;
  f.tronco = letti.tronco;
  teste(letti.rami, f);
  if (letti.squadra != nullptr) {
    for (const auto& [ramo, testa] : letti.squadra->teste) f.teste[ramo] = testa;
    if (!letti.squadra->testaTronco.empty()) f.teste[f.tronco] = letti.squadra->testaTronco;
  }
  auto tronco = f.teste.find(f.tronco);
  if (tronco == f.teste.end()) return std::nullopt;  // no commit on the trunk yet: nothing to merge onto
  f.testaTronco = tronco->second;
  if (auto it = f.teste.find(std::string(kRaccolta)); it != f.teste.end()) f.testaRaccolta = it->second;
  f.ostacolo = ostacolo(f);
  f.estranei = estranei(qui, f, stato);
  if (letti.squadra != nullptr) f.pronti = letti.squadra->pronti;
  for (auto& d : letti.squadra != nullptr ? std::vector<Pronti::Dichiarazione>{}
                                          : Pronti::dichiarazioni(qui.progetto)) {
    // A declaration that named no commit declared the branch as it is now, once: later commits wait.
    if (d.commit.empty()) {
      d.commit = f.testa(d.ramo).value_or("");
      if (!d.commit.empty()) Pronti::fissa(qui.progetto, d.ramo, d.quando, d.commit);
    }
    f.pronti.push_back({d.ramo, d.quando, d.commit, d.nota});
  }
  f.raggiunti = raggiunti(qui, f, stato);
  // An answer git could not give is remembered: the pass then withdraws and rebuilds nothing on a guess.
  f.antenato = [&qui, dubbio = f.dubbio](const std::string& a, const std::string& b) {
    auto si = discende(qui, a, b);
    if (!si) *dubbio = true;
    return si.value_or(false);
  };
  return f;
}

// Moves the collection only from the tip it was seen at, so a race never loses a merge, and never through a
// symbolic ref: the queue writes tesmo/raccolta itself and nothing it might point at.
// The state, with what it recorded of the work that left, is stored first: a collection moved on a record
// that could not be kept would let that work back in.
bool sposta(const Qui& qui, Fatti& fatti, Stato& stato, const std::string& nuova) {
  auto vecchia = fatti.testaRaccolta.value_or("");
  auto prima = stato.raccolta;
  stato.raccolta = nuova;
  if (!modifica(qui.progetto, [&](Stato& s) { s = stato; }).ok()) {
    stato.raccolta = prima;
    return false;
  }
  if (!git(qui,
           {.argomenti = {"update-ref", "--no-deref", "-m", "tesmo: raccolta", kRifRaccolta, nuova, vecchia}})
           .ok) {
    stato.raccolta = prima;
    modifica(qui.progetto, [&](Stato& s) { s.raccolta = prima; });
    return false;
  }
  fatti.testaRaccolta = nuova;
  fatti.teste[std::string(kRaccolta)] = nuova;
  fatti.simbolica.reset();
  return true;
}

std::string corto(const std::string& commit) { return commit.substr(0, 7); }

// The last `righe` lines of a text, at most `caratteri` bytes of them, cut at a character's start.
std::string ultimeRighe(std::string_view testo, std::size_t righe, std::size_t caratteri) {
  while (!testo.empty() && (testo.back() == '\n' || testo.back() == '\r')) testo.remove_suffix(1);
  auto inizio = testo.size();
  for (std::size_t viste = 0; inizio > 0 && viste < righe;) {
    --inizio;
    if (testo[inizio] == '\n' && ++viste == righe) ++inizio;
  }
  auto coda = testo.substr(inizio);
  if (coda.size() > caratteri) {
    coda.remove_prefix(coda.size() - caratteri);
    while (!coda.empty() && (static_cast<unsigned char>(coda.front()) & 0xC0) == 0x80) coda.remove_prefix(1);
  }
  return std::string(coda);
}

Fusione fondi(const Qui& qui, const std::string& base, const std::string& testa) {
  auto esito = git(qui, {.argomenti = {"merge-tree", "--write-tree", "-z", "--name-only", base, testa},
                         .conErrori = false,
                         .rifila = false});
  auto primo = esito.out.find('\0');
  if (esito.timedOut || primo == std::string::npos || primo == 0) return {true, "", {}};
  Fusione f;
  f.albero = esito.out.substr(0, primo);
  if (esito.ok) return f;
  // Conflicted paths follow the tree, one per piece, up to an empty piece.
  std::size_t inizio = primo + 1;
  while (inizio < esito.out.size()) {
    auto fine = esito.out.find('\0', inizio);
    if (fine == std::string::npos || fine == inizio) break;
    f.file.push_back(esito.out.substr(inizio, fine - inizio));
    inizio = fine + 1;
  }
  ordina(f.file, true);
  if (f.file.empty()) f.fallita = true;
  return f;
}

}  // namespace tesmo::Coda
