// The hook's standard input through the whole decision, against a fixed registry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "fuzz/registro_fisso.hpp"
#include "hook/hook.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  std::string_view testo(reinterpret_cast<const char*>(dati), n);
  auto letto = tesmo::leggiEvento(testo);
  if (!letto) return 0;
  auto verdetto = tesmo::Vigile::decidi(letto->evento, tesmo::fuzz::registroFisso(), tesmo::fuzz::kOra);
  tesmo::chiavePromemoria(*letto, verdetto);
  if (auto uscita = tesmo::rispostaHost(letto->evento, verdetto)) tesmo::compatto(*uscita);
  return 0;
}
