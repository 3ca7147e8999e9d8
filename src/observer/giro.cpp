#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "guard/guardia.hpp"
#include "observer/osservatore.hpp"
#include "registry/avvisi.hpp"
#include "settings/impostazioni.hpp"

namespace tesmo::Osservatore {

namespace {

struct Stato {
  std::vector<std::string> percorsi;  // given on the command line; empty means the guarded projects
  std::string agente;
  Registro prima;
  std::optional<Riassunto> riassunto;
  std::set<std::string> erroriDetti;
  std::optional<Coda::Opzioni> coda = Coda::Opzioni{};
};

// A positive whole number of seconds.
std::optional<double> secondi(const std::string& testo) {
  if (testo.empty() || testo.size() > 9 || testo.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  auto n = std::stod(testo);
  return n > 0 ? std::optional<double>(n) : std::nullopt;
}

void errore(Stato& stato, const std::string& testo) {
  if (!stato.erroriDetti.insert(testo).second) return;  // each problem once, not every two seconds
  std::fprintf(stderr, "tesmo-osserva: %s\n", testo.c_str());
}

std::vector<std::string> progetti(Stato& stato) {
  if (stato.percorsi.empty()) {
    auto testo = leggiFile(Dove::config());
    auto valore = testo ? analizza(*testo) : std::nullopt;
    if (testo && (!valore || !valore->is_object()))
      errore(stato, Dove::config() + " non si legge: non è un oggetto JSON.");
    return Impostazioni::conGuardia();
  }
  std::vector<std::string> chiavi;
  for (const auto& percorso : stato.percorsi) {
    if (auto chiave = chiaveDi(percorso)) {
      chiavi.push_back(*chiave);
    } else {
      errore(stato, percorso + " non è un progetto Git.");
    }
  }
  return chiavi;
}

void guardia(Stato& stato, const std::string& progetto) {
  bool accesa = Impostazioni::leggi(progetto).guardiaGit;
  if (accesa && !GuardiaGit::installata(progetto)) {
    auto esito = GuardiaGit::installa(progetto, stato.agente);
    if (esito.ok) {
      std::printf("%s: %s\n", progetto.c_str(), esito.msg.c_str());
    } else {
      errore(stato, esito.msg);
    }
  } else if (!accesa && GuardiaGit::installata(progetto)) {
    GuardiaGit::togli(progetto);
    std::printf("%s: guardia via git spenta.\n", progetto.c_str());
  }
}

void giro(Stato& stato) {
  Registro registro;
  registro.aggiornato = adesso();
  for (const auto& progetto : progetti(stato)) {
    auto osservato = osserva(progetto, registro.aggiornato, stato.coda);
    if (!osservato.entrata) {
      errore(stato, osservato.errore);
      continue;
    }
    for (const auto& riga : osservato.righe) std::printf("%s\n", riga.c_str());
    registro.progetti[progetto] = std::move(*osservato.entrata);
    guardia(stato, progetto);
  }
  if (auto problema = Raccoglitore::scrivi(registro, Dove::registro())) {
    errore(stato, "non riesco a scrivere " + Dove::registro() + ": " + *problema);
  }
  for (const auto& avviso : avvisi(stato.prima, registro)) {
    std::printf("%s: %s\n", avviso.titolo.c_str(), avviso.testo.c_str());
  }
  auto conti = riassunto(registro);
  if (conti != stato.riassunto) {
    std::printf("Al lavoro: %lld. In attesa: %lld.\n", static_cast<long long>(conti.alLavoro),
                static_cast<long long>(conti.inAttesa));
    stato.riassunto = conti;
  }
  std::fflush(stdout);
  stato.prima = std::move(registro);
}

}  // namespace

int osservatore(const std::vector<std::string>& argomenti, const std::string& agente) {
  Stato stato;
  stato.agente = agente;
  bool unaVolta = false;
  for (std::size_t i = 1; i < argomenti.size(); ++i) {
    if (argomenti[i] == "--una-volta") {
      unaVolta = true;
    } else if (argomenti[i] == "--senza-coda") {
      stato.coda.reset();
    } else if (argomenti[i] == "--tempo-verifica" && i + 1 < argomenti.size() && secondi(argomenti[i + 1])) {
      if (stato.coda) stato.coda->limiteVerifica = *secondi(argomenti[++i]);
    } else if (!argomenti[i].empty() && argomenti[i][0] == '-') {
      std::fprintf(
          stderr,
          "Uso: tesmo-osserva [--una-volta] [--senza-coda] [--tempo-verifica SECONDI] [progetto...]\n");
      return 2;
    } else {
      stato.percorsi.push_back(argomenti[i]);
    }
  }
  // Notices start from what the registry already said, so a restart does not repeat them.
  if (auto esistente = Registro::leggi()) stato.prima = std::move(*esistente);
  for (;;) {
    giro(stato);
    if (unaVolta) return 0;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
}

}  // namespace tesmo::Osservatore
