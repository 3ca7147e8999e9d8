#include "team/remoto.hpp"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "base/file.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"

namespace tesmo::Squadra {

namespace {

constexpr int kTentativi = 5;

const std::map<std::string, std::string> kAutore = {{"GIT_AUTHOR_NAME", "Tesmo"},
                                                    {"GIT_AUTHOR_EMAIL", "tesmo@localhost"},
                                                    {"GIT_COMMITTER_NAME", "Tesmo"},
                                                    {"GIT_COMMITTER_EMAIL", "tesmo@localhost"}};

bool nomeDocumento(std::string_view nome) {
  if (nome.empty() || nome.size() > 200 || nome.front() == '/' || nome.back() == '/') return false;
  for (char c : nome) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-')) return false;
  }
  return nome.find("//") == std::string_view::npos;
}

std::string ref(const Patto& patto, const std::string& nome) { return patto.spazio + "/" + nome; }
std::string copia(const std::string& nome) { return std::string(kSpecchio) + "/" + nome; }

// The commit holding `dati` as dati.json, made in the project's objects; nothing when git could not.
std::optional<std::string> commitDi(const std::string& progetto, const std::string& nome, const Json& dati,
                                    const std::string& genitore) {
  auto testo = compatto(dati);
  if (testo.size() > kDocumentoMassimo) return std::nullopt;
  auto cartella = Dove::base() + "/squadra";
  creaCartelle(cartella, kPrivata);
  auto file = temporaneoPer(cartella + "/documento.json");
  auto indice = temporaneoPer(cartella + "/indice");
  if (scriviAtomico(file, testo, 0600, false) != 0) return std::nullopt;
  std::optional<std::string> commit;
  auto blob = Git::run({.cartella = progetto,
                        .argomenti = {"hash-object", "-w", "--no-filters", "--", file},
                        .conErrori = false});
  const std::map<std::string, std::string> conIndice = {{"GIT_INDEX_FILE", indice}};
  if (blob.ok &&
      Git::run({.cartella = progetto,
                .argomenti = {"update-index", "--add", "--cacheinfo", "100644," + blob.out + ",dati.json"},
                .conErrori = false,
                .ambiente = conIndice})
          .ok) {
    auto albero = Git::run(
        {.cartella = progetto, .argomenti = {"write-tree"}, .conErrori = false, .ambiente = conIndice});
    std::vector<std::string> argomenti{"commit-tree", albero.out, "-m", "tesmo: " + nome};
    if (!genitore.empty()) argomenti.insert(argomenti.end(), {"-p", genitore});
    auto fatto =
        albero.ok
            ? Git::run(
                  {.cartella = progetto, .argomenti = argomenti, .conErrori = false, .ambiente = kAutore})
            : EsitoGit{};
    if (fatto.ok && !fatto.out.empty()) commit = fatto.out;
  }
  ::unlink(file.c_str());
  ::unlink(indice.c_str());
  return commit;
}

void pausa(int tentativo) {
  static std::mt19937 caso{std::random_device{}()};
  std::uniform_int_distribution<int> ms(50, 150 * (tentativo + 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(ms(caso)));
}

}  // namespace

Esito esitoSpinta(bool ok, const std::string& uscita, const std::string& ref) {
  for (const auto& riga : dividi(uscita, '\n')) {
    auto pezzi = dividi(riga, '\t');
    if (pezzi.size() < 3 || pezzi[0].size() != 1) continue;
    auto due = pezzi[1].rfind(':');
    if (due == std::string::npos || pezzi[1].substr(due + 1) != ref) continue;
    char segno = pezzi[0][0];
    if (segno != '!') return ok ? Esito::fatto : Esito::irraggiungibile;
    const auto& perche = pezzi[2];
    // The remote's own lock lost to another push that got there first: a lost race, not a refusal.
    for (const char* corsa :
         {"failed to update ref", "cannot lock ref", "incorrect old value", "stale info"}) {
      if (perche.find(corsa) != std::string::npos) return Esito::superato;
    }
    if (iniziaCon(perche, "[remote rejected]")) return Esito::rifiutato;
    if (iniziaCon(perche, "[remote failure]")) return Esito::irraggiungibile;
    return Esito::superato;  // stale info, fetch first, non-fast-forward: the ref is not where we saw it
  }
  return Esito::irraggiungibile;
}

Esito scarica(const std::string& progetto, const Patto& patto, double limite) {
  using Orologio = std::chrono::steady_clock;
  auto fine =
      Orologio::now() + std::chrono::duration_cast<Orologio::duration>(std::chrono::duration<double>(limite));
  for (int tentativo = 0;; ++tentativo) {
    auto resta = std::chrono::duration<double>(fine - Orologio::now()).count();
    auto esito = Git::run(
        {.cartella = progetto,
         .argomenti = {"fetch", "--quiet", "--no-tags", "--no-write-fetch-head", "--no-recurse-submodules",
                       "--prune", patto.remoto, "+" + patto.spazio + "/*:" + std::string(kSpecchio) + "/*",
                       "+" + lavori(patto) + "/*:" + std::string(kLavori) + "/*",
                       "+refs/heads/tesmo/*:" + std::string(kRemoti) + "/tesmo/*"},
         .limite = std::max(resta, 0.5),
         .rete = true});
    if (esito.ok) return Esito::fatto;
    // A command and the observer fetching at once meet on the local copy's ref locks: the remote answered,
    // the other fetch got there first; this one tries again.
    bool bloccato = esito.out.find("cannot lock ref") != std::string::npos ||
                    esito.out.find(".lock") != std::string::npos;
    if (!bloccato || tentativo >= 3 || resta < 1) return Esito::irraggiungibile;
    pausa(tentativo);
  }
}

std::map<std::string, Documento> documenti(const std::string& progetto, std::map<std::string, Json>* letti) {
  std::map<std::string, Documento> risultato;
  auto prefisso = std::string(kSpecchio) + "/";
  auto elenco = Git::run({.cartella = progetto,
                          .argomenti = {"for-each-ref", "--count=" + std::to_string(kDocumentiMassimi),
                                        "--format=%(refname)%00%(objectname)", prefisso},
                          .conErrori = false});
  if (!elenco.ok) return risultato;
  std::map<std::string, Json> tenuti;
  for (const auto& riga : dividi(elenco.out, '\n')) {
    auto pezzi = dividi(riga, '\0');
    if (pezzi.size() != 2 || !iniziaCon(pezzi[0], prefisso)) continue;
    auto nome = pezzi[0].substr(prefisso.size());
    if (!nomeDocumento(nome)) continue;
    const auto& commit = pezzi[1];
    std::optional<Json> dati;
    if (letti != nullptr) {
      if (auto it = letti->find(commit); it != letti->end()) dati = it->second;
    }
    if (!dati) {
      // Another machine wrote it: read no more than a document may hold. What cannot be read counts as
      // empty (null), and is kept as such so that it is not read again.
      auto testo = Git::run({.cartella = progetto,
                             .argomenti = {"cat-file", "blob", commit + ":dati.json"},
                             .conErrori = false,
                             .massimo = kDocumentoMassimo + 1});
      auto letto = testo.ok && testo.out.size() <= kDocumentoMassimo ? analizza(testo.out) : std::nullopt;
      dati = letto && letto->is_object() ? *letto : Json();
    }
    tenuti[commit] = *dati;
    risultato[nome] = {commit, std::move(*dati)};
  }
  if (letti != nullptr) *letti = std::move(tenuti);  // only what is still there is kept
  return risultato;
}

std::string lavori(const Patto& patto) { return patto.spazio + "-lavori"; }

std::set<std::string> lavoriDi(const std::string& progetto, const std::string& id) {
  auto prefisso = std::string(kLavori) + "/" + id + "/";
  auto elenco = Git::run({.cartella = progetto,
                          .argomenti = {"for-each-ref", "--format=%(refname)", prefisso},
                          .conErrori = false});
  std::set<std::string> commit;
  for (const auto& riga : dividi(elenco.ok ? elenco.out : "", '\n')) {
    if (iniziaCon(riga, prefisso)) commit.insert(riga.substr(prefisso.size()));
  }
  return commit;
}

Esito spingiLavori(const std::string& progetto, const Patto& patto, const std::string& id,
                   const std::set<std::string>& commit, double limite) {
  auto presenti = lavoriDi(progetto, id);
  if (presenti == commit) return Esito::fatto;
  std::vector<std::string> argomenti{"push", "--porcelain", "--no-verify", "--force", patto.remoto};
  auto dove = [&](const std::string& c) { return lavori(patto) + "/" + id + "/" + c; };
  for (const auto& c : commit) {
    if (presenti.count(c) == 0) argomenti.push_back(c + ":" + dove(c));
  }
  for (const auto& c : presenti) {
    if (commit.count(c) == 0) argomenti.push_back(":" + dove(c));
  }
  auto esito = Git::run({.cartella = progetto, .argomenti = argomenti, .limite = limite, .rete = true});
  for (std::size_t i = 5; i < argomenti.size(); ++i) {
    auto r = esitoSpinta(esito.ok, esito.out, argomenti[i].substr(argomenti[i].find(':') + 1));
    if (r != Esito::fatto) return r;
  }
  // The local copy follows at once: the next comparison must not push the same again.
  for (const auto& c : commit)
    Git::run({.cartella = progetto,
              .argomenti = {"update-ref", std::string(kLavori) + "/" + id + "/" + c, c},
              .conErrori = false});
  for (const auto& c : presenti) {
    if (commit.count(c) == 0)
      Git::run({.cartella = progetto,
                .argomenti = {"update-ref", "-d", std::string(kLavori) + "/" + id + "/" + c},
                .conErrori = false});
  }
  return Esito::fatto;
}

Esito scaricaTronco(const std::string& progetto, const Patto& patto, const std::string& tronco) {
  auto esito = Git::run(
      {.cartella = progetto,
       .argomenti = {"fetch", "--quiet", "--no-tags", "--no-write-fetch-head", "--no-recurse-submodules",
                     patto.remoto, "+refs/heads/" + tronco + ":" + std::string(kRemoti) + "/tronco"},
       .limite = kAttesaRete,
       .rete = true});
  return esito.ok ? Esito::fatto : Esito::irraggiungibile;
}

Esito spingiRaccolta(const std::string& progetto, const Patto& patto, const std::string& nuova,
                     const std::string& vecchia) {
  const std::string dove = "refs/heads/tesmo/raccolta";
  auto esito =
      Git::run({.cartella = progetto,
                .argomenti = {"push", "--porcelain", "--no-verify",
                              "--force-with-lease=" + dove + ":" + vecchia, patto.remoto, nuova + ":" + dove},
                .limite = kAttesaRete,
                .rete = true});
  auto risultato = esitoSpinta(esito.ok, esito.out, dove);
  if (risultato == Esito::fatto)
    Git::run({.cartella = progetto,
              .argomenti = {"update-ref", std::string(kRemoti) + "/tesmo/raccolta", nuova},
              .conErrori = false});
  return risultato;
}

Esito spingi(const std::string& progetto, const Patto& patto, const std::string& nome, const Json& dati,
             const std::string& vecchio, std::string* offerto, double limite, const std::string& genitore) {
  if (!nomeDocumento(nome)) return Esito::rifiutato;
  auto commit = commitDi(progetto, nome, dati, genitore);
  if (!commit) return Esito::irraggiungibile;
  auto dove = ref(patto, nome);
  if (offerto != nullptr) *offerto = *commit;
  auto esito = Git::run(
      {.cartella = progetto,
       .argomenti = {"push", "--porcelain", "--no-verify", "--force-with-lease=" + dove + ":" + vecchio,
                     patto.remoto, *commit + ":" + dove},
       .limite = limite,
       .rete = true});
  auto risultato = esitoSpinta(esito.ok, esito.out, dove);
  if (risultato == Esito::fatto)
    Git::run({.cartella = progetto, .argomenti = {"update-ref", copia(nome), *commit}, .conErrori = false});
  return risultato;
}

Esito aggiorna(const std::string& progetto, const Patto& patto, const std::string& nome,
               const std::function<std::optional<Json>(const std::optional<Json>&)>& cambia, double entro) {
  using Orologio = std::chrono::steady_clock;
  auto fine =
      Orologio::now() + std::chrono::duration_cast<Orologio::duration>(std::chrono::duration<double>(entro));
  auto resta = [&] { return std::chrono::duration<double>(fine - Orologio::now()).count(); };
  for (int tentativo = 0; tentativo < kTentativi && resta() > 0.5; ++tentativo) {
    if (tentativo > 0) pausa(tentativo);
    if (scarica(progetto, patto, std::max(resta(), 0.5)) != Esito::fatto) return Esito::irraggiungibile;
    auto tutti = documenti(progetto);
    auto it = tutti.find(nome);
    // An unreadable document is overwritten, with a lease on it all the same.
    auto nuovo = cambia(
        it == tutti.end() || it->second.dati.is_null() ? std::nullopt : std::optional<Json>(it->second.dati));
    if (!nuovo) return Esito::fatto;
    auto esito = spingi(progetto, patto, nome, *nuovo, it == tutti.end() ? "" : it->second.commit, nullptr,
                        std::max(resta(), 0.5));
    if (esito != Esito::superato) return esito;
  }
  return Esito::superato;
}

Esito prova(const std::string& progetto, const Patto& patto, const std::string& id) {
  // A name of its own: a trial left behind by an earlier attempt is no obstacle.
  auto nome = "prova/" + id + "-" + std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr));
  std::string commit;
  auto esito = spingi(progetto, patto, nome, Json{{"prova", true}}, "", &commit);
  if (esito != Esito::fatto) return esito;
  auto dove = ref(patto, nome);
  auto tolta = Git::run({.cartella = progetto,
                         .argomenti = {"push", "--porcelain", "--no-verify",
                                       "--force-with-lease=" + dove + ":" + commit, patto.remoto, ":" + dove},
                         .limite = kAttesaRete,
                         .rete = true});
  Git::run({.cartella = progetto, .argomenti = {"update-ref", "-d", copia(nome)}, .conErrori = false});
  return esitoSpinta(tolta.ok, tolta.out, dove);
}

Esito spazioInUso(const std::string& progetto, const Patto& patto, std::optional<std::string>& spazio) {
  spazio.reset();
  auto elenco = Git::run({.cartella = progetto,
                          .argomenti = {"ls-remote", "--refs", patto.remoto, std::string(kSpazio) + "/*",
                                        std::string(kSpazioRami) + "/*"},
                          .limite = kAttesaRete,
                          .rete = true});
  if (!elenco.ok) return Esito::irraggiungibile;
  for (auto candidato : {kSpazio, kSpazioRami}) {
    if (elenco.out.find("\t" + std::string(candidato) + "/") != std::string::npos) {
      spazio = std::string(candidato);
      break;
    }
  }
  return Esito::fatto;
}

}  // namespace tesmo::Squadra
