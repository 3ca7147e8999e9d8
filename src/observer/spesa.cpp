#include "observer/spesa.hpp"

#include <cmath>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/json.hpp"
#include "base/processo.hpp"
#include "base/texto.hpp"
#include "registry/luogo.hpp"

namespace tesmo {

Spesa::Riepilogo attribuisci(Registro& registro, const std::map<std::string, Spesa::Voce>& perCartella,
                             std::int64_t giorno) {
  Spesa::Riepilogo riepilogo{giorno, {}};
  for (auto& [chiave, p] : registro.progetti) {
    p.spesaOggi = 0;
    for (auto& s : p.sessioni) s.spesa = 0;
  }
  for (const auto& [cwd, voce] : perCartella) {
    if (cwd.empty()) continue;
    auto trovato = posto(cwd, registro);
    if (trovato.chiave == nullptr) continue;
    auto& p = registro.progetti.at(*trovato.chiave);
    p.spesaOggi += voce.costo;
    if (trovato.sessione != nullptr)
      p.sessioni[static_cast<std::size_t>(trovato.sessione - p.sessioni.data())].spesa += voce.costo;
    riepilogo.progetti[*trovato.chiave] += voce;
  }
  return riepilogo;
}

std::vector<std::string> cartelleDi(const Registro& registro) {
  std::vector<std::string> cartelle;
  for (const auto& [chiave, p] : registro.progetti) {
    cartelle.push_back(chiave);
    for (const auto& s : p.sessioni) {
      if (!s.remoto.empty()) continue;  // another machine's transcripts are not here
      cartelle.push_back(s.radice);
      if (s.cartella != s.radice) cartelle.push_back(s.cartella);
    }
    cartelle.insert(cartelle.end(), p.cartelle.begin(), p.cartelle.end());
  }
  return cartelle;
}

Conti::Conti(std::shared_ptr<Sentinella::Budget> budget, Spesa::Listino spedito)
    : trascrizioni_(std::move(budget)), spedito_(std::move(spedito)) {}

Spesa::Listino Conti::listinoSpedito(const std::string& argomento0) {
  for (const auto* dove : {"../share/tesmo/prezzi.json", "share/tesmo/prezzi.json"}) {
    if (auto testo = leggiFile(Processo::accanto(argomento0, dove))) {
      if (auto tabella = analizza(*testo)) return Spesa::listino(*tabella);
    }
  }
  return {};
}

std::vector<std::string> Conti::giro(Registro& registro) {
  auto giorno = static_cast<std::int64_t>(std::floor(registro.aggiornato / 86400));
  trascrizioni_.leggi(cartelleDi(registro), Trascrizioni::radiciOspite(), giorno);
  // config.json's prices over the shipped ones, read each pass like every other setting.
  auto listino = spedito_;
  auto config = Dove::leggiJSON(Dove::config());
  if (const auto* prezzi = membro(config, "prezzi"))
    listino = Spesa::unisci(std::move(listino), Spesa::listino(*prezzi));
  auto riepilogo = attribuisci(registro, Spesa::perCartella(trascrizioni_.conto(), listino), giorno);
  std::vector<std::string> righe;
  for (const auto& [chiave, voce] : riepilogo.progetti) {
    for (const auto& [modello, token] : voce.senzaPrezzo) {
      if (senzaPrezzoDetti_.insert(modello).second)
        righe.push_back(chiave + ": modello senza prezzo: " + modello +
                        " (contato in token; il prezzo si aggiunge in config.json, \"prezzi\")");
    }
  }
  if (riepilogo != scritto_) {
    // Rebuilt every pass: a lost write costs nothing, so it is not flushed to disk.
    if (scriviAtomico(Spesa::fileRiepilogo(), Spesa::inTesto(riepilogo), 0600, false) == 0)
      scritto_ = riepilogo;
  }
  return righe;
}

}  // namespace tesmo
