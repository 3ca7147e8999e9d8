#include "app/entrata.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/dove.hpp"
#include "base/git.hpp"
#include "base/processo.hpp"
#include "base/texto.hpp"
#include "guard/guardia.hpp"
#include "hook/hook.hpp"
#include "hook/vigile.hpp"
#include "mcp/mcp.hpp"
#include "ready/pronti.hpp"
#include "reservations/prenotazioni.hpp"
#include "semaphore/semaforo.hpp"
#include "team/prenota.hpp"

namespace tesmo {

const char* const kUso =
    "Uso: tesmo pronto \"cosa hai fatto\"  |  tesmo annulla  |  tesmo fai \"comando uno alla volta\"  |  "
    "tesmo "
    "prenota <file...>  |  tesmo libera";

namespace {

std::string risolto(const std::string& percorso) {
  char buffer[PATH_MAX];
  return ::realpath(percorso.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Drops the last path component.
std::string senzaUltimo(const std::string& percorso) {
  auto barra = percorso.find_last_of('/');
  if (barra == std::string::npos) return "";
  return barra == 0 ? "/" : percorso.substr(0, barra);
}

bool stessoFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int stampa(const Uscita& esito) {
  std::printf("%s\n", esito.testo.c_str());
  return esito.stato;
}

const std::string& argomento(const std::vector<std::string>& a, std::size_t i) {
  static const std::string vuoto;
  return i < a.size() ? a[i] : vuoto;
}

std::vector<std::string> daDue(const std::vector<std::string>& a) {
  return a.size() > 2 ? std::vector<std::string>(a.begin() + 2, a.end()) : std::vector<std::string>{};
}

struct Comando {
  std::string_view nome;
  int (*esegui)(const std::vector<std::string>& argomenti);
};

constexpr Comando kComandi[] = {
    {"hook",
     [](const auto&) {
       try {
         hook();
       } catch (...) {  // the hook never fails loudly: no verdict, status 0
       }
       return 0;
     }},
    {"pronto", [](const auto& a) { return stampa(prontoTesto(argomento(a, 2), false)); }},
    {"annulla", [](const auto&) { return stampa(prontoTesto("", true)); }},
    {"mcp",
     [](const auto&) {
       MCP::mcp();
       return 0;
     }},
    {"prenota", [](const auto& a) { return stampa(Squadra::prenotaTesto(daDue(a))); }},
    {"libera", [](const auto&) { return stampa(Squadra::prenotaTesto(std::nullopt)); }},
    {"githook",
     [](const auto& a) {
       auto dopo = daDue(a);
       if (!dopo.empty()) dopo.erase(dopo.begin());  // git's own arguments after the hook's name
       return static_cast<int>(githook(argomento(a, 2), dopo));
     }},
    {"fai", [](const auto& a) { return static_cast<int>(fai(unisci(daDue(a), " "))); }},
};

}  // namespace

std::string eseguibileDa(const std::string& argomento0, const std::string& propriaImmagine) {
  std::string invocato = argomento0;
  // A bare name was found on PATH, not in the current folder: only the program's own image places it.
  if (invocato.find('/') == std::string::npos) {
    invocato = propriaImmagine.empty() ? invocato : propriaImmagine;
  } else if (invocato.front() != '/') {
    invocato = cartellaCorrente() + "/" + invocato;
  }
  auto reale = risolto(invocato);
  if (reale.empty()) reale = invocato;
  auto contenuti = senzaUltimo(senzaUltimo(reale));
  auto nelPacchetto = contenuti + "/Helpers/tesmo";
  auto proprio = propriaImmagine.empty() ? reale : propriaImmagine;
  // Messages put it in commands to paste: escaped for its double quotes.
  if (stessoFile(nelPacchetto, proprio)) return "\"" + perVirgolette(nelPacchetto) + "\"";
  return "\"" + perVirgolette(proprio) + "\"";
}

int esegui(const std::vector<std::string>& argomenti) {
  if (argomenti.empty()) return 2;
  eseguibileDaTrovare(
      [argomento0 = argomenti[0]] { return eseguibileDa(argomento0, Processo::proprio(argomento0)); });
  const auto& nome = argomento(argomenti, 1);
  for (const auto& comando : kComandi) {
    if (comando.nome == nome) {
      // The host's and git's commands see no registry there and stay quiet; a person's or agent's command
      // says why nothing can be done.
      bool silenzioso = nome == "hook" || nome == "mcp" || nome == "githook";
      if (auto problema = Dove::problema(); problema && !silenzioso) {
        std::printf("Tesmo: %s\n", problema->c_str());
        return 1;
      }
      int stato = 0;
      try {
        stato = comando.esegui(argomenti);
      } catch (...) {
        // What escapes is reported once, here. The host's commands stay silent and let the event go on; the
        // git guard refuses, as a guard that cannot judge must; a person's command says so.
        if (nome == "githook") {
          std::fputs("Tesmo: errore inatteso, riprova.\n", stderr);
          stato = 1;
        } else if (!silenzioso) {
          std::printf("Tesmo: errore inatteso.\n");
          stato = 1;
        }
      }
      std::fflush(stdout);
      return stato;
    }
  }
  std::printf("%s\n", kUso);
  return 0;
}

}  // namespace tesmo
