/*
 * Locates the tool's data directory and reads, writes and updates the JSON objects kept in it. The
 * path functions build on base() at each call, so assigning another directory moves them together.
 * An update runs in a fixed order: directory check, lock, read, callback, then scriviJSON, which
 * replaces the file. Plain reads take no lock; the rename in scriviAtomico shows them either the
 * old file or the new one.
 */
#include "base/dove.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/file.hpp"
#include "base/json.hpp"

namespace tesmo::Dove {

std::string& base() {
  // The initializer runs once, so later changes to the environment do not move the directory.
  // HOME=/home/u gives /home/u/.tesmo; with neither variable set it is /.tesmo.
  static std::string cartella = [] {
    if (const char* home = std::getenv("TESMO_HOME")) return std::string(home);
    const char* utente = std::getenv("HOME");
    return std::string(utente ? utente : "") + "/.tesmo";
  }();
  return cartella;
}

std::optional<std::string> problema() {
  // Asks the environment, not base(), so a relative value is refused even after base() was
  // assigned.
  if (const char* home = std::getenv("TESMO_HOME"); home != nullptr && home[0] != '/') {
    return std::string("TESMO_HOME deve essere un percorso assoluto (ora è \"") + home +
           "\"): la cartella dei dati non si indovina.";
  }
  struct stat info {};
  if (::stat(base().c_str(), &info) != 0) return std::nullopt;  // made private when first written
  if (!S_ISDIR(info.st_mode))
    return "la cartella dei dati " + base() + " non è una cartella. Toglila, o usa un'altra TESMO_HOME.";
  if (info.st_uid != ::geteuid()) {
    return "la cartella dei dati " + base() +
           " è di un altro utente: non la uso. Usa una cartella tua (TESMO_HOME) o cambiane il proprietario.";
  }
  // Write bits of group and others: 0755 passes, while 0775 leaves 020 and is refused.
  if ((info.st_mode & 022) != 0) {
    return "nella cartella dei dati " + base() +
           " possono scrivere altri utenti: non la uso. Chiudila con: chmod 700 " + base();
  }
  return std::nullopt;
}

std::string config() { return base() + "/config.json"; }
std::string registro() { return base() + "/registro.json"; }
std::string pronti() { return base() + "/pronti.json"; }
std::string promemoria() { return base() + "/promemoria.json"; }

Json leggiJSON(const std::string& percorso) {
  auto testo = leggiMio(percorso);
  if (!testo) return Json::object();
  auto valore = analizzaSenzaEccessi(*testo);
  if (!valore || !valore->is_object()) return Json::object();
  return std::move(*valore);
}

Fatto scriviJSON(const std::string& percorso, const Json& oggetto, bool durevole) {
  std::string testo;
  try {
    // Strict mode throws on invalid UTF-8; dumping first means such a failure touches no folder or
    // file.
    testo = oggetto.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return Fatto::no("non riesco a scrivere " + percorso + ": un valore non si scrive in JSON.");
  }
  testo += '\n';
  int errore = creaCartelle(cartellaDi(percorso), kPrivata);
  if (errore == 0) errore = scriviAtomico(percorso, testo, 0600, durevole);
  if (errore == 0) return {};
  return Fatto::no("non riesco a scrivere " + percorso + ": " + std::strerror(errore) + ".");
}

Fatto modificaJSON(const std::string& percorso, const std::function<bool(Json&)>& cambia, double attesa,
                   bool durevole) {
  if (auto problema = Dove::problema()) return Fatto::no(*problema);
  // Held until return, so the read and the write below form one step. The lock is on a companion
  // because the rename gives percorso a new inode.
  Blocco blocco(percorso, attesa);
  if (!blocco.inutilizzabile().empty())
    return Fatto::no("non riesco a scrivere " + percorso + ": non posso usare " + blocco.inutilizzabile() +
                     ".");
  if (!blocco.preso()) {
    return Fatto::no("non riesco a scrivere " + percorso + ": il file è bloccato da un altro processo (" +
                     percorso + ".lock).");
  }
  auto oggetto = leggiJSON(percorso);
  if (!cambia(oggetto)) return {};
  return scriviJSON(percorso, oggetto, durevole);
}

}  // namespace tesmo::Dove
