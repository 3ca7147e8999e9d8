#include "team/squadra.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"
#include "settings/impostazioni.hpp"

namespace tesmo::Squadra {

namespace {

std::string nomeOspite() {
  char nome[256] = {};
  if (::gethostname(nome, sizeof nome - 1) != 0 || !nomeValido(nome)) return "macchina";
  return nome;
}

std::optional<std::string> idCasuale() {
  unsigned char byte[16];
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  bool letti = ::read(fd, byte, sizeof byte) == static_cast<ssize_t>(sizeof byte);
  ::close(fd);
  if (!letti) return std::nullopt;
  static constexpr char kCifre[] = "0123456789abcdef";
  std::string id;
  for (auto b : byte) {
    id += kCifre[b >> 4];
    id += kCifre[b & 15];
  }
  return id;
}

std::optional<double> numero(const Json& j, const std::string& chiave) {
  const auto* v = membro(j, chiave);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<Macchina> macchinaDa(const Json& j) {
  auto id = stringa(j, "id");
  auto nome = stringa(j, "nome");
  if (!id || !nome || !idValido(*id) || !nomeValido(*nome)) return std::nullopt;
  return Macchina{*id, *nome};
}

}  // namespace

std::string fileMacchina() { return Dove::base() + "/macchina.json"; }
std::string filePatti() { return Dove::base() + "/squadra.json"; }

bool idValido(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool remotoValido(std::string_view nome) {
  if (nome.empty() || nome.size() > 100 || nome.front() == '-' || nome.front() == '.') return false;
  for (char c : nome) {
    bool va = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!va) return false;
  }
  return nome.find("..") == std::string_view::npos;
}

bool nomeValido(std::string_view nome) { return !nome.empty() && nome.size() <= 64 && testoPulito(nome); }

bool ramoValido(std::string_view ramo) {
  if (ramo.empty() || ramo.size() > 255 || !testoPulito(ramo) || ramo.front() == '-' || ramo.front() == '/' ||
      ramo.back() == '/' || ramo.back() == '.' || ramo.ends_with(".lock") || ramo == "@")
    return false;
  for (std::string_view vietato :
       {" ", "~", "^", ":", "?", "*", "[", "\\", "..", "@{", "//", "/.", "\"", "'", "`", "$"}) {
    if (ramo.find(vietato) != std::string_view::npos) return false;
  }
  return ramo.front() != '.';
}

bool percorsoValido(std::string_view percorso) {
  if (percorso.empty() || percorso.size() > 4096 || percorso.front() == '/' || !testoPulito(percorso))
    return false;
  std::string_view resto = percorso;
  while (!resto.empty()) {
    auto barra = resto.find('/');
    auto pezzo = resto.substr(0, barra);
    if (pezzo.empty() || pezzo == "." || pezzo == "..") return false;
    if (barra == std::string_view::npos) break;
    resto.remove_prefix(barra + 1);
  }
  return true;
}

std::optional<Macchina> macchinaSalvata() {
  auto testo = Dove::problema() ? std::nullopt : leggiMio(fileMacchina(), 4096);
  auto valore = testo ? analizza(*testo) : std::nullopt;
  return valore ? macchinaDa(*valore) : std::nullopt;
}

std::optional<Macchina> macchina(const std::string& nome) {
  if (Dove::problema()) return std::nullopt;
  if (leggiFile(fileMacchina(), 4096)) return macchinaSalvata();
  auto id = idCasuale();
  if (!id) return std::nullopt;
  Macchina nuova{*id, nome.empty() ? nomeOspite() : nome};
  if (!nomeValido(nuova.nome)) return std::nullopt;
  // Made under the file's lock: two processes starting at once agree on one identity.
  std::optional<Macchina> fatta;
  auto fatto = Dove::modificaJSON(fileMacchina(), [&](Json& j) {
    if ((fatta = macchinaDa(j))) return false;
    j = Json{{"id", nuova.id}, {"nome", nuova.nome}};
    fatta = nuova;
    return true;
  });
  if (!fatto.ok()) return std::nullopt;
  return fatta;
}

Macchina perProgetto(const Macchina& macchina, const std::string& progetto) {
  char coda[17];
  std::snprintf(coda, sizeof coda, "%016llx", static_cast<unsigned long long>(impronta(progetto)));
  return {macchina.id.substr(0, 16) + coda, macchina.nome};
}

Patto pattoSalvato(const std::string& progetto) {
  Patto p;
  auto tutti = Dove::leggiJSON(filePatti());
  const auto* mio = membro(tutti, progetto);
  if (mio == nullptr || !mio->is_object()) return p;
  if (auto remoto = stringa(*mio, "remoto"); remoto && remotoValido(*remoto)) p.remoto = *remoto;
  if (auto spazio = stringa(*mio, "spazio"); spazio && *spazio == kSpazioRami) p.spazio = kSpazioRami;
  if (auto silenzio = numero(*mio, "silenzio"); silenzio && *silenzio >= 1 && *silenzio <= 7 * 86400.0)
    p.silenzio = *silenzio;
  if (auto precedenza = numero(*mio, "precedenza"); precedenza && *precedenza >= 0 && *precedenza <= 9)
    p.precedenza = static_cast<int>(*precedenza);
  return p;
}

std::optional<Patto> patto(const std::string& progetto) {
  if (!Impostazioni::salvate(progetto).squadra) return std::nullopt;
  return pattoSalvato(progetto);
}

Fatto registra(const std::string& progetto, const Patto& p) {
  return Dove::modificaJSON(filePatti(), [&](Json& j) {
    j[progetto] = Json{
        {"remoto", p.remoto}, {"spazio", p.spazio}, {"silenzio", p.silenzio}, {"precedenza", p.precedenza}};
    return true;
  });
}

}  // namespace tesmo::Squadra
