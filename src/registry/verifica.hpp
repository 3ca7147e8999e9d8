// The queue's verification as every reader sees it: its record's JSON form, its outcome and the notice that
// tells an agent its branch failed it. Their texts are made and read back only here.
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

// The fix-your-branch notice of a failed verification: what to do, then the outcome of the run on `commit`
// (short) and the last lines of its output, when any. motivoVerifica reads the outcome back.
struct VerificaFallita {
  std::string ramo{};
  std::string eseguibile{};  // how the notice names the tool, quoted
  std::string commit{};
  std::string esito{};
  std::string ultime{};
};
std::string avvisoVerifica(const VerificaFallita& v);
// The part of such a notice that says what failed, from ". Verifica di " to its end; nothing for another
// notice.
std::optional<std::string> motivoVerifica(const std::string& avviso);

// Seconds the queue's run has held the project's semaphore (it holds it as tesmo/raccolta), when it holds
// it: a run still waiting for its turn shows no time.
std::optional<double> verificaInCorsoDa(const ProgettoRegistro& progetto, double ora);

}  // namespace tesmo
