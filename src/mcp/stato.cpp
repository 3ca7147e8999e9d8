#include <algorithm>

#include "base/maiuscole.hpp"
#include "base/texto.hpp"
#include "mcp/mcp.hpp"
#include "registry/freschezza.hpp"
#include "registry/luogo.hpp"
#include "registry/parole.hpp"
#include "registry/verifica.hpp"

namespace tesmo::MCP {

namespace {

struct Vista {
  const ProgettoRegistro* progetto = nullptr;
  std::optional<Sessione> mia;
};

// The watched project of `cwd`, or nothing when the answer is `assente`.
std::optional<Vista> osservato(const std::string& cwd, const std::optional<Registro>& registro, double ora) {
  if (!registro || !Freschezza::fresco(registro->aggiornato, ora, Freschezza::Futuro::qualsiasi))
    return std::nullopt;
  auto luogo = luogoDi(cwd, *registro);
  if (!luogo) return std::nullopt;
  const auto* entrata = progettoDi(*registro, luogo->percorso);
  if (entrata == nullptr || !entrata->guardia) return std::nullopt;
  return Vista{entrata, std::move(luogo->sessione)};
}

bool altroRamo(const Vista& vista, const Sessione& s) {
  return !vista.mia || !uguali(s.ramo, vista.mia->ramo);
}

std::vector<std::string> righeAltri(const Vista& vista) {
  std::vector<std::string> righe;
  std::vector<std::string> mostrati;
  for (const auto& s : vista.progetto->sessioni) {
    if (!altroRamo(vista, s) || contiene(mostrati, s.ramo)) continue;
    mostrati.push_back(s.ramo);
    auto file = fileToccati(s);
    righe.push_back(s.ramo + " (" + std::string(etichetta(s.stato)) +
                    "): " + (file.empty() ? std::string("nessun file ancora") : primiNomi(file, 12)));
  }
  if (righe.empty()) righe.emplace_back("Nessun altro agente al lavoro.");
  return righe;
}

// The path relative to the own session's root or cwd, whichever comes first with a "/" after it.
std::string relativo(const std::string& chiesto, const Vista& vista, const std::string& cwd) {
  // "a/./b", "a//b" and "a/x/../b" name a/b.
  auto percorso = chiesto.empty() ? chiesto : pulisciPercorso(chiesto);
  std::vector<std::string> radici;
  if (vista.mia) radici.push_back(vista.mia->radice);
  radici.push_back(cwd);
  auto m = maiuscole(vista.progetto->ignoraMaiuscole);
  for (const auto& radice : radici) {
    if (iniziaCon(percorso, radice + "/", m)) return restoDopo(percorso, radice + "/", m);
  }
  return percorso;
}

// Where the caller's own branch stands in the queue, when it stands anywhere.
std::optional<std::string> rigaMia(const ProgettoRegistro& p, const Sessione& mia, double ora) {
  const auto inizio = "Il tuo ramo " + mia.ramo;
  if (mia.stato == StatoSessione::daSistemare) {
    // A failed verification's notice ends with its outcome and last lines: the why is repeated here.
    return inizio + " è da sistemare: " + motivoDaSistemare(mia) + motivoVerifica(mia.avviso).value_or(".");
  }
  if (contiene(p.raccolta, mia.ramo)) return inizio + " è nella raccolta: aspetta che il tronco la prenda.";
  auto posto = std::find(p.coda.begin(), p.coda.end(), mia.ramo);
  if (posto == p.coda.end()) return std::nullopt;
  // The queue's run holds the semaphore as tesmo/raccolta; the branches it verifies are listed, or, where
  // the registry does not say, it is the first of the line.
  bool verificato = p.inVerifica.empty() ? posto == p.coda.begin() : contiene(p.inVerifica, mia.ramo);
  if (auto da = verificaInCorsoDa(p, ora); verificato && da) {
    auto secondi = static_cast<long long>(std::max(0.0, *da));
    return inizio + " è in verifica da " + std::to_string(secondi) + " s.";
  }
  return inizio + " è in coda: " + std::to_string(posto - p.coda.begin() + 1) + "° di " +
         std::to_string(p.coda.size()) + ".";
}

}  // namespace

std::string stato(const std::string& cwd, const std::optional<Registro>& registro, double ora) {
  auto vista = osservato(cwd, registro, ora);
  if (!vista) return std::string(assente);
  const auto& p = *vista->progetto;
  auto prima = "Progetto " + p.nome + ", tronco " + p.tronco + ".";
  if (vista->mia) prima += " Tu sei sul ramo " + vista->mia->ramo + ".";
  std::vector<std::string> righe{prima};
  for (auto& riga : righeAltri(*vista)) righe.push_back(std::move(riga));
  for (const auto& previsto : p.previsti) {
    righe.push_back("Oggi non si unirebbero: " + unisci(previsto.rami, " e ") + " su " +
                    unisci(previsto.file, ", "));
  }
  if (!p.coda.empty()) righe.push_back("In coda: " + unisci(p.coda, ", "));
  if (!p.raccolta.empty()) righe.push_back("Già nella raccolta: " + unisci(p.raccolta, ", "));
  if (p.semaforo) {
    righe.push_back(p.semaforo->ramo + " sta eseguendo " + p.semaforo->cosa +
                    ": gli altri comandi riservati aspettano.");
  }
  if (vista->mia) {
    if (auto mia = rigaMia(p, *vista->mia, ora)) righe.push_back(std::move(*mia));
  }
  return unisci(righe, "\n");
}

std::string file(const std::string& percorso, const std::string& cwd, const std::optional<Registro>& registro,
                 double ora) {
  auto vista = osservato(cwd, registro, ora);
  if (!vista) return std::string(assente);
  auto relativa = relativo(percorso, *vista, cwd);
  std::vector<const Sessione*> tocca;
  std::vector<std::string> rami;
  for (const auto& s : vista->progetto->sessioni) {
    if (!altroRamo(*vista, s) || s.stato == StatoSessione::unito || contiene(rami, s.ramo)) continue;
    auto m = maiuscole(vista->progetto->ignoraMaiuscole);
    if (!contiene(s.file, relativa, m) && !contiene(s.sporchi, relativa, m)) continue;
    tocca.push_back(&s);
    rami.push_back(s.ramo);
  }
  if (tocca.empty()) return "Nessun altro ramo tocca " + relativa + ".";
  std::vector<std::string> voci;
  for (const auto* s : tocca) {
    voci.push_back(s->ramo + " (" + std::string(etichetta(s->stato)) + ", " + std::to_string(s->eta / 60) +
                   " minuti fa)");
  }
  auto testo = relativa + " è toccato anche da: " + unisci(voci, ", ") + ". Guarda cosa hanno fatto: " +
               comandoDiff(vista->progetto->tronco, tocca.front()->ramo, relativa);
  if (vista->mia) {
    if (auto altro = scontroPrevisto(*vista->progetto, vista->mia->ramo, relativa)) {
      testo += "\nAttenzione: oggi il tuo ramo e " + *altro + " su questo file non si unirebbero.";
    }
  }
  return testo;
}

}  // namespace tesmo::MCP
