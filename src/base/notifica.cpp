#include "base/notifica.hpp"

#include "base/processo.hpp"
#include "base/sistema.hpp"

namespace tesmo::Notifica {

std::vector<std::string> comando(const std::string& titolo, const std::string& testo) {
  return Sistema::notifica(titolo, testo);
}

void invia(const std::string& titolo, const std::string& testo) {
  if (!Sistema::notifichePossibili()) return;
  // The observer never waits for a notification.
  Processo::esegui({.argomenti = comando(titolo, testo),
                    .ingresso = Processo::Flusso::nulla,
                    .uscita = Processo::Flusso::nulla,
                    .errori = Processo::Flusso::nulla,
                    .staccato = true});
}

}  // namespace tesmo::Notifica
