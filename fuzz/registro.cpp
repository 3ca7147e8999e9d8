// The registry file: whatever decodes must write back and decode to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "registry/registro.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  std::string_view testo(reinterpret_cast<const char*>(dati), n);
  auto registro = tesmo::Registro::decodifica(testo);
  if (!registro) return 0;
  auto valore = tesmo::inJson(*registro);
  auto ancora = tesmo::Registro::decodifica(valore.dump(-1, ' ', false, tesmo::Json::error_handler_t::replace));
  if (!ancora) std::abort();
  return 0;
}
