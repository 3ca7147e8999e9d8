#include "base/texto.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/sistema.hpp"

namespace tesmo {

namespace {

// One code point at `i`, or -1 for an invalid sequence; `lunghezza` gets the bytes used.
utf8proc_int32_t leggiPunto(std::string_view s, std::size_t i, utf8proc_ssize_t& lunghezza) {
  utf8proc_int32_t punto = -1;
  lunghezza = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                               static_cast<utf8proc_ssize_t>(s.size() - i), &punto);
  return lunghezza > 0 ? punto : -1;
}

bool eSpazio(utf8proc_int32_t p) { return p == '\t' || utf8proc_category(p) == UTF8PROC_CATEGORY_ZS; }

bool eSpazioONuovaRiga(utf8proc_int32_t p) {
  if ((p >= 0x09 && p <= 0x0D) || p == 0x85) return true;
  auto categoria = utf8proc_category(p);
  return categoria == UTF8PROC_CATEGORY_ZS || categoria == UTF8PROC_CATEGORY_ZL ||
         categoria == UTF8PROC_CATEGORY_ZP;
}

template <typename Scarta>
std::string rifilaCon(std::string_view s, Scarta scarta) {
  std::size_t inizio = 0;
  std::size_t fine = 0;
  bool trovato = false;
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_ssize_t n = 0;
    auto p = leggiPunto(s, i, n);
    if (n <= 0) n = 1;
    if (p < 0 || !scarta(p)) {
      if (!trovato) inizio = i;
      trovato = true;
      fine = i + static_cast<std::size_t>(n);
    }
    i += static_cast<std::size_t>(n);
  }
  return trovato ? std::string(s.substr(inizio, fine - inizio)) : std::string();
}

}  // namespace

std::string rifila(std::string_view testo) { return rifilaCon(testo, eSpazioONuovaRiga); }

std::string rifilaSpazi(std::string_view testo) { return rifilaCon(testo, eSpazio); }

std::from_chars_result numeroDa(const char* inizio, const char* fine, double& valore) {
  return Sistema::numero(inizio, fine, valore);
}

bool eAscii(std::string_view s) {
  // Eight bytes at a time: a command line or a path may run to megabytes.
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t otto;
    std::memcpy(&otto, s.data() + i, 8);
    if ((otto & 0x8080808080808080ULL) != 0) return false;
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  }
  return true;
}

Grafemi::Grafemi(std::string_view testo) : testo_(testo), ascii_(eAscii(testo)) {}

std::optional<std::string_view> Grafemi::prossimo() {
  if (i_ >= testo_.size()) return std::nullopt;
  auto inizio = i_;
  if (ascii_) {
    // CR LF is the only ASCII pair that forms one character.
    i_ += (testo_[i_] == '\r' && i_ + 1 < testo_.size() && testo_[i_ + 1] == '\n') ? 2 : 1;
    return testo_.substr(inizio, i_ - inizio);
  }
  auto leggi = [&](std::size_t dove, std::size_t& lunghezza) {
    utf8proc_ssize_t n = 0;
    auto p = leggiPunto(testo_, dove, n);
    lunghezza = n <= 0 ? 1 : static_cast<std::size_t>(n);
    return p < 0 ? utf8proc_int32_t{0xFFFD} : p;
  };
  utf8proc_int32_t p = puntoSeguente_;
  std::size_t n = lunghezzaSeguente_;
  if (p < 0) p = leggi(i_, n);
  std::size_t j = i_ + n;
  while (j < testo_.size()) {
    std::size_t m = 0;
    auto q = leggi(j, m);
    if (utf8proc_grapheme_break_stateful(p, q, &stato_)) {
      puntoSeguente_ = q;
      lunghezzaSeguente_ = m;
      i_ = j;
      return testo_.substr(inizio, j - inizio);
    }
    p = q;
    j += m;
  }
  i_ = j;
  return testo_.substr(inizio);
}

std::vector<std::string_view> grafemi(std::string_view testo) {
  std::vector<std::string_view> risultato;
  Grafemi scorri(testo);
  while (auto c = scorri.prossimo()) risultato.push_back(*c);
  return risultato;
}

std::size_t caratteri(std::string_view testo, std::size_t limite) {
  std::size_t n = 0;
  Grafemi scorri(testo);
  while (n < limite && scorri.prossimo()) ++n;
  return n;
}

std::string pulisciPercorso(std::string_view percorso) {
  bool assoluto = !percorso.empty() && percorso.front() == '/';
  bool barraFinale = percorso.size() > 1 && percorso.back() == '/';
  const auto pezzi = dividi(percorso, '/');
  std::vector<std::string_view> parti;
  for (std::string_view pezzo : pezzi) {
    if (pezzo.empty() || pezzo == ".") continue;
    if (pezzo == ".." && !parti.empty() && parti.back() != "..") {
      parti.pop_back();
    } else if (pezzo != ".." || !assoluto) {
      parti.push_back(pezzo);
    }
  }
  std::string pulito = assoluto ? "/" : "";
  for (std::size_t i = 0; i < parti.size(); ++i) pulito += (i > 0 ? "/" : "") + std::string(parti[i]);
  if (pulito.empty()) return ".";
  if (barraFinale && pulito != "/") pulito += '/';
  return pulito;
}

std::string perVirgolette(std::string_view testo) {
  std::string risultato;
  risultato.reserve(testo.size());
  for (char c : testo) {
    if (c == '"' || c == '$' || c == '`' || c == '\\') risultato += '\\';
    risultato += c;
  }
  return risultato;
}

std::string parolaShell(std::string_view testo) {
  auto semplice = [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
           std::string_view("/._-+,:@%").find(c) != std::string_view::npos;
  };
  if (std::all_of(testo.begin(), testo.end(), semplice)) return std::string(testo);
  return "\"" + perVirgolette(testo) + "\"";
}

bool eUtf8(std::string_view byte) {
  for (std::size_t i = 0; i < byte.size();) {
    utf8proc_ssize_t n = 0;
    if (leggiPunto(byte, i, n) < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

bool testoPulito(std::string_view testo) {
  for (std::size_t i = 0; i < testo.size();) {
    utf8proc_ssize_t n = 0;
    auto p = leggiPunto(testo, i, n);
    if (p < 0) return false;
    auto categoria = utf8proc_category(p);
    if (categoria == UTF8PROC_CATEGORY_CC || categoria == UTF8PROC_CATEGORY_CF) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string comeUtf8(std::string_view byte) {
  if (eUtf8(byte)) return std::string(byte);
  std::string risultato;
  risultato.reserve(byte.size() + 8);
  for (std::size_t i = 0; i < byte.size();) {
    utf8proc_ssize_t n = 0;
    if (leggiPunto(byte, i, n) < 0) {
      risultato += "\xEF\xBF\xBD";
      ++i;
    } else {
      risultato.append(byte.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    }
  }
  return risultato;
}

std::uint64_t impronta(std::string_view testo) {
  std::uint64_t h = 1469598103934665603ULL;  // not FNV-1a's basis: stored names depend on this value
  for (unsigned char b : testo) {
    h = (h ^ b) * 1099511628211ULL;
  }
  return h;
}

std::string unisci(const std::vector<std::string>& parti, std::string_view separatore) {
  std::string risultato;
  for (std::size_t i = 0; i < parti.size(); ++i) {
    if (i > 0) risultato += separatore;
    risultato += parti[i];
  }
  return risultato;
}

std::vector<std::string> dividi(std::string_view testo, char separatore) {
  std::vector<std::string> parti;
  std::size_t inizio = 0;
  while (inizio <= testo.size()) {
    auto fine = testo.find(separatore, inizio);
    if (fine == std::string_view::npos) fine = testo.size();
    if (fine > inizio) parti.emplace_back(testo.substr(inizio, fine - inizio));
    inizio = fine + 1;
  }
  return parti;
}

}  // namespace tesmo
