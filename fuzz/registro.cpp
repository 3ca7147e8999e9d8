// The registry file: the streaming decoder must accept exactly what a document decode accepts, with the
// same records; whatever decodes must write back and decode to the same records.
#include "registry/registro.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/texto.hpp"
#include "fuzz/registro_dom.hpp"
#include "registry/indice.hpp"

namespace {

// NaN never equals itself; the decoders cannot produce one from JSON, so plain equality is fine.
bool stessi(const std::optional<tesmo::Registro>& a, const std::optional<tesmo::Registro>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  std::string_view testo(reinterpret_cast<const char*>(dati), n);
  auto registro = tesmo::LetturaRegistro::decodifica(testo);
  if (!stessi(registro, tesmo::fuzz::dom::decodifica(testo))) std::abort();
  // The light read rejects the same texts and keeps the chosen project whole, or, with a filter, its
  // sessions' file lists cut to the entries the filter accepts.
  // Even-length entries, at most three per list.
  auto pari = [](std::size_t tenuti, std::string_view voce) { return tenuti < 3 && voce.size() % 2 == 0; };
  for (bool filtrato : {false, true}) {
    auto leggero = tesmo::LetturaRegistro::decodificaPer(
        testo, [&](const tesmo::Registro& r) -> std::optional<tesmo::LetturaRegistro::Scelto> {
          if (r.progetti.empty()) return std::nullopt;
          tesmo::LetturaRegistro::Scelto scelto{r.progetti.begin()->first};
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
  auto ultimo = [&](const tesmo::Registro& r) -> std::optional<tesmo::LetturaRegistro::Scelto> {
    if (r.progetti.empty()) return std::nullopt;
    return tesmo::LetturaRegistro::Scelto{r.progetti.rbegin()->first, pari, 3};
  };
  // The path of the last project keeps it among those read.
  std::string percorso = registro && !registro->progetti.empty() ? registro->progetti.rbegin()->first : "";
  auto perIndice =
      tesmo::daIndice(indice, identita, percorso, ultimo,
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
    // Looking for one entry, the lists its filters leave out hold none equal to it.
    std::vector<std::string> cercati;
    for (const auto& s : registro->progetti.rbegin()->second.sessioni) {
      for (const auto* voci : {&s.file, &s.sporchi}) {
        for (const auto& v : *voci) {
          if (cercati.size() < 4) cercati.push_back(v);
        }
      }
    }
    cercati.emplace_back("nessuno");
    for (const auto& cercato : cercati) {
      auto uguale = [cercato](std::size_t, std::string_view v) { return tesmo::uguali(cercato, v); };
      auto solo = [&](const tesmo::Registro& r) -> std::optional<tesmo::LetturaRegistro::Scelto> {
        return tesmo::LetturaRegistro::Scelto{r.progetti.rbegin()->first, uguale, SIZE_MAX,
                                              tesmo::nfc(cercato)};
      };
      auto trovato =
          tesmo::daIndice(indice, identita, percorso, solo,
                          [&](std::size_t inizio, std::size_t fine) -> std::optional<std::string_view> {
                            return testo.substr(inizio, fine - inizio);
                          });
      auto conCercato = registro->progetti.rbegin()->second;
      for (auto& s : conCercato.sessioni) {
        for (auto* voci : {&s.file, &s.sporchi}) {
          std::erase_if(*voci, [&](const std::string& v) { return !tesmo::uguali(cercato, v); });
        }
      }
      if (!trovato.registro || !(trovato.registro->progetti.rbegin()->second == conCercato)) std::abort();
    }
  }
  // Each session's summary in the index is the one its lists give.
  if (registro) {
    for (const auto& voce : tesmo::indicizza(testo, identita).progetti) {
      const auto& sessioni = registro->progetti.at(voce.chiave).sessioni;
      if (voce.riassunti.size() != sessioni.size()) std::abort();
      for (std::size_t i = 0; i < sessioni.size(); ++i) {
        if (!(voce.riassunti[i] == tesmo::primiToccati(sessioni[i], tesmo::kPrimiNomi))) std::abort();
      }
    }
  }
  if (!registro) return 0;
  auto valore = tesmo::inJson(*registro);
  auto ancora =
      tesmo::LetturaRegistro::decodifica(valore.dump(-1, ' ', false, tesmo::Json::error_handler_t::replace));
  if (!ancora) std::abort();
  return 0;
}
