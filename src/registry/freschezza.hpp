// Whether a registry snapshot may be acted on: the one rule every reader applies.
#pragma once

namespace tesmo::Freschezza {

// The age beyond which a snapshot means that its writer is not running.
inline constexpr double scadenza = 120;
// How far in the future the warden still takes a snapshot's stamp (a clock a little ahead).
inline constexpr double anticipo = 5;

// The warden refuses a stamp more than `anticipo` ahead; the git guard and the MCP tools look at the age
// alone.
enum class Futuro { qualsiasi, entroAnticipo };

// A snapshot stamped `aggiornato` at `ora`: at most `scadenza` old (exactly that counts as fresh), and with
// `entroAnticipo` not more than `anticipo` ahead.
constexpr bool fresco(double aggiornato, double ora, Futuro futuro) {
  if (futuro == Futuro::entroAnticipo && ora < aggiornato - anticipo) return false;
  return !(ora - aggiornato > scadenza);
}

}  // namespace tesmo::Freschezza
