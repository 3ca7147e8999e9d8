// What a person reads and pastes: the state of the projects, the host's configuration.
#include <algorithm>
#include <cmath>
#include <functional>

#include "base/json.hpp"
#include "base/sistema.hpp"
#include "base/texto.hpp"
#include "panel/pannello.hpp"
#include "panel/spesa.hpp"
#include "registry/freschezza.hpp"
#include "registry/luogo.hpp"
#include "registry/parole.hpp"
#include "registry/verifica.hpp"

namespace tesmo::Pannello {

namespace {

std::string unite(const std::vector<std::string>& voci, const std::string& tra = ", ") {
  std::string testo;
  for (const auto& voce : voci) testo += (testo.empty() ? "" : tra) + voce;
  return testo;
}

std::string oVuota(const std::vector<std::string>& voci, const char* vuota) {
  return voci.empty() ? vuota : unite(voci);
}

std::string freschezza(const std::optional<double>& aggiornato, double ora) {
  const auto kAvvia =
      " Le protezioni sono spente finché tesmo-osserva non lo aggiorna (" + Sistema::servizio().avvia + ").";
  if (!aggiornato) return std::string("Registro: assente.") + kAvvia;
  // The warden's rule, the strictest: what it refuses to act on is off.
  if (!Freschezza::fresco(*aggiornato, ora, Freschezza::Futuro::entroAnticipo)) {
    if (ora < *aggiornato) return "Registro: datato nel futuro (" + fa(*aggiornato - ora) + "): l'orologio?";
    return "Registro: fermo da " + fa(ora - *aggiornato) + "." + kAvvia;
  }
  return "Registro: aggiornato " + fa(ora - *aggiornato) + " fa.";
}

std::string impostazioni(const Quadro& q) {
  const auto& i = q.impostazioni;
  std::string testo = "  Guardia: " + std::string(i.guardia ? "accesa" : "spenta");
  testo += " · guardia via git: " + std::string(i.guardiaGit ? "accesa" : "spenta");
  if (i.guardiaGit != q.guardiaInstallata)
    testo += q.guardiaInstallata ? " (script presenti)" : " (script assenti)";
  if (!i.guardia) testo += "\n  Si accende con: tesmo-pannello accendi " + perShell(q.progetto);
  if (i.squadra) testo += "\n  Squadra: accesa, " + q.squadra;
  testo += "\n  Verifica: " + (i.verifica.empty() ? std::string("nessuna") : i.verifica);
  if (!i.riservati.empty()) testo += "\n  Comandi riservati: " + unite(i.riservati);
  if (!q.regoleDiverse.empty()) {
    testo += "\n  tesmo.toml nella cartella principale non è quello del tronco " + q.regoleDiverse +
             ": la coda segue quello del tronco.";
  }
  if (!q.ostacolo.empty()) {
    testo += "\n  Coda ferma: il ramo " + q.ostacolo +
             " occupa il nome di tesmo/raccolta. Rinominalo (git branch -m) e la coda riparte.";
  }
  return testo + "\n";
}

// A session's state as a person says it: its place in the queue, its verification, or why it is to fix.
std::string comeSta(const ProgettoRegistro& p, const Sessione& s, double ora) {
  if (s.stato == StatoSessione::daSistemare) return "da sistemare: " + motivoDaSistemare(s);
  if (s.stato != StatoSessione::inCoda && s.stato != StatoSessione::pronto)
    return std::string(etichetta(s.stato));
  if (contiene(p.inVerifica, s.ramo)) {
    auto da = verificaInCorsoDa(p, ora);
    return da ? "in verifica da " + fa(*da) : "in verifica (aspetta il semaforo)";
  }
  auto posto = std::find(p.coda.begin(), p.coda.end(), s.ramo);
  if (posto == p.coda.end()) return std::string(etichetta(s.stato));
  return "in coda, " + std::to_string(posto - p.coda.begin() + 1) + "° di " + std::to_string(p.coda.size());
}

// A session's branch as a person names it: "ramo su macchina" when it works on another machine.
std::string ramoDi(const Sessione& s) {
  auto ramo = s.ramo.empty() ? std::string("(senza ramo)") : s.ramo;
  return s.remoto.empty() ? ramo : ramo + " su " + s.remoto;
}

// The folder on its own machine: another machine's carry "remoto:<id>:" in front.
std::string cartellaDi(const Sessione& s) {
  if (!iniziaCon(s.cartella, "remoto:")) return s.cartella;
  auto fine = s.cartella.find(':', 7);
  return fine == std::string::npos ? s.cartella : s.cartella.substr(fine + 1);
}

bool verificaFallita(const ProgettoRegistro& p) {
  return p.verifica && esitoDi(p.verifica->esito) != EsitoVerifica::riuscita;
}

std::string agente(const ProgettoRegistro& p, const Sessione& s, double ora) {
  std::string testo = "    " + ramoDi(s) + " · " + comeSta(p, s, ora) + " · " + cartellaDi(s);
  auto toccati = fileToccati(s).size();
  testo += " · " + std::to_string(toccati) + " file";
  testo += " · attivo " + fa(static_cast<double>(s.eta)) + " fa";
  if (!s.avviso.empty()) {
    // A failed verification's last lines are shown once, under it, not again in each agent's notice.
    auto avviso = s.avviso;
    auto righe = avviso.find(" Ultime righe:\n");
    if (verificaFallita(p) && righe != std::string::npos) avviso = avviso.substr(0, righe);
    std::string rientrato;
    for (char c : avviso) rientrato += c == '\n' ? std::string("\n      ") : std::string(1, c);
    testo += "\n      " + rientrato;
  }
  return testo + "\n";
}

std::string ultimiAvvisi(const Quadro& q, double ora) {
  if (q.avvisi.empty()) return "";
  std::string testo = "  Ultimi avvisi:\n";
  auto inizio = q.avvisi.size() > kAvvisiMostrati ? q.avvisi.size() - kAvvisiMostrati : 0;
  for (auto i = inizio; i < q.avvisi.size(); ++i) {
    const auto& a = q.avvisi[i];
    testo += "    " + fa(ora - a.quando) + " fa · " + a.titolo + ": " + a.testo + "\n";
  }
  return testo;
}

std::string daSistemare(const ProgettoRegistro& p) {
  std::vector<std::string> voci;
  for (const auto& s : p.sessioni) {
    if (s.stato != StatoSessione::daSistemare) continue;
    std::string voce = s.ramo;
    if (s.scontro && !s.scontro->con.empty()) {
      voce += " (scontro con " + s.scontro->con + " su " + unite(s.scontro->file) + ")";
    } else if (s.scontro) {
      voce += " (la verifica non è passata)";
    }
    voci.push_back(voce);
  }
  return voci.empty() ? "" : "  Da sistemare: " + unite(voci, "; ") + "\n";
}

// The last lines of a failed verification's output, indented under it: what a person looks at first.
std::string ultimeRighe(const std::string& uscita) {
  constexpr std::size_t kRighe = 10;
  auto righe = dividi(uscita, '\n');
  while (!righe.empty() && rifila(righe.back()).empty()) righe.pop_back();
  auto inizio = righe.size() > kRighe ? righe.size() - kRighe : 0;
  std::string testo;
  for (auto i = inizio; i < righe.size(); ++i) testo += "    | " + righe[i] + "\n";
  return testo;
}

std::string lanterna(const Lanterna& l, double ora) {
  return l.ramo + " per \"" + l.cosa + "\" da " + fa(ora - l.quando) + " (processo " + std::to_string(l.pid) +
         ")";
}

std::string semaforo(const Quadro& q, const ProgettoRegistro& p, double ora) {
  std::string testo =
      "  Semaforo: " + (p.semaforo ? "tenuto da " + lanterna(*p.semaforo, ora) : "libero") + "\n";
  std::vector<std::string> attese;
  for (const auto& l : q.attese) attese.push_back(lanterna(l, ora));
  if (!attese.empty()) testo += "  Aspettano il semaforo, in ordine: " + unite(attese, "; ") + "\n";
  return testo;
}

std::string registro(const Quadro& q, const ProgettoRegistro& p, double ora) {
  std::string testo = "  Tronco: " + p.tronco + "\n";
  testo +=
      "  Agenti (" + std::to_string(p.sessioni.size()) + ")" + (p.sessioni.empty() ? ": nessuno\n" : ":\n");
  for (const auto& s : p.sessioni) testo += agente(p, s, ora);
  testo += "  Coda: " + oVuota(p.coda, "vuota") + "\n";
  testo += "  Raccolta (tesmo/raccolta): " + oVuota(p.raccolta, "vuota") + "\n";
  if (!p.inVerifica.empty()) {
    auto da = verificaInCorsoDa(p, ora);
    testo += "  In verifica: " + unite(p.inVerifica) +
             (da ? " (da " + fa(*da) + ")" : " (aspetta il semaforo)") + "\n";
  }
  testo += daSistemare(p);
  if (p.verifica) {
    testo += "  Ultima verifica: " + p.verifica->comando + ": " + p.verifica->esito + ", " +
             fa(ora - p.verifica->quando) + " fa\n";
    if (verificaFallita(p)) testo += ultimeRighe(p.verifica->uscita);
  }
  std::vector<std::string> prenotate;
  for (const auto& pr : p.prenotazioni) prenotate.push_back(pr.ramo + ": " + unite(pr.file));
  testo += "  Prenotazioni: " + (prenotate.empty() ? std::string("nessuna") : unite(prenotate, "; ")) + "\n";
  testo += semaforo(q, p, ora);
  for (const auto& riga : righeSpesa(p, q.spesa ? &*q.spesa : nullptr)) testo += "  " + riga + "\n";
  return testo;
}

}  // namespace

std::string fa(double secondi) {
  if (!std::isfinite(secondi) || secondi < 0) secondi = 0;
  auto s = static_cast<long long>(std::min(secondi, 1e15));
  if (s < 120) return std::to_string(s) + " s";
  if (s < 7200) return std::to_string(s / 60) + " min";
  if (s < 172800) return std::to_string(s / 3600) + " h";
  return std::to_string(s / 86400) + " g";
}

std::string stato(const std::optional<double>& aggiornato, const std::vector<Quadro>& quadri, double ora,
                  const std::string& configRotto) {
  std::string testo = freschezza(aggiornato, ora) + "\n";
  if (!configRotto.empty()) {
    testo +=
        "Impostazioni: " + configRotto + " Finché non si leggono, la guardia è spenta su ogni progetto.\n";
  }
  if (quadri.empty()) testo += "\nNessun progetto: si accende con tesmo-pannello accendi [progetto].\n";
  // Each project is a row of sections; a new one goes in this list.
  const std::vector<std::function<std::string(const Quadro&)>> sezioni = {
      [](const Quadro& q) { return impostazioni(q); },
      [&](const Quadro& q) {
        return q.voce ? registro(q, *q.voce, ora)
                      : "  Non è nel registro: tesmo-osserva non lo osserva ancora.\n";
      },
      [&](const Quadro& q) { return ultimiAvvisi(q, ora); },
  };
  for (const auto& q : quadri) {
    testo += "\n" + q.progetto + "\n";
    for (const auto& sezione : sezioni) testo += sezione(q);
  }
  auto passi = prossimiPassi(aggiornato, quadri, ora);
  if (!passi.empty()) testo += "\n";
  for (const auto& passo : passi) testo += "Da fare: " + passo + "\n";
  return testo;
}

std::vector<std::string> prossimiPassi(const std::optional<double>& aggiornato,
                                       const std::vector<Quadro>& quadri, double ora) {
  std::vector<std::string> passi;
  if (!aggiornato) {
    passi.push_back("l'osservatore non ha ancora scritto il registro: " + Sistema::servizio().avvia);
  } else if (!Freschezza::fresco(*aggiornato, ora, Freschezza::Futuro::entroAnticipo) && ora >= *aggiornato) {
    passi.push_back("l'osservatore è fermo da " + fa(ora - *aggiornato) + ": " + Sistema::servizio().avvia);
  }
  bool tanti = quadri.size() > 1;
  for (const auto& q : quadri) {
    if (!q.voce) continue;
    std::vector<std::string> guasti;
    for (const auto& s : q.voce->sessioni) {
      if (s.stato == StatoSessione::daSistemare)
        guasti.push_back(ramoDi(s) + " (" + motivoDaSistemare(s) + ")");
    }
    ordina(guasti);
    guasti.erase(std::unique(guasti.begin(), guasti.end()), guasti.end());
    auto dove = tanti ? " in " + q.voce->nome : std::string();
    if (guasti.size() == 1) passi.push_back("uno è da sistemare" + dove + ": " + guasti.front());
    if (guasti.size() > 1)
      passi.push_back(std::to_string(guasti.size()) + " sono da sistemare" + dove + ": " +
                      unite(guasti, "; "));
    if (!q.voce->raccolta.empty() && q.voce->inVerifica.empty())
      passi.push_back("La raccolta è pronta: tesmo-pannello porta" +
                      (tanti ? " " + perShell(q.progetto) : ""));
  }
  return passi;
}

namespace {

Json lanternaJson(const Lanterna& l) {
  return {{"ramo", l.ramo}, {"cosa", l.cosa}, {"quando", l.quando}, {"pid", l.pid}};
}

Json progettoJson(const Quadro& q, double ora) {
  const auto& i = q.impostazioni;
  Json p = {{"progetto", q.progetto},     {"guardia", i.guardia},
            {"guardiaGit", i.guardiaGit}, {"scriptGuardia", q.guardiaInstallata},
            {"squadra", i.squadra},       {"verifica", i.verifica},
            {"riservati", i.riservati},   {"osservato", q.voce != nullptr},
            {"avvisi", Json::array()}};
  for (const auto& a : q.avvisi)
    p["avvisi"].push_back({{"quando", a.quando}, {"titolo", a.titolo}, {"testo", a.testo}});
  if (q.voce == nullptr) return p;
  const auto& v = *q.voce;
  p["nome"] = v.nome;
  p["tronco"] = v.tronco;
  p["agenti"] = Json::array();
  for (const auto& s : v.sessioni) {
    Json a = {{"ramo", s.ramo},
              {"macchina", s.remoto},
              {"cartella", cartellaDi(s)},
              {"stato", std::string(nomeStato(s.stato))},
              {"come", comeSta(v, s, ora)},
              {"file", fileToccati(s).size()},
              {"attivo", s.eta},
              {"avviso", s.avviso},
              {"spesa", s.spesa}};
    if (s.scontro) a["scontro"] = {{"con", s.scontro->con}, {"file", s.scontro->file}};
    p["agenti"].push_back(a);
  }
  p["coda"] = v.coda;
  p["raccolta"] = v.raccolta;
  p["inVerifica"] = v.inVerifica;
  p["ultimaVerifica"] = nullptr;
  if (v.verifica) {
    p["ultimaVerifica"] = {{"comando", v.verifica->comando},
                           {"esito", v.verifica->esito},
                           {"quando", v.verifica->quando},
                           {"riuscita", !verificaFallita(v)}};
  }
  p["prenotazioni"] = Json::array();
  for (const auto& pr : v.prenotazioni) p["prenotazioni"].push_back({{"ramo", pr.ramo}, {"file", pr.file}});
  p["semaforo"] = v.semaforo ? lanternaJson(*v.semaforo) : Json(nullptr);
  p["attese"] = Json::array();
  for (const auto& l : q.attese) p["attese"].push_back(lanternaJson(l));
  p["spesaOggi"] = v.spesaOggi;
  p["budget"] = v.budget;
  p["budgetDuro"] = v.budgetDuro;
  p["senzaPrezzo"] = q.spesa ? Json(q.spesa->senzaPrezzo) : Json::object();
  return p;
}

}  // namespace

std::string statoJson(const std::optional<double>& aggiornato, const std::vector<Quadro>& quadri, double ora,
                      const std::string& configRotto) {
  Json registro = {
      {"aggiornato", aggiornato ? Json(*aggiornato) : Json(nullptr)},
      {"fresco", aggiornato && Freschezza::fresco(*aggiornato, ora, Freschezza::Futuro::entroAnticipo)}};
  Json tutto = {{"ora", ora},
                {"registro", registro},
                {"impostazioni", configRotto.empty() ? Json(nullptr) : Json(configRotto)},
                {"progetti", Json::array()},
                {"daFare", prossimiPassi(aggiornato, quadri, ora)}};
  for (const auto& q : quadri) tutto["progetti"].push_back(progettoJson(q, ora));
  return compatto(tutto) + "\n";
}

std::string perShell(const std::string& parola) {
  constexpr std::string_view kSemplici =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./+,:@%=";
  if (!parola.empty() && parola.find_first_not_of(kSemplici) == std::string::npos) return parola;
  std::string citata = "'";
  for (char c : parola) citata += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return citata + "'";
}

}  // namespace tesmo::Pannello
