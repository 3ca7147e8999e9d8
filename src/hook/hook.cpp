#include "hook/hook.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"
#include "registry/lettore.hpp"

namespace tesmo {

namespace {

std::string leggiIngresso() {
  std::string testo;
  struct stat info {};
  if (::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    testo.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    testo.append(buffer, static_cast<std::size_t>(n));
  }
  return testo;
}

template <typename... Caso>
struct Casi : Caso... {
  using Caso::operator()...;
};
template <typename... Caso>
Casi(Caso...) -> Casi<Caso...>;  // clang 14 still wants the guide

}  // namespace

namespace {

// A string member's value; nothing when it is of another type (the value is then skipped).
std::optional<std::string> stringaO(LettoreJson& lettore) {
  if (lettore.prossimo() == '"') return lettore.stringa();
  lettore.salta();
  return std::nullopt;
}

}  // namespace

std::optional<EventoLetto> leggiEvento(std::string_view testo) {
  // Read in one pass without building a document: a command may run to megabytes, and nothing the event
  // holds (however deep) is copied more than once. A repeated key counts with its last value.
  std::optional<std::string> nome, cwd, strumento, file, quaderno, comando, sessione;
  std::vector<std::pair<std::string, std::string>> percorsi;
  bool attivo = false;
  try {
    LettoreJson lettore(testo);
    if (lettore.prossimo() != '{') return std::nullopt;
    lettore.oggetto([&](const std::string& chiave) {
      if (chiave == "hook_event_name") {
        nome = stringaO(lettore);
      } else if (chiave == "cwd") {
        cwd = stringaO(lettore);
      } else if (chiave == "tool_name") {
        strumento = stringaO(lettore);
      } else if (chiave == "session_id") {
        sessione = stringaO(lettore);
      } else if (chiave == "stop_hook_active") {
        attivo = lettore.prossimo() == 't' || lettore.prossimo() == 'f' ? lettore.booleano()
                                                                        : (lettore.salta(), false);
      } else if (chiave == "tool_input") {
        file.reset(), quaderno.reset(), comando.reset(), percorsi.clear();
        if (lettore.prossimo() != '{') return lettore.salta();
        lettore.oggetto([&](const std::string& dentro) {
          if (dentro == "file_path") {
            file = stringaO(lettore);
            if (file) percorsi.emplace_back(dentro, *file);
          } else if (dentro == "notebook_path") {
            quaderno = stringaO(lettore);
          } else if (dentro == "command") {
            comando = stringaO(lettore);
          } else if (Vigile::chiavePercorso(dentro)) {
            if (auto valore = stringaO(lettore)) percorsi.emplace_back(dentro, std::move(*valore));
          } else {
            lettore.salta();
          }
        });
      } else {
        lettore.salta();
      }
    });
    lettore.fine();
  } catch (const ErroreSintassi&) {
    return std::nullopt;
  }
  if (!nome || !cwd) return std::nullopt;
  EventoLetto letto;
  auto& e = letto.evento;
  e.evento = std::move(*nome);
  e.cwd = std::move(*cwd);
  e.strumento = std::move(strumento).value_or("");
  // The file the tool writes: a notebook edit names it as notebook_path, whatever else it carries; a relative
  // path lies below the event's folder.
  bool quadernoPrima = e.strumento == "NotebookEdit" && quaderno;
  e.file = (file && !quadernoPrima) ? std::move(*file) : std::move(quaderno).value_or("");
  if (!e.file.empty() && e.file.front() != '/') e.file = e.cwd + "/" + e.file;
  e.comando = std::move(comando).value_or("");
  e.stopAttivo = attivo;
  // An MCP tool's own arguments name what it writes; the host's tools say it in file_path.
  if (e.strumento.rfind("mcp__", 0) == 0) e.percorsi = std::move(percorsi);
  letto.chiave = sessione ? std::move(*sessione) : e.cwd;
  return letto;
}

namespace {

// When an edit's path as given had no verdict: the verdict on the file it really writes, when that is
// another file as the registry spells it (a link followed, a path into another worktree, the event's folder
// reached through a link). Nothing when it is the same file, or lies in no project of the folder.
std::optional<Risposta> giudicaRaggiunto(const EventoHook& evento, const std::optional<Registro>& primo,
                                         double ora) {
  auto file = pulisciPercorso(evento.file);
  // A folder named with its slash ("src/") stays one once its links are resolved.
  auto risolto = reale(file);
  if (finisceCon(file, "/") && !finisceCon(risolto, "/")) risolto += '/';
  EventoHook vero = evento;
  // The first read holds the project of the folder as given; only a folder that is not found so is
  // resolved and read again.
  std::optional<Registro> altro;
  const auto* registro = &primo;
  if (!primo || !luogoDi(evento.cwd, *primo)) {
    vero.cwd = reale(evento.cwd);
    if (vero.cwd == evento.cwd) return std::nullopt;
    altro =
        LetturaRegistro::leggiScelto(sceltaPer(
                                         vero.cwd, [](std::size_t, std::string_view) { return false; }, 0),
                                     vero.cwd);
    registro = &altro;
  }
  if (!*registro) return std::nullopt;
  auto luogo = luogoDi(vero.cwd, **registro);
  const auto* progetto = luogo ? progettoDi(**registro, luogo->percorso) : nullptr;
  if (progetto == nullptr) return std::nullopt;
  auto dove = Vigile::raggiunto(*progetto, luogo->percorso, risolto, reale);
  if (!dove) return std::nullopt;
  if (registro == &primo && dove->file == file && Vigile::radiceLetta(evento, *primo) == dove->radice) {
    return std::nullopt;  // the file already judged
  }
  vero.file = dove->file;
  auto relativa = restoDopo(dove->file, dove->radice + "/");
  auto letto = LetturaRegistro::leggiScelto(
      [&](const Registro& r) -> std::optional<LetturaRegistro::Scelto> {
        auto l = luogoDi(vero.cwd, r);
        if (!l) return std::nullopt;
        return Vigile::sceltoPerFile(l->percorso, relativa);
      },
      vero.cwd);
  return Vigile::decidiRaggiunto(vero, letto, ora, dove->radice);
}

}  // namespace

std::optional<std::string> chiavePromemoria(const EventoLetto& letto, const Risposta& verdetto) {
  return std::visit(Casi{[&](const risposta::Blocca&) -> std::optional<std::string> {
                           if (letto.evento.evento == "Stop") return letto.chiave;
                           return std::nullopt;
                         },
                         [&](const risposta::Contesto& c) -> std::optional<std::string> {
                           if (c.testo.rfind("Tesmo: il tuo ramo", 0) != 0) return std::nullopt;
                           return "sistemare:" + letto.chiave + ":" + std::to_string(impronta(c.testo));
                         },
                         [](const risposta::Niente&) -> std::optional<std::string> { return std::nullopt; }},
                    verdetto);
}

std::optional<Json> rispostaHost(const EventoHook& evento, const Risposta& verdetto) {
  return std::visit(Casi{[&](const risposta::Blocca& b) -> std::optional<Json> {
                           if (evento.evento == "Stop")
                             return Json{{"decision", "block"}, {"reason", b.testo}};
                           return Json{{"hookSpecificOutput",
                                        {{"hookEventName", evento.evento},
                                         {"permissionDecision", "deny"},
                                         {"permissionDecisionReason", b.testo}}}};
                         },
                         [&](const risposta::Contesto& c) -> std::optional<Json> {
                           return Json{{"hookSpecificOutput",
                                        {{"hookEventName", evento.evento}, {"additionalContext", c.testo}}}};
                         },
                         [](const risposta::Niente&) -> std::optional<Json> { return std::nullopt; }},
                    verdetto);
}

void hook() {
  auto letto = leggiEvento(leggiIngresso());
  if (!letto) return;
  const auto& evento = letto->evento;
  std::vector<Vigile::Scritto> scritti;
  if (evento.evento == "PreToolUse") {
    scritti = Vigile::fileScritti(evento);
    // Every MCP tool reaches the hook; one that writes no file has no verdict, and costs no registry read.
    if (scritti.empty() && evento.strumento.rfind("mcp__", 0) == 0) return;
  }
  // Kept until the process ends: tearing down a large snapshot would cost more than the verdict.
  // (volatile: the pointer must stay in memory, where leak checkers see the snapshot as reachable)
  static std::optional<Registro>* volatile tenuto = nullptr;
  auto riassunti = std::make_shared<Riassunti>();
  tenuto = new std::optional<Registro>(
      LetturaRegistro::leggiScelto(Vigile::sceltaPer(letto->evento, riassunti), letto->evento.cwd));
  const auto& registro = *tenuto;
  if (!registro) return;
  auto ora = adesso();
  auto verdetto = Vigile::decidi(evento, registro, ora, riassunti.get(), &scritti);
  // A context (a reminder, others' work) must not hide a refusal of a file the tool really writes. A shell
  // command is only refused so: it has no word on others' files.
  bool soloRifiuti = Vigile::lanciaComandi(evento.strumento);
  for (const auto& scritto : scritti) {
    if (std::holds_alternative<risposta::Blocca>(verdetto)) break;
    // Without the command, which may run to megabytes.
    EventoHook vero{evento.evento, evento.cwd, evento.strumento, scritto.percorso, {}, evento.stopAttivo};
    auto raggiunto = giudicaRaggiunto(vero, registro, ora);
    if (raggiunto && (std::holds_alternative<risposta::Blocca>(*raggiunto) ||
                      (!soloRifiuti && std::holds_alternative<risposta::Niente>(verdetto)))) {
      verdetto = std::move(*raggiunto);
    }
  }
  auto uscita = rispostaHost(letto->evento, verdetto);
  if (!uscita) return;
  if (auto chiave = chiavePromemoria(*letto, verdetto)) {
    bool giaDetto = false;
    Dove::modificaJSON(
        Dove::promemoria(),
        [&](Json& promemoria) {
          giaDetto = promemoria.contains(*chiave);
          if (!giaDetto) promemoria[*chiave] = ora;
          return !giaDetto;
        },
        1.0, false);  // the agent is not kept waiting, nor for the disk: at worst a reminder is given twice
    if (giaDetto) return;
  }
  auto testo = compatto(*uscita) + "\n";
  std::fwrite(testo.data(), 1, testo.size(), stdout);
}

}  // namespace tesmo
