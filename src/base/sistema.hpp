// What differs between the systems tesmo runs on, behind one set of calls. `Sistema` is the build's own
// system (chosen by CMake: Linux, macOS, or the portable POSIX fallbacks); `Posix` is the portable
// fallback, built everywhere, so that its answers can be held against the system's on the same cases.
// The mechanisms are called only in base/: everything above reaches them through the concern that owns
// each (Processo, Sveglia, Sentinella, the file and text helpers). What the system offers people (its
// service manager, its git) is asked of Sistema directly.
#pragma once

#include <sys/types.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/esito.hpp"

struct stat;

namespace tesmo {

// One change seen by a change-notification descriptor (see sentinellaLeggi).
struct Cambio {
  int id = -1;            // the watch it came from
  bool perso = false;     // notifications were lost: everything counts as changed
  bool sparito = false;   // the watched folder or file went, and its watch with it
  bool entrate = false;   // entries of the watched folder came or went
  bool cartella = false;  // with `nome`: the entry is a folder
  std::string nome{};     // the entry's name, where the system tells it (empty: look at the folder again)
};

namespace Sistema {
#include "base/sistema_chiamate.inc"  // NOLINT(build/include)

// What the system gives people to run the observer as a service, for the panel's hints.
struct Servizio {
  std::string avvia;    // starts it now
  std::string abilita;  // starts it now and at every login
};
Servizio servizio();

// Makes the observer `osserva` this user's service, started now and at every login (`togli`: stopped and
// no more); what to tell the person, and the command's status.
Uscita servizioUtente(const std::string& osserva, bool togli);

// Why git cannot be used on this machine although the program is there, with what to install ("" when
// it can): the system's stand-in that asks to install the developer tools instead of running git.
std::string gitAssente(const std::string& git);

// The command line that shows one desktop notification, titolo and testo passed as data that nothing
// reads as code or markup.
std::vector<std::string> notifica(const std::string& titolo, const std::string& testo);
// Whether this session can show one.
bool notifichePossibili();
}  // namespace Sistema

namespace Posix {
#include "base/sistema_chiamate.inc"  // NOLINT(build/include)
}  // namespace Posix

}  // namespace tesmo
