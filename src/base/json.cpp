#include "base/json.hpp"

#include <cmath>
#include <cstdlib>

namespace tesmo {

bool profonditaEntro(std::string_view testo, std::size_t limite) {
  std::size_t profondita = 0;
  bool inStringa = false;
  for (std::size_t i = 0; i < testo.size(); ++i) {
    char c = testo[i];
    if (inStringa) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inStringa = false;
      }
    } else if (c == '"') {
      inStringa = true;
    } else if (c == '[' || c == '{') {
      if (++profondita > limite) return false;
    } else if ((c == ']' || c == '}') && profondita > 0) {
      --profondita;
    }
  }
  return true;
}

std::optional<Json> analizza(std::string_view testo) {
  // The library copies, writes and frees values recursively: a deeper document is malformed input here.
  if (!profonditaEntro(testo, kProfonditaMassima)) return std::nullopt;
  // The library's reader stops at a NUL byte and ignores the rest; JSON has no place for one.
  if (testo.find('\0') != std::string_view::npos) return std::nullopt;
  auto valore = Json::parse(testo.begin(), testo.end(), nullptr, false);
  if (valore.is_discarded()) {
    // Only a text the library refused is looked at again.
    auto riparato = senzaSurrogatiSoli(testo);
    if (!riparato) return std::nullopt;
    valore = Json::parse(riparato->begin(), riparato->end(), nullptr, false);
    if (valore.is_discarded()) return std::nullopt;
  }
  return valore;
}

namespace {

// The value of the four hexadecimal digits at `i`, or nothing.
std::optional<unsigned> esadecimale(std::string_view testo, std::size_t i) {
  if (i + 4 > testo.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    char c = testo[k];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

bool alto(std::optional<unsigned> v) { return v && *v >= 0xD800 && *v <= 0xDBFF; }
bool basso(std::optional<unsigned> v) { return v && *v >= 0xDC00 && *v <= 0xDFFF; }

}  // namespace

std::optional<std::string> senzaSurrogatiSoli(std::string_view testo) {
  std::string risultato;
  bool cambiato = false, inStringa = false;
  std::size_t copiato = 0;  // what precedes it is in risultato already
  for (std::size_t i = 0; i < testo.size(); ++i) {
    char c = testo[i];
    if (!inStringa) {
      inStringa = c == '"';
      continue;
    }
    if (c == '"') {
      inStringa = false;
      continue;
    }
    if (c != '\\') continue;
    if (i + 1 >= testo.size() || testo[i + 1] != 'u') {
      ++i;  // any other escape: its character cannot open or close anything
      continue;
    }
    auto codice = esadecimale(testo, i + 2);
    if (alto(codice) && testo.substr(i + 6, 2) == "\\u" && basso(esadecimale(testo, i + 8))) {
      i += 11;  // a whole pair
    } else if (alto(codice) || basso(codice)) {
      risultato.append(testo.substr(copiato, i - copiato)).append("\\ufffd");
      copiato = i + 6;
      cambiato = true;
      i += 5;
    } else {
      i += 1;
    }
  }
  if (!cambiato) return std::nullopt;
  risultato.append(testo.substr(copiato));
  return risultato;
}

namespace {

bool inNumero(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The text with each number that overflows a double written as null; nothing when there is none.
std::optional<std::string> senzaNumeriEnormi(std::string_view testo) {
  std::string risultato;
  bool cambiato = false;
  bool inStringa = false;
  for (std::size_t i = 0; i < testo.size();) {
    char c = testo[i];
    if (inStringa || c == '"') {
      auto n = (inStringa && c == '\\' && i + 1 < testo.size()) ? 2 : 1;
      if (c == '"') inStringa = !inStringa;
      risultato.append(testo.substr(i, n));
      i += n;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      auto j = i;
      while (j < testo.size() && inNumero(testo[j])) ++j;
      std::string numero(testo.substr(i, j - i));
      bool enorme = std::isinf(std::strtod(numero.c_str(), nullptr));
      risultato += enorme ? "null" : numero;
      cambiato = cambiato || enorme;
      i = j;
    } else {
      risultato += c;
      ++i;
    }
  }
  if (!cambiato) return std::nullopt;
  return risultato;
}

}  // namespace

std::optional<Json> analizzaSenzaEccessi(std::string_view testo) {
  if (auto valore = analizza(testo)) return valore;
  // Only a text the library refused is looked at again.
  auto senza = senzaNumeriEnormi(testo);
  return senza ? analizza(*senza) : std::nullopt;
}

std::string compatto(const Json& valore) {
  return valore.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json* membro(const Json& oggetto, const std::string& chiave) {
  if (!oggetto.is_object()) return nullptr;
  auto it = oggetto.find(chiave);
  return it == oggetto.end() ? nullptr : &*it;
}

std::optional<std::string> stringa(const Json& oggetto, const std::string& chiave) {
  auto* valore = membro(oggetto, chiave);
  if (valore == nullptr || !valore->is_string()) return std::nullopt;
  return valore->get<std::string>();
}

std::optional<std::vector<std::string>> stringhe(const Json& valore) {
  if (!valore.is_array()) return std::nullopt;
  std::vector<std::string> risultato;
  risultato.reserve(valore.size());
  for (const auto& elemento : valore) {
    if (!elemento.is_string()) return std::nullopt;
    risultato.push_back(elemento.get<std::string>());
  }
  return risultato;
}

}  // namespace tesmo
