#include "ready/pronti.hpp"

#include <algorithm>
#include <cstdio>

#include "base/dove.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"
#include "registry/raccoglitore.hpp"
#include "settings/impostazioni.hpp"

namespace tesmo {

namespace Pronti {

Fatto dichiara(const std::string& progetto, const std::string& ramo, const std::string& nota, double quando,
               const std::string& commit) {
  return Dove::modificaJSON(Dove::pronti(), [&](Json& tutto) {
    auto it = tutto.find(progetto);
    if (it == tutto.end() || !it->is_object()) tutto[progetto] = Json::object();
    // "commit" is a key readers that know only the note and the time pass over.
    Json voce{{"nota", nota}, {"quando", quando}};
    if (!commit.empty()) voce["commit"] = commit;
    tutto[progetto][ramo] = std::move(voce);
    return true;
  });
}

Fatto annulla(const std::string& progetto, const std::string& ramo) {
  return Dove::modificaJSON(Dove::pronti(), [&](Json& tutto) {
    auto it = tutto.find(progetto);
    if (it == tutto.end() || !it->is_object()) return false;
    it->erase(ramo);
    return true;
  });
}

namespace {

// The declaration of `ramo` made at `quando`, when it is still the one in the file.
Json* stessa(Json& tutto, const std::string& progetto, const std::string& ramo, double quando) {
  auto p = tutto.find(progetto);
  if (p == tutto.end() || !p->is_object()) return nullptr;
  auto d = p->find(ramo);
  if (d == p->end() || !d->is_object()) return nullptr;
  const auto* q = membro(*d, "quando");
  return q != nullptr && q->is_number() && q->get<double>() == quando ? &*d : nullptr;
}

}  // namespace

Fatto ritira(const std::string& progetto, const std::string& ramo, double quando) {
  return Dove::modificaJSON(Dove::pronti(), [&](Json& tutto) {
    if (stessa(tutto, progetto, ramo, quando) == nullptr) return false;
    tutto[progetto].erase(ramo);
    return true;
  });
}

Fatto fissa(const std::string& progetto, const std::string& ramo, double quando, const std::string& commit) {
  return Dove::modificaJSON(Dove::pronti(), [&](Json& tutto) {
    auto* d = stessa(tutto, progetto, ramo, quando);
    if (d == nullptr || d->contains("commit")) return false;
    (*d)["commit"] = commit;
    return true;
  });
}

std::vector<Dichiarazione> dichiarazioni(const std::string& progetto) {
  return dichiarazioni(Dove::leggiJSON(Dove::pronti()), progetto);
}

std::vector<Dichiarazione> dichiarazioni(const Json& tutto, const std::string& progetto) {
  std::vector<Dichiarazione> rami;
  if (const auto* oggettoProgetto = membro(tutto, progetto);
      oggettoProgetto && oggettoProgetto->is_object()) {
    for (const auto& [ramo, dichiarazione] : oggettoProgetto->items()) {
      const auto* quando = membro(dichiarazione, "quando");
      rami.push_back({ramo, stringa(dichiarazione, "nota").value_or(""),
                      quando != nullptr && quando->is_number() ? quando->get<double>() : 0.0,
                      stringa(dichiarazione, "commit").value_or("")});
    }
  }
  std::stable_sort(rami.begin(), rami.end(), [](const auto& a, const auto& b) {
    if (a.quando != b.quando) return a.quando < b.quando;
    return minore(a.ramo, b.ramo);
  });
  return rami;
}

std::vector<std::string> ordine(const std::string& progetto) {
  return ordine(Dove::leggiJSON(Dove::pronti()), progetto);
}

std::vector<std::string> ordine(const Json& tutto, const std::string& progetto) {
  std::vector<std::string> risultato;
  for (auto& d : dichiarazioni(tutto, progetto)) risultato.push_back(std::move(d.ramo));
  return risultato;
}

}  // namespace Pronti

namespace {

Uscita dichiara(const std::string& cartella, const Posizione& qui, const std::string& nota) {
  auto tronco = Raccoglitore::tronco(qui.progetto);
  if (uguali(qui.ramo, tronco)) {
    return {1, "Tesmo: sei sul tronco (" + tronco + "). Si dichiara pronto un ramo di lavoro."};
  }
  // Taken before the checks, so what is recorded is what was checked: a commit made meanwhile is not
  // declared.
  auto testa = Git::run({.cartella = cartella,
                         .argomenti = {"rev-parse", "--verify", "-q", "HEAD"},
                         .limite = 8,
                         .conErrori = false});
  if (!Raccoglitore::fileSporchi(cartella).empty()) {
    return {1, "Tesmo: hai modifiche non salvate. Fai commit dei tuoi file, per nome, poi rilancia."};
  }
  auto fino = testa.ok && !testa.out.empty() ? testa.out : qui.ramo;
  if (Git::run(
          {.cartella = cartella, .argomenti = {"rev-list", "--count", tronco + ".." + fino}, .limite = 8})
          .out == "0") {
    return {1, "Tesmo: questo ramo non ha commit nuovi rispetto a " + tronco + "."};
  }
  if (!eUtf8(nota)) return {1, "Tesmo: la nota deve essere testo UTF-8."};
  if (auto fatto = Pronti::dichiara(qui.progetto, qui.ramo, nota, adesso(), testa.ok ? testa.out : "");
      !fatto.ok())
    return {1, "Tesmo: " + fatto.perche()};
  return {0, "Tesmo: " + qui.ramo + " è in coda. Lo unisco io nella raccolta appena tocca a lui."};
}

}  // namespace

Uscita prontoTesto(const std::string& nota, bool annulla) {
  auto cartella = cartellaCorrente();
  auto qui = doveSono(cartella);
  if (!qui) return {1, "Tesmo: questa cartella non è un progetto Git."};
  if (!Impostazioni::leggi(qui->progetto).guardia) {
    return {1, "Tesmo: la guardia non è accesa su questo progetto. Si accende da Tesmo, nel pannello Rami."};
  }
  if (annulla) {
    if (auto fatto = Pronti::annulla(qui->progetto, qui->ramo); !fatto.ok())
      return {1, "Tesmo: " + fatto.perche()};
    return {0, "Tesmo: " + qui->ramo + " non è più in coda."};
  }
  return dichiara(cartella, *qui, nota);
}

std::int32_t pronto(const std::string& nota, bool annulla) {
  auto [stato, testo] = prontoTesto(nota, annulla);
  std::printf("%s\n", testo.c_str());
  return stato;
}

}  // namespace tesmo
