#include "base/launchd.hpp"

namespace tesmo::Launchd {

namespace {

std::string xml(const std::string& testo) {
  std::string s;
  for (char c : testo) {
    switch (c) {
      case '&':
        s += "&amp;";
        break;
      case '<':
        s += "&lt;";
        break;
      case '>':
        s += "&gt;";
        break;
      case '"':
        s += "&quot;";
        break;
      case '\'':
        s += "&apos;";
        break;
      default:
        s += c;
    }
  }
  return s;
}

}  // namespace

std::string agente(const std::string& osserva, const std::string& path, const std::string& registro) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "  <key>Label</key>\n"
         "  <string>" +
         std::string(kEtichetta) +
         "</string>\n"
         "  <key>ProgramArguments</key>\n"
         "  <array>\n"
         "    <string>" +
         xml(osserva) +
         "</string>\n"
         "  </array>\n"
         "  <key>RunAtLoad</key>\n"
         "  <true/>\n"
         "  <key>KeepAlive</key>\n"
         "  <true/>\n"
         "  <key>ThrottleInterval</key>\n"
         "  <integer>10</integer>\n"
         "  <key>ProcessType</key>\n"
         "  <string>Background</string>\n"
         "  <key>EnvironmentVariables</key>\n"
         "  <dict>\n"
         "    <key>PATH</key>\n"
         "    <string>" +
         xml(path) +
         "</string>\n"
         "  </dict>\n"
         "  <key>StandardOutPath</key>\n"
         "  <string>" +
         xml(registro) +
         "</string>\n"
         "  <key>StandardErrorPath</key>\n"
         "  <string>" +
         xml(registro) +
         "</string>\n"
         "</dict>\n"
         "</plist>\n";
}

}  // namespace tesmo::Launchd
