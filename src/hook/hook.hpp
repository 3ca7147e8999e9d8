// `tesmo hook`: one agent-host event in, at most one verdict out.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "hook/vigile.hpp"

namespace tesmo {

struct EventoLetto {
  EventoHook evento{};
  std::string chiave{};  // the reminder key: "session_id" when it is a string, else cwd
  bool operator==(const EventoLetto&) const = default;
};

// The event in the host's JSON, or nothing when it is not an object with string event name and cwd.
std::optional<EventoLetto> leggiEvento(std::string_view testo);

// The reminder key a verdict must not repeat: the stop block's, or a fix-your-branch text's.
std::optional<std::string> chiavePromemoria(const EventoLetto& letto, const Risposta& verdetto);

// The host's JSON for the verdict, or nothing for `niente`.
std::optional<nlohmann::json> rispostaHost(const EventoHook& evento, const Risposta& verdetto);

// Reads standard input, decides and prints; silent on every failure.
void hook();

}  // namespace tesmo
