// The queue's verification as every reader sees it: its record's JSON form and its outcome, whose texts are
// made and read back only here.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "registry/registro.hpp"

namespace tesmo {

// The JSON form of a verification, as the registry, the queue's state and the run's result file hold it.
nlohmann::json inJson(const Verifica& verifica);
// The record of an object; a missing or mistyped member reads as empty (0 for the time).
Verifica verificaDa(const nlohmann::json& oggetto);

// How a run ended. `senzaTurno`: it waited its whole time for the semaphore and never started.
enum class EsitoVerifica { riuscita, fallita, scaduta, nonPartita, senzaTurno };

// The stored text of an outcome; `numero` is the exit status for `fallita`, the time limit in seconds for
// `scaduta`.
std::string testoEsito(EsitoVerifica esito, long long numero = 0);
// The outcome a stored text names, a repeated run's own (the first); nothing for a text no run writes.
std::optional<EsitoVerifica> esitoDi(std::string_view testo);
// The text of a run repeated on the same merge commit: its own outcome, then the first one's.
std::string esitoRipetuto(const std::string& esito, const std::string& prima);

}  // namespace tesmo
