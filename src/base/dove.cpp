#include "base/dove.hpp"

#include <cstdlib>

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
  auto valore = analizza(*testo);
  if (!valore || !valore->is_object()) return Json::object();
  return std::move(*valore);
}

void scriviJSON(const std::string& percorso, const Json& oggetto) {
  creaCartelle(cartellaDi(percorso));
  std::string testo;
  try {
    testo = oggetto.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return;  // a value JSON cannot hold: the file stays as it was
  }
  testo += '\n';
  scriviAtomico(percorso, testo);
}

void modificaJSON(const std::string& percorso, const std::function<bool(Json&)>& cambia) {
  Blocco blocco(percorso);
  auto oggetto = leggiJSON(percorso);
  if (cambia(oggetto)) scriviJSON(percorso, oggetto);
}

}  // namespace tesmo::Dove
