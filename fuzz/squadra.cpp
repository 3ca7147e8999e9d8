// The team's documents come from other machines through the remote: read them, write what was kept, read that
// again and get the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/json.hpp"
#include "team/capo.hpp"
#include "team/condivise.hpp"
#include "team/documento.hpp"
#include "team/macchine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  std::string_view testo(reinterpret_cast<const char*>(dati), n);
  auto valore = tesmo::analizza(testo);
  if (!valore) return 0;
  auto tavola = tesmo::Condivise::tavolaDa(*valore);
  if (tesmo::Condivise::tavolaDa(tesmo::Condivise::inJson(tavola)) != tavola) std::abort();
  const std::string id = "0123456789abcdef0123456789abcdef";
  if (auto r = tesmo::Squadra::resocontoDa(*valore, id)) {
    auto riletto = tesmo::Squadra::resocontoDa(tesmo::Squadra::inJson(*r), id);
    if (!riletto || *riletto != *r) std::abort();
  }
  // The queue's state as its runner wrote it: what is kept reads back the same, and every machine's view of
  // it holds.
  if (auto l = tesmo::Squadra::letturaCoda(*valore)) {
    auto riletto = tesmo::Squadra::letturaCoda(
        tesmo::Squadra::documentoCoda(id, l->stato, l->vista, l->voci, l->ritiri));
    if (!riletto || riletto->stato != l->stato || riletto->voci != l->voci || riletto->ritiri != l->ritiri)
      std::abort();
    tesmo::Squadra::traduci(l->vista, l->voci, id);
  }
  if (auto c = tesmo::Squadra::capoDa(*valore); c && tesmo::Squadra::capoDa(tesmo::Squadra::inJson(*c)) != c)
    std::abort();
  tesmo::Squadra::Macchina io{"fedcba9876543210fedcba9876543210", "qui"};
  auto r = tesmo::Condivise::riconcilia(tavola, io, {{"ramo", {"a.txt", "dir/"}, 1}}, {id});
  for (const auto& v : r.tavola.voci) {
    if (v.macchina == id) std::abort();  // a lapsed machine keeps nothing
  }
  return 0;
}
