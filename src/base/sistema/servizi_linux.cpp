// What Linux offers people: systemd's user services, notifications on the session bus, git where it is
// installed.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "base/sistema.hpp"

namespace tesmo::Sistema {

namespace {

constexpr const char* kGdbus = "/usr/bin/gdbus";

// A string as GVariant's text form reads it back unchanged.
std::string variante(const std::string& testo) {
  std::string s = "\"";
  for (unsigned char c : testo) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      s += u;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

// Notification bodies may hold markup: the text is shown as text.
std::string senzaMarcatura(const std::string& testo) {
  std::string s;
  for (char c : testo) {
    if (c == '&') {
      s += "&amp;";
    } else if (c == '<') {
      s += "&lt;";
    } else if (c == '>') {
      s += "&gt;";
    } else {
      s += c;
    }
  }
  return s;
}

bool esiste(const std::string& percorso) {
  struct stat info {};
  return ::stat(percorso.c_str(), &info) == 0;
}

}  // namespace

Servizio servizio() {
  return {.avvia = "systemctl --user start tesmo-osserva",
          .abilita = "systemctl --user enable --now tesmo-osserva"};
}

Uscita servizioUtente(const std::string&, bool togli) {
  // The unit comes with the installed package; systemd itself switches it on and off.
  return {0, togli ? "Per fermarlo: systemctl --user disable --now tesmo-osserva"
                   : "Per avviarlo ora e a ogni accesso: " + servizio().abilita};
}

std::string gitAssente(const std::string&) { return ""; }

std::vector<std::string> notifica(const std::string& titolo, const std::string& testo) {
  return {kGdbus,
          "call",
          "--session",
          "--timeout",
          "5",
          "--dest",
          "org.freedesktop.Notifications",
          "--object-path",
          "/org/freedesktop/Notifications",
          "--method",
          "org.freedesktop.Notifications.Notify",
          "\"tesmo\"",
          "uint32 0",
          "\"\"",
          variante(titolo),
          variante(senzaMarcatura(testo)),
          "@as []",
          "@a{sv} {}",
          "int32 -1"};
}

// A session bus is where its address is given, or where the user's runtime folder holds its socket.
bool notifichePossibili() {
  if (!esiste(kGdbus)) return false;
  const char* indirizzo = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (indirizzo != nullptr && *indirizzo != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime != '\0' && esiste(std::string(runtime) + "/bus");
}

}  // namespace tesmo::Sistema
