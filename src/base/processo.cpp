#include "base/processo.hpp"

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

std::string accanto(const std::string& argomento0, const std::string& nome) {
  char buffer[PATH_MAX];
  std::string proprio = ::realpath("/proc/self/exe", buffer)     ? buffer
                        : ::realpath(argomento0.c_str(), buffer) ? buffer
                                                                 : argomento0;
  auto barra = proprio.find_last_of('/');
  return (barra == std::string::npos ? std::string(".") : proprio.substr(0, barra)) + "/" + nome;
}

}  // namespace tesmo::Processo
