// The rules file: read it, write its settings back, read that again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/impostazioni.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  std::string_view testo(reinterpret_cast<const char*>(dati), n);
  auto regole = tesmo::RegoleFile::leggi(testo);
  tesmo::ImpostazioniProgetto s;
  s.verifica = regole.verifica.value_or("");
  s.riservati = regole.riservati.value_or(std::vector<std::string>{});
  s.protetti = regole.protetti.value_or(std::vector<std::string>{});
  s.budget = regole.budget.value_or(0);
  auto riletto = tesmo::RegoleFile::leggi(tesmo::RegoleFile::scrivi(s));
  if (s.budget > 0 && riletto.budget != s.budget) std::abort();
  return 0;
}
