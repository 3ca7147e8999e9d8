#include "base/git.hpp"
#include "base/texto.hpp"
#include "reservations/prenotazioni.hpp"
#include "settings/impostazioni.hpp"

namespace tesmo {

std::pair<std::int32_t, std::string> prenotaTesto(const std::optional<std::vector<std::string>>& file) {
  auto qui = doveSono();
  if (!qui) return {1, "Tesmo: questa cartella non è un progetto Git."};
  if (!Impostazioni::leggi(qui->progetto).guardia)
    return {1, "Tesmo: la guardia non è accesa su questo progetto."};
  if (!file) {
    if (auto fallito = Prenotazioni::libera(qui->progetto, qui->ramo)) return {1, "Tesmo: " + *fallito};
    return {0, "Tesmo: i file di " + qui->ramo + " sono liberi."};
  }
  if (file->empty())
    return {1, "Tesmo: dimmi quali file. Esempio: tesmo prenota Sources/Ricerca.swift Docs/"};
  auto esito = Prenotazioni::prenota(qui->progetto, qui->ramo, *file, adesso());
  if (const auto* occupato = std::get_if<Occupato>(&esito)) {
    return {1, "Tesmo: " + occupato->file + " è già prenotato dal ramo " + occupato->ramo +
                   ". Non ho prenotato niente: scegli altri file."};
  }
  if (const auto* fallito = std::get_if<NonScritto>(&esito)) return {1, "Tesmo: " + fallito->motivo};
  return {0, "Tesmo: prenotati per " + qui->ramo + ": " + unisci(*file, ", ") +
                 ". Gli altri agenti non possono scriverli."};
}

}  // namespace tesmo
