#include "panel/servizio.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/file.hpp"
#include "base/processo.hpp"
#include "base/texto.hpp"
#include "panel/ospite.hpp"

namespace tesmo::Pannello {

namespace {

// What systemd gives a user manager's services when nothing else sets PATH.
constexpr const char* kPercorsoDiSystemd = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin";

// Words a shell runs itself, never looked for on PATH.
constexpr std::string_view kDelShell[] = {
    "!",     "[",      "[[",   ".",      ":",     "alias", "builtin", "case",   "cd",    "command", "echo",
    "eval",  "exec",   "exit", "export", "false", "for",   "if",      "printf", "pwd",   "read",    "set",
    "shift", "source", "test", "time",   "true",  "type",  "ulimit",  "umask",  "unset", "until",   "while"};

}  // namespace

std::string fileAmbiente() {
  const char* casa = std::getenv("HOME");
  return std::string(casa != nullptr ? casa : "") + "/.config/tesmo/ambiente";
}

std::map<std::string, std::string> leggiAmbiente(const std::string& testo) {
  std::map<std::string, std::string> valori;
  for (const auto& grezza : dividi(testo, '\n')) {
    auto riga = rifila(grezza);
    if (riga.empty() || riga[0] == '#' || riga[0] == ';') continue;
    auto uguale = riga.find('=');
    if (uguale == std::string::npos) continue;
    auto nome = rifila(riga.substr(0, uguale));
    auto valore = rifila(riga.substr(uguale + 1));
    if (valore.size() >= 2 && (valore[0] == '"' || valore[0] == '\'') && valore.back() == valore[0])
      valore = valore.substr(1, valore.size() - 2);
    if (!nome.empty()) valori[nome] = valore;
  }
  return valori;
}

std::string percorsoDelServizio() {
  if (auto testo = leggiFile(fileAmbiente())) {
    auto valori = leggiAmbiente(*testo);
    if (auto it = valori.find("PATH"); it != valori.end()) return it->second;
  }
  for (const char* systemctl : {"/usr/bin/systemctl", "/bin/systemctl"}) {
    if (::access(systemctl, X_OK) != 0) continue;
    auto esito = Processo::esegui({.argomenti = {systemctl, "--user", "show-environment"},
                                   .ingresso = Processo::Flusso::nulla,
                                   .uscita = Processo::Flusso::cattura,
                                   .errori = Processo::Flusso::nulla,
                                   .uscitaMassima = 1 << 20,
                                   .limite = 3});
    if (esito.stato != 0) break;
    auto valori = leggiAmbiente(esito.uscita);
    if (auto it = valori.find("PATH"); it != valori.end()) return it->second;
    break;
  }
  return kPercorsoDiSystemd;
}

std::optional<std::string> mancaNelPercorso(const std::string& comando, const std::string& percorso,
                                            const std::function<bool(const std::string&)>& eseguibile) {
  std::vector<std::string> parole;
  for (const auto& p : dividi(comando, ' ')) {
    if (!rifila(p).empty()) parole.push_back(rifila(p));
  }
  std::size_t i = 0;
  while (i < parole.size() && assegnamento(parole[i])) ++i;
  if (i == parole.size()) return std::nullopt;
  const auto& programma = parole[i];
  // Quoted, expanded or grouped: the shell decides what runs, not a look along PATH.
  if (programma.find_first_of("\"'$`\\(){};|&<>*?~") != std::string::npos) return std::nullopt;
  for (auto parola : kDelShell) {
    if (programma == parola) return std::nullopt;
  }
  if (programma.find('/') != std::string::npos) {
    if (programma[0] != '/') return std::nullopt;  // relative to the tree the verification runs in
    return eseguibile(programma) ? std::nullopt : std::optional(programma);
  }
  for (const auto& cartella : dividi(percorso, ':')) {
    if (!cartella.empty() && eseguibile(cartella + "/" + programma)) return std::nullopt;
  }
  return programma;
}

}  // namespace tesmo::Pannello
