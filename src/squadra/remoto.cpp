#include "squadra/remoto.hpp"

#include <unistd.h>

#include <chrono>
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

// Never a prompt: a remote that wants a password nobody types counts as unanswered, not as a hang.
const std::map<std::string, std::string> kRete = {{"GIT_TERMINAL_PROMPT", "0"}};

const std::map<std::string, std::string> kAutore = {{"GIT_AUTHOR_NAME", "Tesmo"},
                                                    {"GIT_AUTHOR_EMAIL", "tesmo@localhost"},
                                                    {"GIT_COMMITTER_NAME", "Tesmo"},
                                                    {"GIT_COMMITTER_EMAIL", "tesmo@localhost"}};

EsitoGit git(const std::string& progetto, std::vector<std::string> argomenti, double limite = 5,
             std::map<std::string, std::string> ambiente = {},
             std::size_t massimo = std::numeric_limits<std::size_t>::max()) {
  // Hooks are the project's business: the team's refs are tesmo's own.
  argomenti.insert(argomenti.begin(), {"-c", "core.hooksPath=/dev/null"});
  return Git::run({.cartella = progetto,
                   .argomenti = std::move(argomenti),
                   .limite = limite,
                   .conErrori = false,
                   .ambiente = std::move(ambiente),
                   .massimo = massimo});
}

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
std::optional<std::string> commitDi(const std::string& progetto, const std::string& nome, const Json& dati) {
  auto testo = compatto(dati);
  if (testo.size() > kDocumentoMassimo) return std::nullopt;
  auto cartella = Dove::base() + "/squadra";
  creaCartelle(cartella, kPrivata);
  auto file = temporaneoPer(cartella + "/documento.json");
  auto indice = temporaneoPer(cartella + "/indice");
  if (scriviAtomico(file, testo, 0600, false) != 0) return std::nullopt;
  std::optional<std::string> commit;
  auto blob = git(progetto, {"hash-object", "-w", "--no-filters", "--", file});
  const std::map<std::string, std::string> conIndice = {{"GIT_INDEX_FILE", indice}};
  if (blob.ok && git(progetto, {"update-index", "--add", "--cacheinfo", "100644," + blob.out + ",dati.json"},
                     5, conIndice)
                     .ok) {
    auto albero = git(progetto, {"write-tree"}, 5, conIndice);
    auto fatto = albero.ok ? git(progetto, {"commit-tree", albero.out, "-m", "tesmo: " + nome}, 5, kAutore)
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
    if (iniziaCon(perche, "[remote rejected]")) return Esito::rifiutato;
    if (iniziaCon(perche, "[remote failure]")) return Esito::irraggiungibile;
    return Esito::superato;  // stale info, fetch first, non-fast-forward: the ref is not where we saw it
  }
  return Esito::irraggiungibile;
}

Esito scarica(const std::string& progetto, const Patto& patto, double limite) {
  auto esito = git(progetto,
                   {"fetch", "--quiet", "--no-tags", "--no-write-fetch-head", "--no-recurse-submodules",
                    "--prune", patto.remoto, "+" + patto.spazio + "/*:" + std::string(kSpecchio) + "/*"},
                   limite, kRete);
  return esito.ok ? Esito::fatto : Esito::irraggiungibile;
}

std::map<std::string, Documento> documenti(const std::string& progetto, std::map<std::string, Json>* letti) {
  std::map<std::string, Documento> risultato;
  auto elenco =
      git(progetto, {"for-each-ref", "--format=%(refname)%00%(objectname)", std::string(kSpecchio) + "/"});
  if (!elenco.ok) return risultato;
  std::map<std::string, Json> tenuti;
  for (const auto& riga : dividi(elenco.out, '\n')) {
    auto pezzi = dividi(riga, '\0');
    auto prefisso = std::string(kSpecchio) + "/";
    if (pezzi.size() != 2 || !iniziaCon(pezzi[0], prefisso)) continue;
    auto nome = pezzi[0].substr(prefisso.size());
    if (!nomeDocumento(nome)) continue;
    const auto& commit = pezzi[1];
    std::optional<Json> dati;
    if (letti != nullptr) {
      if (auto it = letti->find(commit); it != letti->end()) dati = it->second;
    }
    if (!dati) {
      // Another machine wrote it: read no more than a document may hold.
      auto testo = git(progetto, {"cat-file", "blob", commit + ":dati.json"}, 5, {}, kDocumentoMassimo + 1);
      if (testo.ok && testo.out.size() <= kDocumentoMassimo) dati = analizza(testo.out);
    }
    if (!dati || !dati->is_object()) continue;  // not ours, or broken: as if absent
    tenuti[commit] = *dati;
    risultato[nome] = {commit, std::move(*dati)};
  }
  if (letti != nullptr) *letti = std::move(tenuti);  // only what is still there is kept
  return risultato;
}

Esito spingi(const std::string& progetto, const Patto& patto, const std::string& nome, const Json& dati,
             const std::string& vecchio, std::string* scritto, double limite) {
  if (!nomeDocumento(nome)) return Esito::rifiutato;
  auto commit = commitDi(progetto, nome, dati);
  if (!commit) return Esito::irraggiungibile;
  auto dove = ref(patto, nome);
  auto esito = git(progetto,
                   {"push", "--porcelain", "--no-verify", "--force-with-lease=" + dove + ":" + vecchio,
                    patto.remoto, *commit + ":" + dove},
                   limite, kRete);
  auto risultato = esitoSpinta(esito.ok, esito.out, dove);
  if (risultato == Esito::fatto) {
    git(progetto, {"update-ref", copia(nome), *commit});
    if (scritto != nullptr) *scritto = *commit;
  }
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
    auto nuovo = cambia(it == tutti.end() ? std::nullopt : std::optional<Json>(it->second.dati));
    if (!nuovo) return Esito::fatto;
    auto esito = spingi(progetto, patto, nome, *nuovo, it == tutti.end() ? "" : it->second.commit, nullptr,
                        std::max(resta(), 0.5));
    if (esito != Esito::superato) return esito;
  }
  return Esito::superato;
}

Esito prova(const std::string& progetto, const Patto& patto, const std::string& id) {
  auto nome = "prova/" + id;
  auto esito = spingi(progetto, patto, nome, Json{{"prova", true}}, "");
  if (esito != Esito::fatto) return esito;
  auto commit = git(progetto, {"rev-parse", "--verify", "-q", copia(nome)});
  auto dove = ref(patto, nome);
  git(progetto,
      {"push", "--porcelain", "--no-verify", "--force-with-lease=" + dove + ":" + commit.out, patto.remoto,
       ":" + dove},
      kAttesaRete, kRete);
  git(progetto, {"update-ref", "-d", copia(nome)});
  return Esito::fatto;
}

}  // namespace tesmo::Squadra
