#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/git.hpp"
#include "base/processo.hpp"
#include "semaphore/semaforo.hpp"

namespace tesmo {

namespace {

// The command's process group while it runs, for the signal handler.
volatile sig_atomic_t gruppoComando = 0;
volatile sig_atomic_t segnaleRicevuto = 0;

// A signal meant to end `tesmo fai` goes to the command's group first; the tool ends the same way once the
// command has ended and the semaphore is released.
void inoltra(int segnale) {
  if (segnaleRicevuto == 0) segnaleRicevuto = segnale;
  if (gruppoComando > 0) ::kill(-static_cast<pid_t>(gruppoComando), segnale);
}

constexpr int kSegnaliDiFine[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Whether this process holds the terminal of standard input (its group is the foreground one).
bool inPrimoPiano() { return ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); }

// Gives the terminal back to this process's group (SIGTTOU held off: it is in the background now).
void riprendiTerminale() {
  sigset_t ttou, prima;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &prima);
  ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
  ::sigprocmask(SIG_SETMASK, &prima, nullptr);
}

// Runs the command in a process group of its own, recorded beside the semaphore before it starts (without
// a project, there is nothing to record). Its exit status, or nothing when it could not start.
std::optional<std::int32_t> lancia(const std::string& comando, const std::optional<std::string>& progetto,
                                   std::int32_t pid) {
  struct sigaction gestore {};
  gestore.sa_handler = inoltra;
  sigemptyset(&gestore.sa_mask);
  for (int s : kSegnaliDiFine) ::sigaction(s, &gestore, nullptr);
  bool terminale = inPrimoPiano();
  auto corsa = Processo::esegui(
      {.argomenti = Processo::conShell(comando),
       .gruppo = true,
       .prima =
           [&](pid_t gruppo) {
             gruppoComando = static_cast<sig_atomic_t>(gruppo);
             return !progetto || Semaforo::gruppo(*progetto, pid, static_cast<std::int32_t>(gruppo));
           },
       .trattieni = true,
       .terminale = terminale});
  gruppoComando = 0;
  if (terminale) riprendiTerminale();
  if (!corsa.partito || !corsa.stato || *corsa.stato < 0) return std::nullopt;
  return *corsa.stato;
}

// Ends this process by the signal it was asked to end by, now that the command is over.
void finisciCome(int segnale) {
  struct sigaction predefinita {};
  predefinita.sa_handler = SIG_DFL;
  ::sigaction(segnale, &predefinita, nullptr);
  ::raise(segnale);
}

// How many wait ahead, when any do.
std::string davanti(std::size_t n) {
  return n == 1 ? "Tesmo: prima di me ne aspetta 1.\n"
                : "Tesmo: prima di me ne aspettano " + std::to_string(n) + ".\n";
}

// Waits for the semaphore in arrival order; false when the time limit passed first. The holder, and how many
// wait ahead, are told at the first refusal.
bool aspetta(const std::string& progetto, const std::string& ramo, const std::string& comando,
             std::int32_t pid, const AttesaFai& attesa) {
  bool detto = false;
  Semaforo::Turno turno;
  turno.scadenza = Semaforo::scadenzaTra(attesa.limite);
  turno.pausa = attesa.pausa;
  turno.vista = [&](const Lanterna& chi, std::size_t n) {
    if (detto) return;
    std::printf("Tesmo: %s sta già eseguendo %s. Aspetto il mio turno.\n", chi.ramo.c_str(),
                chi.cosa.c_str());
    if (n > 0) std::fputs(davanti(n).c_str(), stdout);
    std::fflush(stdout);
    detto = true;
  };
  return Semaforo::attendi(progetto, ramo, comando, pid, turno);
}

}  // namespace

std::int32_t fai(const std::string& comando, const AttesaFai& attesa) {
  if (comando.empty()) {
    std::printf("Uso: tesmo fai \"comando da lanciare uno alla volta\"\n");
    return 1;
  }
  auto cartella = cartellaCorrente();
  auto progetto = primoWorktree(
      Git::run({.cartella = cartella, .argomenti = {"worktree", "list", "--porcelain"}, .limite = 5}).out);
  auto ramo =
      Git::run({.cartella = cartella, .argomenti = {"rev-parse", "--abbrev-ref", "HEAD"}, .limite = 5}).out;
  auto pid = static_cast<std::int32_t>(::getpid());
  if (progetto && !aspetta(*progetto, ramo, comando, pid, attesa)) {
    std::printf("Tesmo: dopo 15 minuti è ancora occupato. Riprova più tardi.\n");
    return 1;
  }
  auto stato = lancia(comando, progetto, pid);
  if (progetto) Semaforo::lascia(*progetto, pid);
  if (segnaleRicevuto != 0) finisciCome(segnaleRicevuto);
  if (!stato) {
    std::printf("Tesmo: non sono riuscito a lanciare il comando.\n");
    return 1;
  }
  return *stato;
}

}  // namespace tesmo
