// The hook's standard input through the whole decision, against a fixed registry. The registry read
// that keeps only what the event needs, and the read through the file's index, must give the very
// verdict of the full read.
#include "hook/hook.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/json.hpp"
#include "fuzz/registro_fisso.hpp"
#include "registry/indice.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  std::string_view testo(reinterpret_cast<const char*>(dati), n);
  auto letto = tesmo::leggiEvento(testo);
  if (!letto) return 0;
  auto verdetto = tesmo::Vigile::decidi(letto->evento, tesmo::fuzz::registroFisso(), tesmo::fuzz::kOra);
  static const std::string testoRegistro = tesmo::inJson(tesmo::fuzz::registroFisso()).dump();
  auto scelto = tesmo::LetturaRegistro::decodificaPer(testoRegistro, tesmo::Vigile::sceltaPer(letto->evento));
  if (!(tesmo::Vigile::decidi(letto->evento, scelto, tesmo::fuzz::kOra) == verdetto)) std::abort();
  static const tesmo::Identita identita{0, 0, testoRegistro.size(), 0, 0};
  static const auto indice = tesmo::codifica(tesmo::indicizza(testoRegistro, identita));
  // A session start through the index reads the sessions' summaries instead of their lists.
  auto riassunti = std::make_shared<tesmo::Riassunti>();
  auto perIndice =
      tesmo::daIndice(indice, identita, letto->evento.cwd, tesmo::Vigile::sceltaPer(letto->evento, riassunti),
                      [](std::size_t inizio, std::size_t fine) -> std::optional<std::string_view> {
                        return std::string_view(testoRegistro).substr(inizio, fine - inizio);
                      });
  if (!(tesmo::Vigile::decidi(letto->evento, perIndice.registro, tesmo::fuzz::kOra, riassunti.get()) ==
        verdetto))
    std::abort();
  tesmo::chiavePromemoria(*letto, verdetto);
  if (auto uscita = tesmo::rispostaHost(letto->evento, verdetto)) tesmo::compatto(*uscita);
  return 0;
}
