// The agent host's files as tesmo edits them: whatever the text, no crash; for a JSON object, the result is
// JSON again, adding twice changes nothing the second time, and taking away what was added leaves valid JSON.
#include "panel/ospite.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.hpp"

namespace {

bool json(const std::string& testo) {
  auto v = tesmo::Pannello::JsonOrdinato::parse(testo, nullptr, false);
  return !v.is_discarded();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  std::string testo(reinterpret_cast<const char*>(dati), n);
  if (!tesmo::profonditaEntro(testo, tesmo::kProfonditaMassima)) return 0;
  auto valore = tesmo::Pannello::JsonOrdinato::parse(testo, nullptr, false);
  bool oggetto = !valore.is_discarded() && valore.is_object();
  bool forma = oggetto && !tesmo::Pannello::formaStrana(valore, {"hooks"}) &&
               !tesmo::Pannello::formaStrana(valore, {"projects", "/p", "mcpServers"});
  for (bool togli : {false, true}) {
    auto ganci = tesmo::Pannello::conGanci(testo, "/usr/bin/tesmo", togli);
    auto server =
        tesmo::Pannello::conServer(testo, {"projects", "/p", "mcpServers"}, "/usr/bin/tesmo", togli);
    if (!forma) continue;
    if (!json(ganci) || !json(server.testo)) std::abort();
    if (!togli && tesmo::Pannello::conGanci(ganci, "/usr/bin/tesmo", false) != ganci) std::abort();
    if (!togli && !json(tesmo::Pannello::conGanci(ganci, "/usr/bin/tesmo", true))) std::abort();
  }
  return 0;
}
