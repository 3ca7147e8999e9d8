#include "base/git.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "base/file.hpp"
#include "base/json.hpp"
#include "base/processo.hpp"
#include "base/sistema.hpp"
#include "base/texto.hpp"

namespace tesmo {

namespace Git {

std::string assente() { return Sistema::gitAssente("/usr/bin/git"); }

EsitoGit Diretto::run(const Richiesta& r) {
  // The system's stand-in for a git not installed would show a dialog on every run.
  if (!Sistema::gitAssente(eseguibile_).empty()) return {};
  std::vector<std::string> argomenti{eseguibile_, "-C", r.cartella};
  std::map<std::string, std::string> ambiente{{"GIT_OPTIONAL_LOCKS", "0"}, {"TESMO_IO", "1"}};
  if (r.blindata || r.rete) {
    argomenti.insert(argomenti.end(), {"-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false"});
    ambiente["GIT_NO_REPLACE_OBJECTS"] = "1";
  }
  if (r.rete) {
    // Where a user alone may ask for a transport, none is asked; a remote that is a folder stays one: git's
    // own default for it is a user's choice.
    argomenti.insert(argomenti.end(), {"-c", "protocol.ext.allow=never", "-c", "protocol.file.allow=always"});
    ambiente["GIT_PROTOCOL_FROM_USER"] = "0";
    ambiente["GIT_TERMINAL_PROMPT"] = "0";
  }
  argomenti.insert(argomenti.end(), r.argomenti.begin(), r.argomenti.end());
  if (r.rete && !r.argomenti.empty()) {
    // The program git starts for the other end is named here, not taken from the remote's settings: for a
    // remote that is a folder, that program runs on this machine.
    const auto& sotto = r.argomenti.front();
    auto dopo = argomenti.end() - static_cast<std::ptrdiff_t>(r.argomenti.size()) + 1;
    if (sotto == "fetch" || sotto == "ls-remote") argomenti.insert(dopo, "--upload-pack=git-upload-pack");
    if (sotto == "push") argomenti.insert(dopo, "--receive-pack=git-receive-pack");
  }
  for (const auto& [nome, valore] : r.ambiente) ambiente[nome] = valore;
  bool gruppo = r.gruppo || r.rete;
  // No git reads the caller's input: it may be an MCP client's stream.
  auto corsa = Processo::esegui({.argomenti = std::move(argomenti),
                                 .ambiente = std::move(ambiente),
                                 .ingresso = Processo::Flusso::nulla,
                                 .uscita = Processo::Flusso::cattura,
                                 .errori = r.conErrori ? Processo::Flusso::cattura : Processo::Flusso::nulla,
                                 .uscitaMassima = r.massimo,
                                 .limite = r.limite,
                                 .gruppo = gruppo,
                                 .chiudiGruppo = gruppo});
  if (!corsa.partito) return {};
  EsitoGit esito{
      .ok = !corsa.scaduto && corsa.stato == 0, .out = comeUtf8(corsa.uscita), .timedOut = corsa.scaduto};
  if (r.rifila) esito.out = rifila(esito.out);
  return esito;
}

std::optional<std::vector<Ramo>> rami(const std::string& progetto, Esecutore& git) {
  auto esito = git.run(
      {.cartella = progetto,
       .argomenti = {"for-each-ref", "--format=%(refname)%00%(refname:short)%00%(objectname)%00%(symref)",
                     "refs/heads"},
       .limite = 5});
  if (!esito.ok) return std::nullopt;
  std::vector<Ramo> elenco;
  for (const auto& riga : dividi(esito.out, '\n')) {
    auto pezzi = dividi(riga, '\0');
    if (pezzi.size() < 3 || !iniziaCon(pezzi[0], "refs/heads/")) continue;
    elenco.push_back({pezzi[0], pezzi[1], pezzi[2], pezzi.size() > 3 ? pezzi[3] : ""});
  }
  return elenco;
}

Esecutore& diretto() {
  static Diretto git;  // holds nothing that changes
  return git;
}

EsitoGit run(const Richiesta& richiesta) { return diretto().run(richiesta); }

std::optional<std::string> commitDi(const std::string& cartella, const std::string& nome, double limite) {
  auto esito = run({.cartella = cartella,
                    .argomenti = {"rev-parse", "--verify", "-q", "--end-of-options", nome + "^{commit}"},
                    .limite = limite,
                    .conErrori = false});
  return esito.ok && !esito.out.empty() ? std::optional(esito.out) : std::nullopt;
}

std::optional<std::string> cartellaComune(const std::string& cartella, double limite) {
  auto esito = run({.cartella = cartella,
                    .argomenti = {"rev-parse", "--path-format=absolute", "--git-common-dir"},
                    .limite = limite,
                    .conErrori = false});
  if (!esito.ok || esito.out.empty()) return std::nullopt;
  return esito.out.front() == '/' ? esito.out : cartella + "/" + esito.out;
}

std::optional<std::string> oggetti(const std::string& cartella, double limite) {
  auto comune = cartellaComune(cartella, limite);
  return comune ? std::optional(*comune + "/objects") : std::nullopt;
}

// Each folder is asked afresh at least every this many passes, in case a change escaped the
// notifications (a setting, an exclude file outside the tree); one folder per pass, so that the cost is
// spread rather than paid all at once.
constexpr std::size_t kGiriTraRipassi = 30;

void Memoria::inizia(const std::string& progetto) {
  inizia(rami(progetto, fonte_).value_or(std::vector<Ramo>{}));
}

void Memoria::inizia(const std::vector<Ramo>& rami) {
  giro_.clear();
  rami_.clear();
  for (const auto& ramo : rami) rami_[ramo.breve] = ramo.commit;
  if (commit_.size() > 4096) commit_.clear();  // bounded: a long-lived observer must not grow without end
  if (sentinella_) sentinella_->leggi();
  ++giri_;
  Cartella* vecchia = nullptr;
  for (auto& [nome, c] : cartelle_) {
    if (vecchia == nullptr || c.giro < vecchia->giro) vecchia = &c;
  }
  if (vecchia != nullptr && giri_ - vecchia->giro >= kGiriTraRipassi)
    vecchia->impronta.clear();  // asks again
}

void Memoria::sorveglia(const std::vector<std::string>& cartelle) {
  if (!sentinella_) sentinella_ = std::make_unique<Sentinella>(budget_);
  sentinella_->sorveglia(cartelle);
  std::set<std::string> volute(cartelle.begin(), cartelle.end());
  for (auto it = cartelle_.begin(); it != cartelle_.end();)
    it = volute.count(it->first) ? std::next(it) : cartelle_.erase(it);
  for (const auto& c : volute) cartelle_.try_emplace(c);
}

std::optional<std::string> Memoria::commit(const std::string& ramo) const {
  auto it = rami_.find(ramo);
  return it == rami_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::string Memoria::impronta(const std::string& cartella) const {
  // The git folder: .git itself, or the one a linked worktree's .git file names.
  std::string dirGit = cartella + "/.git";
  if (auto file = leggiFile(dirGit, 4096); file && file->rfind("gitdir: ", 0) == 0) {
    auto percorso = rifila(file->substr(8));
    dirGit = !percorso.empty() && percorso[0] == '/' ? percorso : cartella + "/" + percorso;
  }
  auto head = leggiFile(dirGit + "/HEAD", 4096).value_or("");
  std::string impronta = head + '\0';
  if (head.rfind("ref: refs/heads/", 0) == 0) impronta += commit(rifila(head.substr(16))).value_or("") + '\0';
  if (auto indice = identitaDi(dirGit + "/index")) {
    for (auto n :
         {indice->dispositivo, indice->inode, indice->dimensione,
          static_cast<std::uint64_t>(indice->modificato), static_cast<std::uint64_t>(indice->cambiato)}) {
      impronta += std::to_string(n) + ' ';
    }
  }
  return impronta;
}

std::optional<std::string> Memoria::chiave(const Richiesta& r, Durata& durata) const {
  if (r.durata == Durata::nessuna || !r.ambiente.empty() || r.argomenti.empty()) return std::nullopt;
  durata = r.durata;
  if (durata == Durata::cartella && cartelle_.count(r.cartella) == 0) durata = Durata::giro;
  std::vector<std::string> parole = r.argomenti;
  if (durata == Durata::commit) {
    // Every revision after the command (a branch, or both ends of a...b) is read as its commit.
    for (auto it = parole.begin() + 1; it != parole.end(); ++it) {
      if (iniziaCon(*it, "-")) continue;
      auto tre = it->find("...");
      auto a = commit(tre == std::string::npos ? *it : it->substr(0, tre));
      auto b = tre == std::string::npos ? a : commit(it->substr(tre + 3));
      if (!a || !b) return std::nullopt;
      *it = tre == std::string::npos ? *a : *a + "..." + *b;
    }
  }
  std::string k = r.cartella + (r.conErrori ? "\x01" : "\x02") + (r.rifila ? "\x01" : "\x02") +
                  (r.blindata ? "\x01" : "\x02");
  for (const auto& p : parole) k += p + '\0';
  return k;
}

std::optional<EsitoGit> Memoria::cerca(const std::string& chiave, const std::string& cartella,
                                       Durata durata) {
  for (auto* dove : {&giro_, &commit_}) {
    if (auto it = dove->find(chiave); it != dove->end()) {
      ++risparmiate_;
      return it->second;
    }
  }
  if (durata != Durata::cartella) return std::nullopt;
  auto& c = cartelle_[cartella];
  auto adesso = impronta(cartella);
  if (c.impronta != adesso || !sentinella_ || !sentinella_->ferma(cartella)) {
    // Something moved: every answer about the folder is asked again, and changes count from here.
    c.risposte.clear();
    c.impronta = std::move(adesso);
    c.giro = giri_;
    if (sentinella_) sentinella_->calma(cartella);
    return std::nullopt;
  }
  auto it = c.risposte.find(chiave);
  if (it == c.risposte.end()) return std::nullopt;
  ++risparmiate_;
  giro_[chiave] = it->second;
  return it->second;
}

void Memoria::ricorda(const std::string& chiave, const std::string& cartella, const EsitoGit& esito,
                      Durata durata) {
  if (esito.timedOut) return;  // a slow answer is asked again
  if (durata == Durata::commit) {
    commit_[chiave] = esito;
    return;
  }
  giro_[chiave] = esito;
  if (durata == Durata::cartella) cartelle_[cartella].risposte[chiave] = esito;
}

EsitoGit Memoria::run(const Richiesta& richiesta) {
  auto durata = Durata::nessuna;
  auto k = chiave(richiesta, durata);
  if (!k) return fonte_.run(richiesta);
  if (auto visto = cerca(*k, richiesta.cartella, durata)) return *visto;
  auto esito = fonte_.run(richiesta);
  ricorda(*k, richiesta.cartella, esito, durata);
  return esito;
}

}  // namespace Git

std::optional<std::string> primoWorktree(const std::string& uscita) {
  for (const auto& riga : dividi(uscita, '\n')) {
    if (riga.rfind("worktree ", 0) == 0) return riga.substr(9);
  }
  return std::nullopt;
}

std::optional<Posizione> doveSono(const std::string& cartella) {
  auto ramo =
      Git::run({.cartella = cartella, .argomenti = {"rev-parse", "--abbrev-ref", "HEAD"}, .limite = 5});
  auto alberi =
      Git::run({.cartella = cartella, .argomenti = {"worktree", "list", "--porcelain"}, .limite = 5});
  if (!ramo.ok || !alberi.ok) return std::nullopt;
  auto progetto = primoWorktree(alberi.out);
  if (!progetto) return std::nullopt;
  return Posizione{*progetto, ramo.out};
}

std::optional<Posizione> doveSono() { return doveSono(cartellaCorrente()); }

void scrivi(const Json& oggetto) {
  std::string testo;
  try {
    testo = oggetto.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return;
  }
  testo += '\n';
  std::fwrite(testo.data(), 1, testo.size(), stdout);
}

std::string cartellaCorrente() {
  std::string buffer(PATH_MAX, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

double adesso() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::optional<std::string> chiaveDi(const std::string& percorso) {
  auto esito =
      Git::run({.cartella = percorso, .argomenti = {"worktree", "list", "--porcelain"}, .limite = 5});
  if (!esito.ok) return std::nullopt;
  return primoWorktree(esito.out);
}

}  // namespace tesmo
