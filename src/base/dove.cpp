#include "base/dove.hpp"

#include <cstdlib>
#include <cstring>

#include "base/file.hpp"
#include "base/json.hpp"

namespace tesmo::Dove {

std::string& base() {
  static std::string cartella = [] {
    if (const char* home = std::getenv("TESMO_HOME")) return std::string(home);
    const char* utente = std::getenv("HOME");
    return std::string(utente ? utente : "") + "/.tesmo";
  }();
  return cartella;
}

std::string config() { return base() + "/config.json"; }
std::string registro() { return base() + "/registro.json"; }
std::string pronti() { return base() + "/pronti.json"; }
std::string promemoria() { return base() + "/promemoria.json"; }

Json leggiJSON(const std::string& percorso) {
  auto testo = leggiFile(percorso);
  if (!testo) return Json::object();
  auto valore = analizzaSenzaEccessi(*testo);
  if (!valore || !valore->is_object()) return Json::object();
  return std::move(*valore);
}

std::optional<std::string> scriviJSON(const std::string& percorso, const Json& oggetto, bool durevole) {
  std::string testo;
  try {
    testo = oggetto.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return "non riesco a scrivere " + percorso + ": un valore non si scrive in JSON.";
  }
  testo += '\n';
  int errore = creaCartelle(cartellaDi(percorso));
  if (errore == 0) errore = scriviAtomico(percorso, testo, 0644, durevole);
  if (errore == 0) return std::nullopt;
  return "non riesco a scrivere " + percorso + ": " + std::strerror(errore) + ".";
}

std::optional<std::string> modificaJSON(const std::string& percorso, const std::function<bool(Json&)>& cambia,
                                        double attesa, bool durevole) {
  Blocco blocco(percorso, attesa);
  if (!blocco.preso()) {
    return "non riesco a scrivere " + percorso + ": il file è bloccato da un altro processo (" + percorso +
           ".lock).";
  }
  auto oggetto = leggiJSON(percorso);
  if (!cambia(oggetto)) return std::nullopt;
  return scriviJSON(percorso, oggetto, durevole);
}

}  // namespace tesmo::Dove
