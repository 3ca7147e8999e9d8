#include "base/sveglia.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/file.hpp"
#include "base/sistema.hpp"

namespace tesmo {

Sveglia::Sveglia(bool sondando) : fd_(sondando ? -1 : Sistema::svegliaApri()) {}

Sveglia::~Sveglia() {
  for (const auto& [cartella, id] : cartelle_) {
    if (id >= 0) Sistema::svegliaTogli(fd_, id);
  }
  if (fd_ >= 0) ::close(fd_);
}

void Sveglia::sorveglia(const std::string& cartella, bool soloArrivi) {
  if (cartelle_.count(cartella) != 0) return;
  if (fd_ >= 0) {
    int id = Sistema::svegliaGuarda(fd_, cartella, soloArrivi);
    if (id >= 0) cartelle_[cartella] = id;
    return;
  }
  // Without notifications the folder's own identity tells: it changes as entries come and go.
  if (auto identita = identitaDi(cartella)) {
    cartelle_[cartella] = -1;
    viste_[cartella] = *identita;
  }
}

bool Sveglia::cambiata() {
  bool cambio = false;
  for (auto& [cartella, vista] : viste_) {
    auto ora = identitaDi(cartella).value_or(Identita{});
    if (!(ora == vista)) {
      vista = ora;
      cambio = true;
    }
  }
  return cambio;
}

bool Sveglia::aspetta(double secondi) {
  if (secondi <= 0) return false;
  if (cartelle_.empty()) {
    std::this_thread::sleep_for(std::chrono::duration<double>(secondi));
    return false;
  }
  if (fd_ < 0) {
    // Looked at every few milliseconds: a stat of each folder, cheap beside what the waiter does next.
    using Orologio = std::chrono::steady_clock;
    auto fine = Orologio::now() +
                std::chrono::duration_cast<Orologio::duration>(std::chrono::duration<double>(secondi));
    for (;;) {
      if (cambiata()) return true;
      auto resta = fine - Orologio::now();
      if (resta <= Orologio::duration::zero()) return false;
      std::this_thread::sleep_for(std::min<Orologio::duration>(resta, std::chrono::milliseconds(20)));
    }
  }
  return Sistema::svegliaAttendi(fd_, static_cast<int>(std::ceil(secondi * 1000)));
}

}  // namespace tesmo
