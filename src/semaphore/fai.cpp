#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/git.hpp"
#include "base/processo.hpp"
#include "semaphore/semaforo.hpp"

namespace tesmo {

namespace {

// Runs the command with the tool's own streams, environment and folder; nothing when it cannot start.
std::optional<std::int32_t> lancia(const std::string& comando) {
  auto pid = Processo::lancia({.comando = comando});
  if (!pid) return std::nullopt;
  auto stato = Processo::aspetta(*pid);
  if (!stato || *stato < 0) return std::nullopt;
  return *stato;
}

// Waits for the semaphore; false when the time limit passed first.
bool aspetta(const std::string& progetto, const std::string& ramo, const std::string& comando,
             std::int32_t pid, const AttesaFai& attesa) {
  auto inizio = std::chrono::steady_clock::now();
  bool detto = false;
  for (;;) {
    auto esito = Semaforo::prendi(progetto, ramo, comando, pid, adesso());
    const auto* occupato = std::get_if<presa::Occupato>(&esito);
    if (occupato == nullptr) return true;
    if (!detto) {
      std::printf("Tesmo: %s sta già eseguendo %s. Aspetto il mio turno.\n", occupato->chi.ramo.c_str(),
                  occupato->chi.cosa.c_str());
      std::fflush(stdout);
      detto = true;
    }
    std::chrono::duration<double> passato = std::chrono::steady_clock::now() - inizio;
    if (passato.count() > attesa.limite) return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(attesa.pausa));
  }
}

}  // namespace

std::int32_t fai(const std::string& comando, const AttesaFai& attesa) {
  if (comando.empty()) {
    std::printf("Uso: tesmo fai \"comando da lanciare uno alla volta\"\n");
    return 1;
  }
  auto cartella = cartellaCorrente();
  auto progetto = primoWorktree(Git::run(cartella, {"worktree", "list", "--porcelain"}, 5).out);
  auto ramo = Git::run(cartella, {"rev-parse", "--abbrev-ref", "HEAD"}, 5).out;
  auto pid = static_cast<std::int32_t>(::getpid());
  if (progetto && !aspetta(*progetto, ramo, comando, pid, attesa)) {
    std::printf("Tesmo: dopo 15 minuti è ancora occupato. Riprova più tardi.\n");
    return 1;
  }
  auto stato = lancia(comando);
  if (progetto) Semaforo::lascia(*progetto, pid);
  if (!stato) {
    std::printf("Tesmo: non sono riuscito a lanciare il comando.\n");
    return 1;
  }
  return *stato;
}

}  // namespace tesmo
