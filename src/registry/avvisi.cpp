/*
 * Turns the difference between two registry snapshots into notices, and counts the work in a
 * single one. avvisi walks the projects of the later snapshot and pairs each with its earlier
 * entry, or with null when there was none, in which case all that it holds is new.
 * avvisiDelProgetto then appends notices kind by kind: overlaps, expected conflicts, branches to
 * fix, budget, collection. What has disappeared since the earlier snapshot gives no notice.
 */
#include "registry/avvisi.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/texto.hpp"

namespace tesmo {

namespace {

std::string dollari(double importo) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "$%.2f", importo);
  return buffer;
}

// Records compared as the tool compares text: a name written composed in one snapshot and decomposed in the
// other is the same name, so the same event.
bool stessi(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Lists of different length differ, and order counts: {uno, tre} is not {tre, uno}.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const std::string& x, const std::string& y) { return uguali(x, y); });
}
bool stesso(const Sovrapposizione& a, const Sovrapposizione& b) {
  return uguali(a.file, b.file) && stessi(a.rami, b.rami);
}
bool stesso(const ScontroPrevisto& a, const ScontroPrevisto& b) {
  return stessi(a.rami, b.rami) && stessi(a.file, b.file);
}

// `campo` picks which list of the earlier project to search, and the type of its records picks the
// matching stesso.
template <typename T>
bool giaVisto(const ProgettoRegistro* prima, const std::vector<T> ProgettoRegistro::*campo, const T& voce) {
  if (prima == nullptr) return false;
  const auto& vecchi = prima->*campo;
  return std::any_of(vecchi.begin(), vecchi.end(), [&](const T& vecchio) { return stesso(vecchio, voce); });
}

bool daSistemarePrima(const ProgettoRegistro* prima, const std::string& ramo) {
  if (prima == nullptr) return false;
  return std::any_of(prima->sessioni.begin(), prima->sessioni.end(), [&](const Sessione& s) {
    // Only the branch is matched, not the conflict: a branch still to fix that now clashes with
    // another one is not told again.
    return s.stato == StatoSessione::daSistemare && uguali(s.ramo, ramo);
  });
}

// A budget of 0 or less means no ceiling, and spending exactly the budget is not over it.
bool oltreIlTetto(const ProgettoRegistro& p) { return p.budget > 0 && p.spesaOggi > p.budget; }

void avvisiDelProgetto(const std::string& percorso, const ProgettoRegistro& e, const ProgettoRegistro* o,
                       std::int64_t oggi, std::vector<Avviso>& uscita) {
  const auto& nome = e.nome;
  for (const auto& s : e.sovrapposizioni) {
    if (giaVisto(o, &ProgettoRegistro::sovrapposizioni, s)) continue;
    uscita.push_back({"Due agenti sullo stesso file",
                      nome + ": " + unisci(s.rami, " e ") + " toccano " + s.file,
                      "urto|" + percorso + "|" + s.file + "|" + unisci(s.rami, ",")});
  }
  for (const auto& c : e.previsti) {
    if (giaVisto(o, &ProgettoRegistro::previsti, c)) continue;
    uscita.push_back({"Scontro in arrivo",
                      nome + ": " + unisci(c.rami, " e ") + " si scontreranno su " + unisci(c.file, ", "),
                      "previsto|" + percorso + "|" + unisci(c.rami, ",") + "|" + unisci(c.file, ",")});
  }
  for (const auto& s : e.sessioni) {
    // Sessions are not compared with each other, so two sessions to fix on one new branch give two
    // notices with the same key.
    if (s.stato != StatoSessione::daSistemare || daSistemarePrima(o, s.ramo)) continue;
    // No conflict, or one that names no branch, is worded as a failed verification.
    auto con = s.scontro ? s.scontro->con : std::string();
    auto testo = con.empty() ? nome + ": " + s.ramo + " non supera la verifica"
                             : nome + ": " + s.ramo + " non si unisce, si scontra con " + con;
    uscita.push_back({"Un ramo è da sistemare", testo, "guasto|" + percorso + "|" + s.ramo});
  }
  // Told only on the crossing: with a budget of 10, going from 10 to 12.5 gives a notice, going
  // from 12.5 to 15 does not. The day in the key keeps crossings on different days apart.
  if (oltreIlTetto(e) && !(o != nullptr && oltreIlTetto(*o))) {
    uscita.push_back(
        {"Budget superato",
         nome + ": oggi gli agenti hanno speso " + dollari(e.spesaOggi) + ", il tetto è " + dollari(e.budget),
         "budget|" + percorso + "|" + std::to_string(oggi)});
  }
  // Only the step from empty to not empty is told; a collection growing from one branch to three
  // stays silent.
  if (!e.raccolta.empty() && !(o != nullptr && !o->raccolta.empty())) {
    auto numero = std::to_string(e.raccolta.size());
    auto testo = e.raccolta.size() == 1 ? nome + ": la raccolta ha 1 ramo pronto per il tronco"
                                        : nome + ": la raccolta ha " + numero + " rami pronti per il tronco";
    uscita.push_back({"La raccolta è pronta", testo, "raccolta|" + percorso + "|" + unisci(e.raccolta, ",")});
  }
}

}  // namespace

std::int64_t giorno(double aggiornato) {
  // Truncation goes toward zero, so a day and a half before 1970 is -1, not -2.
  double giorni = std::trunc(aggiornato / 86400);
  // Outside int64's range the conversion would be undefined: such a snapshot counts as day 0.
  if (!std::isfinite(giorni) || giorni < -9223372036854775808.0 || giorni >= 9223372036854775808.0) return 0;
  return static_cast<std::int64_t>(giorni);
}

std::vector<Avviso> avvisi(const Registro& prima, const Registro& dopo) {
  std::vector<Avviso> uscita;
  // The day comes from the snapshot's own time, not from the clock, so the same two snapshots give
  // the same keys whenever they are compared.
  auto oggi = giorno(dopo.aggiornato);
  for (const auto& [percorso, entrata] : dopo.progetti) {
    avvisiDelProgetto(percorso, entrata, progettoDi(prima, percorso), oggi, uscita);
  }
  return uscita;
}

Riassunto riassunto(const Registro& registro) {
  Riassunto r;
  for (const auto& [percorso, p] : registro.progetti) {
    std::vector<std::string> daSistemare;
    for (const auto& s : p.sessioni) {
      if (s.stato == StatoSessione::lavora) ++r.alLavoro;
      // Sessions at work count one by one, but a branch to fix counts once per project however
      // many sessions it has. Queue entries are added as they are, repeats included.
      if (s.stato == StatoSessione::daSistemare && !contiene(daSistemare, s.ramo))
        daSistemare.push_back(s.ramo);
    }
    r.inAttesa += static_cast<std::int64_t>(p.coda.size() + daSistemare.size());
  }
  return r;
}

}  // namespace tesmo
