#include "team/condivise.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/texto.hpp"
#include "reservations/prenotazioni.hpp"

namespace tesmo::Condivise {

namespace {

// Counters beyond this would lose their meaning in a double, and +1 on them must stay in range.
constexpr std::int64_t kEpocaMassima = std::int64_t{1} << 53;

std::optional<std::int64_t> epocaDa(const Json& j) {
  if (!j.is_number_integer()) return std::nullopt;
  auto e = j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(kEpocaMassima)
               ? kEpocaMassima + 1
               : j.get<std::int64_t>();
  if (e < 0 || e > kEpocaMassima) return std::nullopt;
  return e;
}

// Another machine's entry, taken only when every name in it is one this machine may show and use as is.
std::optional<Voce> voceDa(const Json& j) {
  auto macchina = stringa(j, "macchina");
  auto nome = stringa(j, "nome");
  auto ramo = stringa(j, "ramo");
  const auto* file = membro(j, "file");
  const auto* quando = membro(j, "quando");
  const auto* epoca = membro(j, "epoca");
  auto percorsi = file != nullptr ? stringhe(*file) : std::nullopt;
  auto e = epoca != nullptr ? epocaDa(*epoca) : std::nullopt;
  if (!macchina || !Squadra::idValido(*macchina) || !nome || !Squadra::nomeValido(*nome) || !ramo ||
      !Squadra::ramoValido(*ramo) || !percorsi || percorsi->empty() || percorsi->size() > 10000 ||
      quando == nullptr || !quando->is_number() || !e)
    return std::nullopt;
  for (const auto& p : *percorsi) {
    if (!Squadra::percorsoValido(p)) return std::nullopt;
  }
  return Voce{*macchina, *nome, *ramo, *percorsi, quando->get<double>(), *e};
}

std::int64_t epocaDi(const Tavola& t, const std::string& macchina) {
  auto it = t.epoche.find(macchina);
  return it == t.epoche.end() ? 0 : it->second;
}

// What a machine holds, by branch, for comparing tables regardless of times and order.
std::map<std::string, std::vector<std::string>> perRamo(const std::vector<Voce>& voci,
                                                        const std::string& macchina) {
  std::map<std::string, std::vector<std::string>> rami;
  for (const auto& v : voci) {
    if (v.macchina != macchina) continue;
    auto& file = rami[v.ramo];
    file.insert(file.end(), v.file.begin(), v.file.end());
    ordina(file, true);
  }
  return rami;
}

}  // namespace

Json inJson(const Tavola& t) {
  Json voci = Json::array();
  for (const auto& v : t.voci) {
    voci.push_back(Json{{"macchina", v.macchina},
                        {"nome", v.nome},
                        {"ramo", v.ramo},
                        {"file", v.file},
                        {"quando", v.quando},
                        {"epoca", v.epoca}});
  }
  Json epoche = Json::object();
  for (const auto& [m, e] : t.epoche) epoche[m] = e;
  return Json{{"voci", voci}, {"epoche", epoche}};
}

Tavola tavolaDa(const Json& j) {
  Tavola t;
  if (const auto* epoche = membro(j, "epoche"); epoche != nullptr && epoche->is_object()) {
    for (const auto& [m, e] : epoche->items()) {
      auto valore = epocaDa(e);
      if (Squadra::idValido(m) && valore) t.epoche[m] = *valore;
    }
  }
  if (const auto* voci = membro(j, "voci"); voci != nullptr && voci->is_array()) {
    for (const auto& v : *voci) {
      auto voce = voceDa(v);
      if (voce && voce->epoca >= epocaDi(t, voce->macchina)) t.voci.push_back(std::move(*voce));
    }
  }
  return t;
}

Riconciliata riconcilia(const Tavola& t, const Squadra::Macchina& io, const std::vector<Prenotazione>& mie,
                        const std::set<std::string>& decadute) {
  Riconciliata r;
  r.tavola.epoche = t.epoche;
  for (const auto& m : decadute) {
    if (m == io.id) continue;
    // Past every epoch its entries carry, whatever the table's own count says.
    std::optional<std::int64_t> ultima;
    for (const auto& v : t.voci) {
      if (v.macchina == m) ultima = std::max(ultima.value_or(v.epoca), v.epoca);
    }
    if (ultima) {
      r.tavola.epoche[m] = std::min(std::max(epocaDi(t, m), *ultima) + 1, kEpocaMassima);
      r.cambiata = true;
    }
  }
  std::vector<Prenotazione> altre;  // the other machines' live entries, as the conflict check reads them
  for (const auto& v : t.voci) {
    if (v.macchina == io.id || v.epoca < epocaDi(r.tavola, v.macchina)) continue;
    r.tavola.voci.push_back(v);
    altre.push_back({v.ramo, v.file, v.quando});
  }
  auto pubblicate = perRamo(t.voci, io.id);
  auto epoca = epocaDi(r.tavola, io.id);
  for (const auto& p : mie) {
    std::vector<std::string> tenuti;
    auto gia = pubblicate.find(p.ramo);
    for (const auto& f : p.file) {
      // Another machine's same branch is this branch: the warden does not tell them apart either.
      std::vector<Prenotazione> dialtri;
      for (const auto& a : altre) {
        if (!uguali(a.ramo, p.ramo)) dialtri.push_back(a);
      }
      auto occupato = Prenotazioni::conflitto(dialtri, {f});
      bool mia = gia != pubblicate.end() && contiene(gia->second, f);
      if (occupato && !mia) {
        std::string macchina;
        for (const auto& v : r.tavola.voci) {
          if (v.ramo == occupato->ramo && v.macchina != io.id) macchina = v.nome;
        }
        r.perse.push_back({p.ramo, f, occupato->ramo, macchina});
        continue;
      }
      tenuti.push_back(f);
    }
    if (!tenuti.empty()) r.tavola.voci.push_back({io.id, io.nome, p.ramo, tenuti, p.quando, epoca});
  }
  if (perRamo(r.tavola.voci, io.id) != pubblicate) r.cambiata = true;
  return r;
}

std::vector<Prenotazione> conAltre(std::vector<Prenotazione> locali, const Tavola& t, const std::string& io) {
  for (const auto& v : t.voci) {
    if (v.macchina == io || v.epoca < epocaDi(t, v.macchina)) continue;
    auto it = std::find_if(locali.begin(), locali.end(),
                           [&](const Prenotazione& p) { return uguali(p.ramo, v.ramo); });
    if (it == locali.end()) {
      locali.push_back({v.ramo, v.file, v.quando});
    } else {
      it->file.insert(it->file.end(), v.file.begin(), v.file.end());
      ordina(it->file, true);
      it->quando = std::max(it->quando, v.quando);
    }
  }
  std::sort(locali.begin(), locali.end(),
            [](const auto& a, const auto& b) { return minore(a.ramo, b.ramo); });
  return locali;
}

Pubblicata pubblica(const std::string& progetto, const Squadra::Patto& patto, const Squadra::Macchina& io,
                    const std::function<std::vector<Prenotazione>(const Tavola&)>& mie,
                    const std::set<std::string>& decadute, double entro) {
  Pubblicata p;
  p.esito = Squadra::aggiorna(
      progetto, patto, kNome,
      [&](const std::optional<Json>& letto) -> std::optional<Json> {
        auto tavola = letto ? tavolaDa(*letto) : Tavola{};
        auto r = riconcilia(tavola, io, mie(tavola), decadute);
        p.perse = r.perse;
        p.tavola = r.cambiata ? r.tavola : tavola;
        if (!r.cambiata) return std::nullopt;
        return inJson(r.tavola);
      },
      entro);
  return p;
}

std::string testoPersa(const Persa& p) {
  return "Tesmo: " + p.file + " era già prenotato dal ramo " + p.vincitore +
         (p.macchina.empty() ? "" : " sulla macchina " + p.macchina) + ": la prenotazione di " + p.ramo +
         " non vale più. Scegli altri file.";
}

}  // namespace tesmo::Condivise
