// A shell command line through the scanner, both questions of the warden (asked apart and in one reading,
// with the same answers) and the reading of the files it writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hook/vigile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  std::string_view riga(reinterpret_cast<const char*>(dati), n);
  const std::vector<std::string> protetti{"rilascio", ""};
  const std::vector<std::string> riservati{"make test", "npm  run", "x\ty", ""};
  tesmo::Vigile::comandi(riga);
  auto pericoloso = tesmo::Vigile::comandoPericoloso(riga, "main", protetti);
  auto riservato = tesmo::Vigile::comandoRiservato(riga, riservati);
  auto giudizio = tesmo::Vigile::giudicaRiga(riga, "main", riservati, protetti);
  if (giudizio.pericoloso != pericoloso || (!pericoloso && giudizio.riservato != riservato)) std::abort();
  for (const auto& scritto : tesmo::Vigile::scrittiDa(riga)) {
    if (scritto.percorso.empty()) std::abort();
  }
  return 0;
}
