// A shell command line through the scanner and both questions of the warden.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hook/vigile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  std::string_view riga(reinterpret_cast<const char*>(dati), n);
  tesmo::Vigile::comandi(riga);
  tesmo::Vigile::comandoPericoloso(riga, "main", {"rilascio", ""});
  tesmo::Vigile::comandoRiservato(riga, {"make test", "npm  run", "x\ty", ""});
  return 0;
}
