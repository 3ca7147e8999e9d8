#include "registry/verifica.hpp"

#include "base/json.hpp"

namespace tesmo {

namespace {

constexpr std::string_view kRiuscita = "riuscita";
constexpr std::string_view kFallita = "fallita";
constexpr std::string_view kScaduta = "scaduta";
constexpr std::string_view kNonPartita = "non partita";
constexpr std::string_view kSenzaTurno = "non partita (il semaforo non si è liberato in tempo)";
constexpr std::string_view kRipetuta = " (ripetuta: la prima volta ";

// Where a failed verification's notice starts saying what failed.
constexpr std::string_view kVerificaDi = ". Verifica di ";

bool iniziaPer(std::string_view testo, std::string_view inizio) {
  return testo.substr(0, inizio.size()) == inizio;
}

}  // namespace

Json inJson(const Verifica& v) {
  return {{"comando", v.comando}, {"esito", v.esito}, {"quando", v.quando}, {"uscita", v.uscita}};
}

Verifica verificaDa(const Json& o) {
  const auto* quando = membro(o, "quando");
  return {stringa(o, "comando").value_or(""), stringa(o, "esito").value_or(""),
          quando != nullptr && quando->is_number() ? quando->get<double>() : 0,
          stringa(o, "uscita").value_or("")};
}

std::string testoEsito(EsitoVerifica esito, long long numero) {
  switch (esito) {
    case EsitoVerifica::riuscita:
      return std::string(kRiuscita);
    case EsitoVerifica::fallita:
      return std::string(kFallita) + " (stato " + std::to_string(numero) + ")";
    case EsitoVerifica::scaduta:
      return std::string(kScaduta) + " (limite " + std::to_string(numero) + " s)";
    case EsitoVerifica::nonPartita:
      return std::string(kNonPartita);
    case EsitoVerifica::senzaTurno:
      return std::string(kSenzaTurno);
  }
  return "";
}

std::optional<EsitoVerifica> esitoDi(std::string_view testo) {
  if (auto ripetuta = testo.find(kRipetuta); ripetuta != std::string_view::npos)
    testo = testo.substr(0, ripetuta);
  if (testo == kRiuscita) return EsitoVerifica::riuscita;
  if (testo == kSenzaTurno) return EsitoVerifica::senzaTurno;
  if (testo == kNonPartita) return EsitoVerifica::nonPartita;
  if (iniziaPer(testo, kFallita)) return EsitoVerifica::fallita;
  if (iniziaPer(testo, kScaduta)) return EsitoVerifica::scaduta;
  return std::nullopt;
}

std::string esitoRipetuto(const std::string& esito, const std::string& prima) {
  return esito + std::string(kRipetuta) + prima + ")";
}

std::string avvisoVerifica(const VerificaFallita& v) {
  return "Tesmo: il tuo ramo " + v.ramo +
         " non supera la verifica dopo l'unione. Aggiornati con git merge tesmo/raccolta, sistema, salva e "
         "rilancia " +
         v.eseguibile + " pronto" + std::string(kVerificaDi) + v.commit + ": " + v.esito +
         (v.ultime.empty() ? "." : ". Ultime righe:\n" + v.ultime);
}

std::optional<std::string> motivoVerifica(const std::string& avviso) {
  auto inizio = avviso.find(kVerificaDi);
  if (inizio == std::string::npos) return std::nullopt;
  return avviso.substr(inizio);
}

std::optional<double> verificaInCorsoDa(const ProgettoRegistro& p, double ora) {
  if (!p.semaforo || p.semaforo->ramo != kRamoRaccolta) return std::nullopt;
  return ora - p.semaforo->quando;
}

}  // namespace tesmo
