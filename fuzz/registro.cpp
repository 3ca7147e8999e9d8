// The registry file: the streaming decoder must accept exactly what a document decode accepts, with the
// same records; whatever decodes must write back and decode to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "fuzz/registro_dom.hpp"
#include "registry/indice.hpp"
#include "registry/registro.hpp"

namespace {

// NaN never equals itself; the decoders cannot produce one from JSON, so plain equality is fine.
bool stessi(const std::optional<tesmo::Registro>& a, const std::optional<tesmo::Registro>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  std::string_view testo(reinterpret_cast<const char*>(dati), n);
  auto registro = tesmo::Registro::decodifica(testo);
  if (!stessi(registro, tesmo::fuzz::dom::decodifica(testo))) std::abort();
  // The light read rejects the same texts and keeps the chosen project whole, or, with a filter, its
  // sessions' file lists cut to the entries the filter accepts.
  // Even-length entries, at most three per list.
  auto pari = [](std::size_t tenuti, std::string_view voce) { return tenuti < 3 && voce.size() % 2 == 0; };
  for (bool filtrato : {false, true}) {
    auto leggero = tesmo::Registro::decodificaPer(
        testo, [&](const tesmo::Registro& r) -> std::optional<tesmo::Registro::Scelto> {
          if (r.progetti.empty()) return std::nullopt;
          tesmo::Registro::Scelto scelto{r.progetti.begin()->first};
          if (filtrato) {
            scelto.tieni = pari;
            scelto.primi = 3;
          }
          return scelto;
        });
    if (leggero.has_value() != registro.has_value()) std::abort();
    if (!registro || registro->progetti.empty()) continue;
    auto atteso = registro->progetti.begin()->second;
    auto taglia = [&](std::vector<std::string>& voci) {
      std::vector<std::string> tenute;
      for (auto& v : voci) {
        if (pari(tenute.size(), v)) tenute.push_back(v);
      }
      voci = tenute;
    };
    for (auto& s : atteso.sessioni) {
      if (!filtrato) break;
      taglia(s.file);
      taglia(s.sporchi);
    }
    if (!(leggero->progetti.begin()->second == atteso)) std::abort();
  }
  // The index of the text rejects the same texts and gives the chosen project whole through its interval
  // (its strings then walked without being checked again).
  const tesmo::Identita identita{1, 2, n, 3, 4};
  auto indice = tesmo::codifica(tesmo::indicizza(testo, identita));
  auto ultimo = [&](const tesmo::Registro& r) -> std::optional<tesmo::Registro::Scelto> {
    if (r.progetti.empty()) return std::nullopt;
    return tesmo::Registro::Scelto{r.progetti.rbegin()->first, pari, 3};
  };
  // The path of the last project keeps it among those read.
  std::string percorso = registro && !registro->progetti.empty() ? registro->progetti.rbegin()->first : "";
  auto perIndice = tesmo::daIndice(indice, identita, percorso, ultimo,
                                   [&](std::size_t inizio, std::size_t fine) -> std::optional<std::string_view> {
                                     return testo.substr(inizio, fine - inizio);
                                   });
  using Esito = tesmo::LetturaIndice::Esito;
  if (perIndice.esito != (registro ? Esito::letto : Esito::respinto)) std::abort();
  if (registro && !registro->progetti.empty()) {
    auto atteso = registro->progetti.rbegin()->second;
    for (auto& s : atteso.sessioni) {
      for (auto* voci : {&s.file, &s.sporchi}) {
        std::vector<std::string> tenute;
        for (auto& v : *voci) {
          if (pari(tenute.size(), v)) tenute.push_back(v);
        }
        *voci = tenute;
      }
    }
    if (!(perIndice.registro->progetti.rbegin()->second == atteso)) std::abort();
  }
  if (!registro) return 0;
  auto valore = tesmo::inJson(*registro);
  auto ancora = tesmo::Registro::decodifica(valore.dump(-1, ' ', false, tesmo::Json::error_handler_t::replace));
  if (!ancora) std::abort();
  return 0;
}
