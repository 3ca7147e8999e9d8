// NUL-separated `git status --porcelain -z` output.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "registry/raccoglitore.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  tesmo::Raccoglitore::percorsiDaStato(std::string_view(reinterpret_cast<const char*>(dati), n));
  return 0;
}
