#include "base/processo.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/file.hpp"

extern char** environ;

namespace tesmo::Processo {

const char* shell() { return ::access("/bin/zsh", X_OK) == 0 ? "/bin/zsh" : "/bin/sh"; }

namespace {

// Closes the spawn objects whatever way lancia() leaves.
struct Preparazione {
  posix_spawn_file_actions_t azioni{};
  posix_spawnattr_t attributi{};
  Preparazione() {
    posix_spawn_file_actions_init(&azioni);
    posix_spawnattr_init(&attributi);
  }
  ~Preparazione() {
    posix_spawn_file_actions_destroy(&azioni);
    posix_spawnattr_destroy(&attributi);
  }
  Preparazione(const Preparazione&) = delete;
  Preparazione& operator=(const Preparazione&) = delete;
};

}  // namespace

std::optional<pid_t> lancia(const Lancio& lancio) {
  Preparazione p;
  sigset_t tutti;
  sigset_t nessuno;
  sigfillset(&tutti);
  sigemptyset(&nessuno);
  short bandiere = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  posix_spawnattr_setsigdefault(&p.attributi, &tutti);
  posix_spawnattr_setsigmask(&p.attributi, &nessuno);
  if (lancio.gruppo) {
    bandiere |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&p.attributi, 0);
  }
  posix_spawnattr_setflags(&p.attributi, bandiere);
  if (lancio.ingresso >= 0) posix_spawn_file_actions_adddup2(&p.azioni, lancio.ingresso, 0);
  if (lancio.uscita >= 0) {
    posix_spawn_file_actions_adddup2(&p.azioni, lancio.uscita, 1);
    posix_spawn_file_actions_adddup2(&p.azioni, lancio.uscita, 2);
  }
  if (lancio.cartella) posix_spawn_file_actions_addchdir_np(&p.azioni, lancio.cartella->c_str());
  std::string programma = shell();
  std::string opzione = "-c";
  std::string testo = lancio.comando;
  char* argv[] = {programma.data(), opzione.data(), testo.data(), nullptr};
  pid_t pid = 0;
  std::fflush(nullptr);
  if (::posix_spawn(&pid, argv[0], &p.azioni, &p.attributi, argv, environ) != 0) return std::nullopt;
  return pid;
}

namespace {

// In the forked child, before exec: only async-signal-safe calls.
[[noreturn]] void figlio(int cancello, bool terminale, char* const argv[]) {
  ::setpgid(0, 0);
  if (terminale) ::tcsetpgrp(STDIN_FILENO, ::getpgrp());  // SIGTTOU is still blocked here
  char via = 0;
  ssize_t letti;
  do {
    letti = ::read(cancello, &via, 1);
  } while (letti < 0 && errno == EINTR);
  if (letti != 1) ::_exit(127);  // the caller gave up or died before recording the group
  ::close(cancello);
  struct sigaction predefinita {};
  predefinita.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &predefinita, nullptr);
  sigset_t nessuno;
  sigemptyset(&nessuno);
  ::sigprocmask(SIG_SETMASK, &nessuno, nullptr);
  ::execve(argv[0], argv, environ);
  ::_exit(127);
}

}  // namespace

std::optional<pid_t> lanciaTrattenuto(const std::string& comando, const std::function<bool(pid_t)>& prima,
                                      bool terminale) {
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return std::nullopt;
  std::string programma = shell();
  std::string opzione = "-c";
  std::string testo = comando;
  char* argv[] = {programma.data(), opzione.data(), testo.data(), nullptr};
  // Every signal blocked across the fork: the child resets them before exec, the caller's handlers
  // see the group only once it is recorded.
  sigset_t tutti, prima_;
  sigfillset(&tutti);
  ::sigprocmask(SIG_SETMASK, &tutti, &prima_);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(tubo[1]);
    figlio(tubo[0], terminale, argv);
  }
  ::close(tubo[0]);
  if (pid > 0) ::setpgid(pid, pid);  // as the child does: whichever runs first makes the group
  bool via = pid > 0 && prima(pid);
  char uno = 1;
  if (via) via = ::write(tubo[1], &uno, 1) == 1;
  ::close(tubo[1]);
  ::sigprocmask(SIG_SETMASK, &prima_, nullptr);
  if (pid < 0) return std::nullopt;
  if (!via) {
    aspetta(pid);
    return std::nullopt;
  }
  return pid;
}

std::optional<int> aspetta(pid_t pid, double limite) {
  auto fine = std::chrono::steady_clock::now() + std::chrono::duration<double>(limite);
  int stato = 0;
  for (;;) {
    pid_t finito = ::waitpid(pid, &stato, limite < 0 ? 0 : WNOHANG);
    if (finito == pid) break;
    if (finito < 0 && errno != EINTR) return -1;
    if (limite >= 0 && std::chrono::steady_clock::now() >= fine) return std::nullopt;
    if (limite >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (WIFSIGNALED(stato)) return WTERMSIG(stato);
  return WEXITSTATUS(stato);
}

bool gruppoVivo(pid_t gruppo) {
  if (gruppo <= 1 || (::kill(-gruppo, 0) != 0 && errno != EPERM)) return false;
  // Members that have ended but are not reaped yet still receive the probe: look at their states.
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return true;
  bool visto = false;
  bool vivo = false;
  while (auto* voce = ::readdir(proc)) {
    if (voce->d_name[0] < '1' || voce->d_name[0] > '9') continue;
    auto stat = leggiFile(std::string("/proc/") + voce->d_name + "/stat", 4096);
    if (!stat) continue;
    visto = true;
    auto chiusa = stat->rfind(')');  // the command name may hold anything, parentheses too
    if (chiusa == std::string::npos) continue;
    char stato = 0;
    long genitore = 0, suoGruppo = 0;
    if (std::sscanf(stat->c_str() + chiusa + 1, " %c %ld %ld", &stato, &genitore, &suoGruppo) != 3) continue;
    if (suoGruppo == gruppo && stato != 'Z' && stato != 'X') {
      vivo = true;
      break;
    }
  }
  ::closedir(proc);
  return vivo || !visto;
}

std::string accanto(const std::string& argomento0, const std::string& nome) {
  char buffer[PATH_MAX];
  std::string proprio = ::realpath("/proc/self/exe", buffer)     ? buffer
                        : ::realpath(argomento0.c_str(), buffer) ? buffer
                                                                 : argomento0;
  auto barra = proprio.find_last_of('/');
  return (barra == std::string::npos ? std::string(".") : proprio.substr(0, barra)) + "/" + nome;
}

}  // namespace tesmo::Processo
