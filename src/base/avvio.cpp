// Processo::esegui: the one starter of child processes, and the loop that follows them to their end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>

#include "base/processo.hpp"
#include "base/sistema.hpp"

extern char** environ;

namespace tesmo::Processo {

namespace {

using Orologio = std::chrono::steady_clock;

// The caller's environment with `extra` set over it; `extra` alone with `solo`.
std::vector<std::string> ambiente(const std::map<std::string, std::string>& extra, bool solo) {
  std::vector<std::string> risultato;
  for (char** e = solo ? nullptr : environ; e != nullptr && *e != nullptr; ++e) {
    std::string voce(*e);
    auto uguale = voce.find('=');
    if (uguale != std::string::npos && extra.count(voce.substr(0, uguale)) != 0) continue;
    risultato.push_back(std::move(voce));
  }
  for (const auto& [nome, valore] : extra) risultato.push_back(nome + "=" + valore);
  return risultato;
}

std::vector<char*> puntatori(std::vector<std::string>& testi) {
  std::vector<char*> risultato;
  for (auto& t : testi) risultato.push_back(t.data());
  risultato.push_back(nullptr);
  return risultato;
}

// Everything the child needs, made before it exists: after a fork only async-signal-safe calls are allowed.
struct Preparato {
  std::vector<std::string> parole, voci;
  std::vector<char*> argv, envp;
  char** ambiente = environ;  // the caller's unless something is set over it
  int scrittura = -1;         // the pipe's write end for the captured streams, or -1
};

// Closes the spawn objects whatever way genera() leaves.
struct Azioni {
  posix_spawn_file_actions_t azioni{};
  posix_spawnattr_t attributi{};
  Azioni() {
    posix_spawn_file_actions_init(&azioni);
    posix_spawnattr_init(&attributi);
  }
  ~Azioni() {
    posix_spawn_file_actions_destroy(&azioni);
    posix_spawnattr_destroy(&attributi);
  }
  Azioni(const Azioni&) = delete;
  Azioni& operator=(const Azioni&) = delete;
};

std::optional<pid_t> genera(const Avvio& a, Preparato& p) {
  Azioni s;
  sigset_t tutti, nessuno;
  sigfillset(&tutti);
  sigemptyset(&nessuno);
  short bandiere = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  posix_spawnattr_setsigdefault(&s.attributi, &tutti);
  posix_spawnattr_setsigmask(&s.attributi, &nessuno);
  if (a.gruppo) {
    bandiere |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&s.attributi, 0);
  }
  posix_spawnattr_setflags(&s.attributi, bandiere);
  if (a.ingresso == Flusso::nulla) posix_spawn_file_actions_addopen(&s.azioni, 0, "/dev/null", O_RDONLY, 0);
  for (auto [fd, flusso] : {std::pair{1, a.uscita}, std::pair{2, a.errori}}) {
    if (flusso == Flusso::cattura) posix_spawn_file_actions_adddup2(&s.azioni, p.scrittura, fd);
    if (flusso == Flusso::nulla) posix_spawn_file_actions_addopen(&s.azioni, fd, "/dev/null", O_WRONLY, 0);
  }
  if (a.cartella) posix_spawn_file_actions_addchdir_np(&s.azioni, a.cartella->c_str());
  pid_t pid = 0;
  if (::posix_spawn(&pid, p.argv[0], &s.azioni, &s.attributi, p.argv.data(), p.ambiente) != 0)
    return std::nullopt;
  return pid;
}

std::optional<int> raccolto(pid_t pid, int opzioni);

// In a forked child: its streams, folder and signals as asked, then the program. Only async-signal-safe
// calls.
[[noreturn]] void esegue(const Avvio& a, const Preparato& p) {
  auto apri = [](int fd, int modo) {
    int nulla = ::open("/dev/null", modo);
    if (nulla >= 0 && nulla != fd) {
      ::dup2(nulla, fd);
      ::close(nulla);
    }
  };
  if (a.ingresso == Flusso::nulla) apri(0, O_RDONLY);
  for (auto [fd, flusso] : {std::pair{1, a.uscita}, std::pair{2, a.errori}}) {
    if (flusso == Flusso::cattura) ::dup2(p.scrittura, fd);
    if (flusso == Flusso::nulla) apri(fd, O_WRONLY);
  }
  if (a.cartella && ::chdir(a.cartella->c_str()) != 0) ::_exit(127);
  struct sigaction predefinita {};
  predefinita.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &predefinita, nullptr);
  sigset_t nessuno;
  sigemptyset(&nessuno);
  ::sigprocmask(SIG_SETMASK, &nessuno, nullptr);
  ::execve(p.argv[0], p.argv.data(), p.ambiente);
  ::_exit(127);
}

// In the forked child, before exec: only async-signal-safe calls.
[[noreturn]] void figlio(const Avvio& a, const Preparato& p, int cancello) {
  if (a.gruppo) ::setpgid(0, 0);
  if (a.terminale) ::tcsetpgrp(STDIN_FILENO, ::getpgrp());  // SIGTTOU is still blocked here
  char via = 0;
  ssize_t letti;
  do {
    letti = ::read(cancello, &via, 1);
  } while (letti < 0 && errno == EINTR);
  if (letti != 1) ::_exit(127);  // the caller gave up or died before recording the group
  ::close(cancello);
  esegue(a, p);
}

// The child reaped at once, the program run by a grandchild in a session of its own.
bool stacca(const Avvio& a, const Preparato& p) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    pid_t nipote = ::fork();
    if (nipote != 0) ::_exit(nipote < 0 ? 1 : 0);
    ::setsid();
    Sistema::chiudiDa(3);
    esegue(a, p);
  }
  return raccolto(pid, 0) == 0;
}

// The child held at a gate until the caller's `prima` said yes.
std::optional<pid_t> trattieni(const Avvio& a, Preparato& p) {
  int cancello[2];
  if (Sistema::tubo(cancello) != 0) return std::nullopt;
  // Every signal blocked across the fork: the child resets them before exec, the caller's handlers
  // see the group only once it is recorded.
  sigset_t tutti, prima;
  sigfillset(&tutti);
  ::sigprocmask(SIG_SETMASK, &tutti, &prima);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(cancello[1]);
    figlio(a, p, cancello[0]);
  }
  ::close(cancello[0]);
  if (pid > 0 && a.gruppo) ::setpgid(pid, pid);  // as the child does: whichever runs first makes the group
  bool via = pid > 0 && (!a.prima || a.prima(pid));
  char uno = 1;
  if (via) via = ::write(cancello[1], &uno, 1) == 1;
  ::close(cancello[1]);
  ::sigprocmask(SIG_SETMASK, &prima, nullptr);
  if (pid < 0) return std::nullopt;
  if (!via) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
  }
  return pid;
}

// The child's exit code or signal once it has ended (-1 when it cannot be waited for); nothing while it runs
// and `opzioni` holds WNOHANG.
std::optional<int> raccolto(pid_t pid, int opzioni) {
  int stato = 0;
  pid_t finito;
  while ((finito = ::waitpid(pid, &stato, opzioni)) < 0 && errno == EINTR) {
  }
  if (finito == 0) return std::nullopt;
  if (finito < 0) return -1;
  return WIFSIGNALED(stato) ? WTERMSIG(stato) : WEXITSTATUS(stato);
}

// Reads what is there; false once the pipe is closed. Only the last `massimo` bytes are kept, however much
// the child writes.
bool leggi(int fd, std::string& testo, std::size_t massimo) {
  char blocco[65536];
  auto n = ::read(fd, blocco, sizeof blocco);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  testo.append(blocco, static_cast<std::size_t>(n));
  if (testo.size() > massimo && testo.size() - massimo > massimo) testo.erase(0, testo.size() - massimo);
  return true;
}

int millisecondi(Orologio::duration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

// Ends what is left of a run: the child (its group, when it has one and must go) killed unless it ended, the
// pipe's last bytes read, the child reaped.
void chiudi(pid_t pid, int lettura, const Avvio& a, Esito& e) {
  bool finito = e.stato.has_value();
  if (!finito || (a.gruppo && a.chiudiGruppo)) ::kill(a.gruppo ? -pid : pid, SIGKILL);
  // Children of the child may still hold the pipe: take what they wrote briefly, then stop reading.
  bool aperto = lettura >= 0;
  for (auto basta = Orologio::now() + std::chrono::milliseconds(50); aperto && Orologio::now() < basta;) {
    pollfd attesa{lettura, POLLIN, 0};
    if (::poll(&attesa, 1, millisecondi(basta - Orologio::now())) > 0)
      aperto = leggi(lettura, e.uscita, a.uscitaMassima);
  }
  if (!finito) raccolto(pid, 0);
  if (e.uscita.size() > a.uscitaMassima) e.uscita.erase(0, e.uscita.size() - a.uscitaMassima);
}

// Reads the captured streams until the child ends (or the time limit passes, or `basta` says so).
void segui(pid_t pid, int lettura, const Avvio& a, Esito& e) {
  auto fine = Orologio::now() + std::chrono::duration_cast<Orologio::duration>(
                                    std::chrono::duration<double>(std::max(a.limite, 0.0)));
  // Readable when the child ends; where it cannot be had, the child is asked every 50 ms instead.
  int pidfd = Sistema::attesaFiglio(pid);
  bool aperto = lettura >= 0;
  for (;;) {
    if (!e.stato && pidfd < 0) e.stato = raccolto(pid, WNOHANG);
    // Without a group of its own the run lasts until its output ends; with one, what it left behind may
    // hold the pipe: the run ends with the child, and the group is dealt with below.
    if (e.stato && (!aperto || a.gruppo)) break;
    if (a.basta && a.basta()) break;
    int attesa = -1;
    if (a.limite >= 0) {
      if (Orologio::now() >= fine) {
        e.scaduto = true;
        break;
      }
      attesa = millisecondi(fine - Orologio::now());
    }
    auto almeno = [&](int ms) { attesa = attesa < 0 ? ms : std::min(attesa, ms); };
    if (a.basta) almeno(100);  // a signal may set it just before poll starts
    if (!e.stato && pidfd < 0) almeno(50);
    int pronti = Sistema::attendi(aperto ? lettura : -1, e.stato ? -1 : pidfd, attesa);
    if (aperto && (pronti & 1) != 0) aperto = leggi(lettura, e.uscita, a.uscitaMassima);
    if (!e.stato && pidfd >= 0 && (pronti & 2) != 0) e.stato = raccolto(pid, WNOHANG);
  }
  if (pidfd >= 0) ::close(pidfd);
  chiudi(pid, aperto ? lettura : -1, a, e);
}

}  // namespace

std::map<std::string, std::string> ambienteCorrente() {
  std::map<std::string, std::string> risultato;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view voce(*e);
    auto uguale = voce.find('=');
    if (uguale != std::string_view::npos && uguale > 0)
      risultato.emplace(std::string(voce.substr(0, uguale)), std::string(voce.substr(uguale + 1)));
  }
  return risultato;
}

Esito esegui(const Avvio& a) {
  Esito e;
  if (a.argomenti.empty()) return e;
  Preparato p;
  p.parole = a.argomenti;
  p.argv = puntatori(p.parole);
  if (!a.ambiente.empty() || a.soloAmbiente) {
    p.voci = ambiente(a.ambiente, a.soloAmbiente);
    p.envp = puntatori(p.voci);
    p.ambiente = p.envp.data();
  }
  if (a.staccato) {
    Avvio senza = a;  // nobody reads or waits for it
    for (auto* flusso : {&senza.uscita, &senza.errori})
      if (*flusso == Flusso::cattura) *flusso = Flusso::nulla;
    if (a.uscita == Flusso::eredita || a.errori == Flusso::eredita) std::fflush(nullptr);
    e.partito = stacca(senza, p);
    return e;
  }
  int tubo[2] = {-1, -1};
  if ((a.uscita == Flusso::cattura || a.errori == Flusso::cattura) && Sistema::tubo(tubo) != 0) return e;
  p.scrittura = tubo[1];
  // What the tool printed comes before what the child prints on the same stream.
  if (a.uscita == Flusso::eredita || a.errori == Flusso::eredita) std::fflush(nullptr);
  auto pid = a.trattieni ? trattieni(a, p) : genera(a, p);
  if (tubo[1] >= 0) ::close(tubo[1]);
  if (pid && a.prima && !a.trattieni) a.prima(*pid);
  if (pid) {
    e.partito = true;
    segui(*pid, tubo[0], a, e);
  }
  if (tubo[0] >= 0) ::close(tubo[0]);
  return e;
}

}  // namespace tesmo::Processo
