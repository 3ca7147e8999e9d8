#include "hook/hook.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/dove.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"

namespace tesmo {

namespace {

std::string leggiIngresso() {
  std::string testo;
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

std::optional<EventoLetto> leggiEvento(std::string_view testo) {
  auto valore = analizza(testo);
  if (!valore || !valore->is_object()) return std::nullopt;
  auto nome = stringa(*valore, "hook_event_name");
  auto cwd = stringa(*valore, "cwd");
  if (!nome || !cwd) return std::nullopt;
  EventoLetto letto;
  auto& e = letto.evento;
  e.evento = *nome;
  e.cwd = *cwd;
  e.strumento = stringa(*valore, "tool_name").value_or("");
  static const Json vuoto = Json::object();
  const auto* ingresso = membro(*valore, "tool_input");
  if (ingresso == nullptr || !ingresso->is_object()) ingresso = &vuoto;
  auto file = stringa(*ingresso, "file_path");
  e.file = file ? *file : stringa(*ingresso, "notebook_path").value_or("");
  e.comando = stringa(*ingresso, "command").value_or("");
  const auto* attivo = membro(*valore, "stop_hook_active");
  e.stopAttivo = attivo != nullptr && attivo->is_boolean() && attivo->get<bool>();
  letto.chiave = stringa(*valore, "session_id").value_or(e.cwd);
  return letto;
}

std::optional<std::string> chiavePromemoria(const EventoLetto& letto, const Risposta& verdetto) {
  return std::visit(
      Casi{[&](const risposta::Blocca&) -> std::optional<std::string> {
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
  return std::visit(
      Casi{[&](const risposta::Blocca& b) -> std::optional<Json> {
             if (evento.evento == "Stop") return Json{{"decision", "block"}, {"reason", b.testo}};
             return Json{{"hookSpecificOutput",
                          {{"hookEventName", evento.evento},
                           {"permissionDecision", "deny"},
                           {"permissionDecisionReason", b.testo}}}};
           },
           [&](const risposta::Contesto& c) -> std::optional<Json> {
             return Json{{"hookSpecificOutput", {{"hookEventName", evento.evento}, {"additionalContext", c.testo}}}};
           },
           [](const risposta::Niente&) -> std::optional<Json> { return std::nullopt; }},
      verdetto);
}

void hook() {
  auto letto = leggiEvento(leggiIngresso());
  if (!letto) return;
  // Kept until the process ends: tearing down a large snapshot would cost more than the verdict.
  // (volatile: the pointer must stay in memory, where leak checkers see the snapshot as reachable)
  static std::optional<Registro>* volatile tenuto = nullptr;
  tenuto = new std::optional<Registro>(Registro::leggiPer(Vigile::sceltaPer(letto->evento)));
  const auto& registro = *tenuto;
  if (!registro) return;
  auto ora = adesso();
  auto verdetto = Vigile::decidi(letto->evento, registro, ora);
  auto uscita = rispostaHost(letto->evento, verdetto);
  if (!uscita) return;
  if (auto chiave = chiavePromemoria(*letto, verdetto)) {
    bool giaDetto = false;
    Dove::modificaJSON(Dove::promemoria(), [&](Json& promemoria) {
      giaDetto = promemoria.contains(*chiave);
      if (!giaDetto) promemoria[*chiave] = ora;
      return !giaDetto;
    }, 1.0);  // the agent is not kept waiting: at worst a reminder is given twice
    if (giaDetto) return;
  }
  auto testo = compatto(*uscita) + "\n";
  std::fwrite(testo.data(), 1, testo.size(), stdout);
}

}  // namespace tesmo
