// A transcript line as the host might leave it, broken anywhere: read for its usage, then counted.
#include "registry/spesa.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  std::string_view testo(reinterpret_cast<const char*>(dati), n);
  auto riga = tesmo::Spesa::leggiRiga(testo);
  if (!riga) return 0;
  tesmo::Spesa::Conto conto;
  conto.aggiungi(*riga, riga->giorno);
  // The same response again counts once; a line without ids is a response of its own each time.
  if (!riga->chiave.empty()) conto.aggiungi(*riga, riga->giorno);
  tesmo::Spesa::Listino listino;
  listino.modelli[riga->modello] = tesmo::Spesa::Prezzo{{1, 2, 3, 4, 5}};
  auto voci = tesmo::Spesa::perCartella(conto, listino);
  auto atteso = tesmo::Spesa::costo(
      listino.modelli[riga->modello], riga->token,
      riga->token.ingresso + riga->token.scrittura5m + riga->token.scrittura1h + riga->token.lettura >
          tesmo::Spesa::kSogliaLunga);
  if (voci[riga->cwd].costo != atteso) std::abort();
  return 0;
}
