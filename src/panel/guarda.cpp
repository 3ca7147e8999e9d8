#include "panel/guarda.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/texto.hpp"
#include "panel/pannello.hpp"
#include "panel/spesa.hpp"
#include "registry/freschezza.hpp"
#include "registry/parole.hpp"
#include "registry/verifica.hpp"

namespace tesmo::Guarda {

namespace {

std::string unite(const std::vector<std::string>& voci, const std::string& tra = ", ") {
  std::string testo;
  for (const auto& v : voci) testo += (testo.empty() ? "" : tra) + v;
  return testo;
}

// Padded or cut to exactly `n` characters, for the agents' columns.
std::string colonna(const std::string& testo, std::size_t n) {
  auto t = tronca(testo, n);
  auto quanti = caratteri(t);
  return quanti < n ? t + std::string(n - quanti, ' ') : t;
}

std::string aDestra(const std::string& testo, std::size_t n) {
  auto quanti = caratteri(testo);
  return quanti < n ? std::string(n - quanti, ' ') + testo : testo;
}

std::string oraDelGiorno(double quando) {
  auto t = static_cast<std::time_t>(quando);
  std::tm locale{};
  ::localtime_r(&t, &locale);
  char testo[16];
  std::strftime(testo, sizeof testo, "%H:%M:%S", &locale);
  return testo;
}

std::vector<std::string> chiavi(const Istantanea& i) {
  if (!i.progetti.empty()) return i.progetti;
  std::vector<std::string> tutte;
  if (i.registro) {
    for (const auto& [k, p] : i.registro->progetti) tutte.push_back(k);
  }
  return tutte;
}

const ProgettoRegistro* progetto(const Istantanea& i, const std::string& chiave) {
  return i.registro ? progettoDi(*i.registro, chiave) : nullptr;
}

// A session's state in words: its place in the queue, its verification, or why it is to fix.
std::string comeSta(const ProgettoRegistro& p, const Sessione& s, double ora) {
  if (s.stato == StatoSessione::daSistemare) return "da sistemare: " + motivoDaSistemare(s);
  if (contiene(p.inVerifica, s.ramo)) {
    auto da = verificaInCorsoDa(p, ora);
    return da ? "in verifica da " + Pannello::fa(*da) : "in verifica (aspetta il semaforo)";
  }
  auto posto = std::find(p.coda.begin(), p.coda.end(), s.ramo);
  if (posto != p.coda.end() && (s.stato == StatoSessione::inCoda || s.stato == StatoSessione::pronto))
    return "in coda, " + std::to_string(posto - p.coda.begin() + 1) + "° di " + std::to_string(p.coda.size());
  return std::string(etichetta(s.stato));
}

std::size_t prenotati(const ProgettoRegistro& p, const std::string& ramo) {
  std::size_t n = 0;
  for (const auto& pr : p.prenotazioni) n += pr.ramo == ramo ? pr.file.size() : 0;
  return n;
}

std::string lanterna(const Lanterna& l, double ora) {
  return l.ramo + " per \"" + l.cosa + "\" da " + Pannello::fa(ora - l.quando);
}

// The lines under a project's agents: queue and collection, verification, semaphore.
std::vector<std::string> codaEAltro(const Istantanea& i, const std::string& chiave,
                                    const ProgettoRegistro& p) {
  std::vector<std::string> righe;
  righe.push_back("  Coda: " + (p.coda.empty() ? std::string("vuota") : unite(p.coda)) +
                  " · Raccolta: " + (p.raccolta.empty() ? std::string("vuota") : unite(p.raccolta)));
  if (!p.inVerifica.empty()) {
    auto da = verificaInCorsoDa(p, i.ora);
    righe.push_back("  In verifica: " + unite(p.inVerifica) +
                    (da ? " da " + Pannello::fa(*da) : std::string(" (aspetta il semaforo)")));
  } else if (p.verifica) {
    righe.push_back("  Ultima verifica: " + p.verifica->esito + ", " +
                    Pannello::fa(i.ora - p.verifica->quando) + " fa");
  } else {
    righe.push_back("  Verifica: nessuna in corso");
  }
  std::string semaforo =
      "  Semaforo: " + (p.semaforo ? "tenuto da " + lanterna(*p.semaforo, i.ora) : "libero");
  if (auto it = i.attese.find(chiave); it != i.attese.end() && !it->second.empty()) {
    std::vector<std::string> chi;
    for (const auto& l : it->second) chi.push_back(l.ramo);
    semaforo += " · aspettano: " + unite(chi);
  }
  righe.push_back(semaforo);
  return righe;
}

std::string intestazione(const Istantanea& i) {
  if (!i.registro) return "Tesmo · nessun registro: tesmo-osserva non gira";
  auto eta = i.ora - i.registro->aggiornato;
  std::string fresco = Freschezza::fresco(i.registro->aggiornato, i.ora, Freschezza::Futuro::entroAnticipo)
                           ? "aggiornato " + Pannello::fa(eta) + " fa"
                           : "FERMO da " + Pannello::fa(eta) + ": le protezioni sono spente";
  return "Tesmo · registro " + fresco + " · " + oraDelGiorno(i.ora);
}

// The agents' columns: branch 18, machine 10, the state what is left, files 5, reserved 5, spend 9.
constexpr std::size_t kColonneFisse = 2 + 18 + 1 + 10 + 1 + 1 + 5 + 1 + 5 + 1 + 9;

std::size_t larghezzaStato(std::size_t larghezza) {
  return larghezza > kColonneFisse + 12 ? larghezza - kColonneFisse : 12;
}

std::string rigaAgente(const Istantanea& i, const ProgettoRegistro& p, const Sessione& s, bool scelto,
                       std::size_t larghezza) {
  return std::string(scelto ? "> " : "  ") + colonna(s.ramo.empty() ? "(senza ramo)" : s.ramo, 18) + " " +
         colonna(s.remoto.empty() ? "qui" : s.remoto, 10) + " " +
         colonna(comeSta(p, s, i.ora), larghezzaStato(larghezza)) + " " +
         aDestra(std::to_string(fileToccati(s).size()), 5) + " " +
         aDestra(std::to_string(prenotati(p, s.ramo)), 5) + " " + aDestra(dollari(s.spesa), 9);
}

std::vector<std::string> panoramica(const Istantanea& i, const Vista& v) {
  std::vector<std::string> righe{intestazione(i)};
  auto larghezza = static_cast<std::size_t>(std::max(v.colonne, 1));
  std::size_t n = 0;
  for (const auto& chiave : chiavi(i)) {
    const auto* p = progetto(i, chiave);
    if (p == nullptr) {
      righe.push_back(chiave + ": non è nel registro");
      continue;
    }
    righe.push_back("── " + p->nome + " (" + chiave + ") · spesa oggi " + Pannello::spesaBreve(*p) +
                    (p->budget > 0 && p->spesaOggi > p->budget ? " · BUDGET SUPERATO" : ""));
    if (p->sessioni.empty())
      righe.push_back("  nessun agente");
    else
      righe.push_back("  " + colonna("ramo", 18) + " " + colonna("macchina", 10) + " " +
                      colonna("stato", larghezzaStato(larghezza)) + " " + aDestra("file", 5) + " " +
                      aDestra("pren.", 5) + " " + aDestra("spesa", 9));
    for (const auto& s : p->sessioni) righe.push_back(rigaAgente(i, *p, s, n++ == v.scelto, larghezza));
    for (auto& r : codaEAltro(i, chiave, *p)) righe.push_back(std::move(r));
  }
  righe.push_back("Ultimi avvisi:" + std::string(i.notizie.empty() ? " nessuno" : ""));
  for (const auto& nz : i.notizie)
    righe.push_back("  " + oraDelGiorno(nz.quando) + " " + nz.titolo + ": " + nz.testo);
  return righe;
}

std::vector<std::string> dettagli(const Istantanea& i, const Agente& a) {
  const auto* p = progetto(i, a.progetto);
  if (p == nullptr || a.indice >= p->sessioni.size()) return {"Questo agente non c'è più."};
  const auto& s = p->sessioni[a.indice];
  std::vector<std::string> righe{
      intestazione(i), "── " + s.ramo + " in " + p->nome, "  Stato: " + comeSta(*p, s, i.ora),
      "  Cartella: " + s.cartella + (s.remoto.empty() ? "" : " (sul Mac " + s.remoto + ")"),
      "  Attivo " + Pannello::fa(static_cast<double>(s.eta)) + " fa · spesa oggi " + dollari(s.spesa)};
  if (!s.nota.empty()) righe.push_back("  Nota: " + s.nota);
  if (!s.avviso.empty()) righe.push_back("  Avviso: " + s.avviso);
  std::vector<std::string> prenotate;
  for (const auto& pr : p->prenotazioni) {
    if (pr.ramo == s.ramo) prenotate.insert(prenotate.end(), pr.file.begin(), pr.file.end());
  }
  righe.push_back("  Prenotati: " + (prenotate.empty() ? std::string("nessuno") : unite(prenotate)));
  righe.push_back("  File cambiati (" + std::to_string(s.file.size()) + "):");
  for (const auto& f : s.file) righe.push_back("    " + f);
  righe.push_back("  Non salvati (" + std::to_string(s.sporchi.size()) + "):");
  for (const auto& f : s.sporchi) righe.push_back("    " + f);
  return righe;
}

}  // namespace

std::string tronca(const std::string& testo, std::size_t colonne) {
  if (caratteri(testo, colonne + 1) <= colonne) return testo;
  if (colonne == 0) return "";
  std::string uscita;
  Grafemi g(testo);
  for (std::size_t n = 0; n + 1 < colonne; ++n) {
    auto c = g.prossimo();
    if (!c) break;
    uscita += *c;
  }
  return uscita + "…";
}

std::vector<Agente> agenti(const Istantanea& i) {
  std::vector<Agente> tutti;
  for (const auto& chiave : chiavi(i)) {
    if (const auto* p = progetto(i, chiave)) {
      for (std::size_t k = 0; k < p->sessioni.size(); ++k) tutti.push_back({chiave, k});
    }
  }
  return tutti;
}

std::vector<std::string> elenco(const Istantanea& i) {
  std::vector<std::string> righe{intestazione(i)};
  for (const auto& chiave : chiavi(i)) {
    const auto* p = progetto(i, chiave);
    if (p == nullptr) {
      righe.push_back(chiave + ": non è nel registro");
      continue;
    }
    righe.push_back(p->nome + " (" + chiave + "): spesa oggi " + Pannello::spesaBreve(*p));
    for (const auto& s : p->sessioni) {
      righe.push_back("  " + s.ramo + " · " + (s.remoto.empty() ? "qui" : s.remoto) + " · " +
                      comeSta(*p, s, i.ora) + " · " + std::to_string(fileToccati(s).size()) + " file · " +
                      std::to_string(prenotati(*p, s.ramo)) + " prenotati · " + dollari(s.spesa));
    }
    for (auto& r : codaEAltro(i, chiave, *p)) righe.push_back(std::move(r));
  }
  return righe;
}

std::vector<std::string> schermo(const Istantanea& i, const Vista& v) {
  auto righe = static_cast<std::size_t>(std::max(v.righe, 1));
  auto colonne = static_cast<std::size_t>(std::max(v.colonne, 1));
  std::vector<std::string> corpo;
  std::string piede = "q esci · ↑↓ scegli · invio dettagli · p porta la raccolta nel tronco";
  bool piccolo = v.righe < kRigheMinime || v.colonne < kColonneMinime;
  auto tutti = agenti(i);
  if (piccolo) {
    corpo = elenco(i);
    piede = "terminale piccolo: solo l'elenco · q esci";
  } else if (v.dettaglio && v.scelto < tutti.size()) {
    corpo = dettagli(i, tutti[v.scelto]);
    piede = "esc torna · q esci";
  } else {
    corpo = panoramica(i, v);
  }
  if (!v.domanda.empty()) piede = v.domanda;
  // What does not fit is cut below, the last line kept for the keys or the question.
  if (corpo.size() > righe - 1) {
    corpo.resize(righe - 1);
    if (righe > 1) corpo.back() = "…";
  }
  while (corpo.size() < righe - 1) corpo.emplace_back();
  corpo.push_back(piede);
  if (corpo.size() > righe)
    corpo.erase(corpo.begin(), corpo.begin() + static_cast<std::ptrdiff_t>(corpo.size() - righe));
  for (auto& r : corpo) r = tronca(r, colonne);
  return corpo;
}

std::vector<AvvisoDetto> ultimeNotizie(const std::vector<AvvisoDetto>& detti,
                                       const std::vector<std::string>& progetti, std::size_t quante) {
  std::vector<AvvisoDetto> scelti;
  for (const auto& a : detti) {
    if (progetti.empty() || contiene(progetti, a.progetto)) scelti.push_back(a);
  }
  if (scelti.size() > quante)
    scelti.erase(scelti.begin(), scelti.begin() + static_cast<std::ptrdiff_t>(scelti.size() - quante));
  return scelti;
}

}  // namespace tesmo::Guarda
