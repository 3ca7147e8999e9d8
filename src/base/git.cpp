#include "base/git.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/file.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"

extern char** environ;

namespace tesmo {

namespace {

using Orologio = std::chrono::steady_clock;

std::vector<std::string> ambiente(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> voci{{"GIT_OPTIONAL_LOCKS", "0"}, {"TESMO_IO", "1"}};
  for (const auto& [nome, valore] : extra) voci[nome] = valore;
  std::vector<std::string> risultato;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string voce(*e);
    auto uguale = voce.find('=');
    if (uguale != std::string::npos && voci.count(voce.substr(0, uguale)) != 0) continue;
    risultato.push_back(std::move(voce));
  }
  for (const auto& [nome, valore] : voci) risultato.push_back(nome + "=" + valore);
  return risultato;
}

std::vector<char*> puntatori(std::vector<std::string>& testi) {
  std::vector<char*> risultato;
  for (auto& t : testi) risultato.push_back(t.data());
  risultato.push_back(nullptr);
  return risultato;
}

// Reads the pipe until it closes or the deadline passes; returns false at the deadline.
bool leggiFinoA(int fd, std::string& uscita, Orologio::time_point limite) {
  char buffer[65536];
  for (;;) {
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - Orologio::now()).count();
    if (resta <= 0) return false;
    pollfd attesa{fd, POLLIN, 0};
    int pronti = ::poll(&attesa, 1, static_cast<int>(std::min<long long>(resta, INT_MAX)));
    if (pronti < 0 && errno == EINTR) continue;
    if (pronti <= 0) continue;
    auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return true;
    uscita.append(buffer, static_cast<std::size_t>(n));
  }
}

int attendi(pid_t pid) {
  int stato = 0;
  while (::waitpid(pid, &stato, 0) < 0 && errno == EINTR) {
  }
  return stato;
}

}  // namespace

namespace Git {

std::string& eseguibile() {
  static std::string percorso = "/usr/bin/git";
  return percorso;
}

namespace {
Memoria* inUso = nullptr;
}  // namespace

Memoria::Uso::Uso(Memoria& memoria) { inUso = &memoria; }
Memoria::Uso::~Uso() { inUso = nullptr; }

// Each folder is asked afresh at least every this many passes, in case a change escaped the
// notifications (a setting, an exclude file outside the tree); one folder per pass, so that the cost is
// spread rather than paid all at once.
constexpr std::size_t kGiriTraRipassi = 30;

void Memoria::inizia(const std::string& progetto) {
  giro_.clear();
  rami_.clear();
  auto rami = run(progetto, {"for-each-ref", "--format=%(refname:short)%00%(objectname)", "refs/heads"}, 5);
  for (const auto& riga : dividi(rami.out, '\n')) {
    auto nul = riga.find('\0');
    if (nul != std::string::npos) rami_[riga.substr(0, nul)] = riga.substr(nul + 1);
  }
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

std::optional<std::string> Memoria::chiave(const std::string& cartella,
                                           const std::vector<std::string>& argomenti, bool conStderr,
                                           bool trim, Durata& durata) const {
  if (argomenti.empty()) return std::nullopt;
  const auto& comando = argomenti.front();
  std::vector<std::string> parole = argomenti;
  durata = Durata::giro;
  if (comando == "diff" && argomenti.size() == 4 && argomenti[1] == "--name-only" && argomenti[2] == "-z") {
    auto tre = argomenti[3].find("...");
    auto a = tre == std::string::npos ? std::nullopt : commit(argomenti[3].substr(0, tre));
    auto b = tre == std::string::npos ? std::nullopt : commit(argomenti[3].substr(tre + 3));
    if (!a || !b) return std::nullopt;
    parole[3] = *a + "..." + *b;
    durata = Durata::commit;
  } else if (comando == "merge-tree" && argomenti.size() == 6 && argomenti[1] == "--write-tree") {
    auto a = commit(argomenti[4]);
    auto b = commit(argomenti[5]);
    if (!a || !b) return std::nullopt;
    parole[4] = *a;
    parole[5] = *b;
    durata = Durata::commit;
  } else if (comando != "status" && comando != "log" && comando != "rev-parse" && comando != "for-each-ref") {
    return std::nullopt;
  } else if (comando != "for-each-ref" && cartelle_.count(cartella) != 0) {
    durata = Durata::cartella;
  }
  std::string k = cartella + (conStderr ? "\x01" : "\x02") + (trim ? "\x01" : "\x02");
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

EsitoGit run(const std::string& cartella, const std::vector<std::string>& argomenti, double timeout,
             bool conStderr, bool trim, const std::map<std::string, std::string>& env) {
  if (inUso != nullptr && env.empty()) {
    auto* memoria = inUso;
    auto durata = Memoria::Durata::giro;
    if (auto chiave = memoria->chiave(cartella, argomenti, conStderr, trim, durata)) {
      if (auto visto = memoria->cerca(*chiave, cartella, durata)) return *visto;
      inUso = nullptr;  // the question itself is asked of git
      auto esito = run(cartella, argomenti, timeout, conStderr, trim, env);
      inUso = memoria;
      memoria->ricorda(*chiave, cartella, esito, durata);
      return esito;
    }
  }
  std::vector<std::string> parole{eseguibile(), "-C", cartella};
  parole.insert(parole.end(), argomenti.begin(), argomenti.end());
  auto argv = puntatori(parole);
  auto voci = ambiente(env);
  auto envp = puntatori(voci);

  int tubo[2];
  if (::pipe(tubo) != 0) return {};
  ::fcntl(tubo[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(tubo[1], F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t azioni;
  posix_spawn_file_actions_init(&azioni);
  posix_spawn_file_actions_adddup2(&azioni, tubo[1], STDOUT_FILENO);
  if (conStderr) {
    posix_spawn_file_actions_adddup2(&azioni, tubo[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&azioni, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  int errore = ::posix_spawn(&pid, argv[0], &azioni, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&azioni);
  ::close(tubo[1]);
  if (errore != 0) {
    ::close(tubo[0]);
    return {};
  }

  EsitoGit esito;
  auto limite = Orologio::now() +
                std::chrono::duration_cast<Orologio::duration>(std::chrono::duration<double>(timeout));
  if (!leggiFinoA(tubo[0], esito.out, limite)) {
    esito.timedOut = true;
    ::kill(pid, SIGKILL);
    // Children of git may still hold the pipe: take what they wrote briefly, then stop reading.
    leggiFinoA(tubo[0], esito.out, Orologio::now() + std::chrono::milliseconds(50));
  }
  ::close(tubo[0]);
  int stato = attendi(pid);
  esito.ok = !esito.timedOut && WIFEXITED(stato) && WEXITSTATUS(stato) == 0;
  esito.out = comeUtf8(esito.out);
  if (trim) esito.out = rifila(esito.out);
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
  auto ramo = Git::run(cartella, {"rev-parse", "--abbrev-ref", "HEAD"}, 5);
  auto alberi = Git::run(cartella, {"worktree", "list", "--porcelain"}, 5);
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
  auto esito = Git::run(percorso, {"worktree", "list", "--porcelain"}, 5);
  if (!esito.ok) return std::nullopt;
  return primoWorktree(esito.out);
}

}  // namespace tesmo
