/*
 * Finds the project a path falls under by offering each candidate folder to one chooser that keeps
 * the longest match; the other functions wrap that answer, as a copy or as a choice made later.
 */
#include "registry/luogo.hpp"

#include "base/texto.hpp"

namespace tesmo {

Posto posto(const std::string& percorso, const Registro& registro) {
  Posto migliore;
  std::size_t lunghezza = 0;
  const Canonico cercato(percorso);  // composed once, not at each of thousands of candidates
  auto proponi = [&](const std::string& cartella, const std::string& chiave, const Sessione* sessione) {
    if (!cercato.sotto(cartella)) return;
    auto n = caratteri(cartella);
    // A tie keeps the earlier proposal, so session roots go first: with project and session root
    // both "/p", the session is kept for "/p/a".
    if (migliore.chiave != nullptr && n <= lunghezza) return;
    lunghezza = n;
    migliore = {&chiave, sessione};
  };
  for (const auto& [chiave, p] : registro.progetti) {
    for (const auto& s : p.sessioni) proponi(s.radice, chiave, &s);
    proponi(chiave, chiave, nullptr);
    for (const auto& cartella : p.cartelle) proponi(cartella, chiave, nullptr);
  }
  return migliore;
}

std::optional<Luogo> luogoDi(const std::string& percorso, const Registro& registro) {
  auto trovato = posto(percorso, registro);
  if (trovato.chiave == nullptr) return std::nullopt;
  return Luogo{*trovato.chiave, trovato.sessione ? std::optional(*trovato.sessione) : std::nullopt};
}

LetturaRegistro::Scelta sceltaPer(const std::string& percorso, LetturaRegistro::Filtro tieni,
                                  std::size_t primi) {
  // Captured by value, because the function runs after this call's arguments may be gone.
  return [percorso, tieni, primi](const Registro& registro) -> std::optional<LetturaRegistro::Scelto> {
    auto trovato = posto(percorso, registro);
    if (trovato.chiave == nullptr) return std::nullopt;
    return LetturaRegistro::Scelto{*trovato.chiave, tieni, primi};
  };
}

}  // namespace tesmo
