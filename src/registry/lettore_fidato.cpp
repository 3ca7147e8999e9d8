// The reader's shortcuts for a text already checked whole: strings walked only to their closing quote, and
// a list's entries looked for without decoding them.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "registry/lettore.hpp"

namespace tesmo {
bool LettoreJson::oltreStringaFidata() {
  atteso('"');
  bool fughe = false;
  const auto* p = reinterpret_cast<const unsigned char*>(t_.data());
  for (;;) {
    std::size_t i = pos_;
#if defined(__SSE2__)
    const auto virgolette = _mm_set1_epi8('"'), barra = _mm_set1_epi8('\\');
    for (; i + 16 <= t_.size(); i += 16) {
      auto v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      auto trovati = _mm_or_si128(_mm_cmpeq_epi8(v, virgolette), _mm_cmpeq_epi8(v, barra));
      if (int maschera = _mm_movemask_epi8(trovati); maschera != 0) {
        i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(maschera)));
        break;
      }
    }
#endif
    while (i < t_.size() && p[i] != '"' && p[i] != '\\') ++i;
    if (i >= t_.size()) throw ErroreSintassi{};
    if (p[i] == '"') {
      pos_ = i + 1;
      return fughe;
    }
    fughe = true;
    pos_ = i + 2;  // the backslash and the character it escapes
  }
}

bool LettoreJson::semplice(std::string_view voce) {
  if (voce.empty() || voce[0] == ' ' || voce[0] == ',' || voce[0] == ']') return false;
  return std::all_of(voce.begin(), voce.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && c != '"' && c != '\\';  // bytes above ASCII stand as they are in a JSON string
  });
}

bool LettoreJson::scrittaEsatta(std::size_t fine, std::string_view voce) const {
  // An unescaped quote followed by the text's first character opens a string (a closing one is followed by
  // a separator), and the text holds no quote: that string ends at the quote after the text, or not at all.
  std::string cercata = "\"" + std::string(voce) + "\"";
  auto zona = t_.substr(pos_, std::min(fine, t_.size()) - pos_);
  for (const char* da = zona.data();;) {
    auto* trovata = static_cast<const char*>(::memmem(
        da, static_cast<std::size_t>(zona.data() + zona.size() - da), cercata.data(), cercata.size()));
    if (trovata == nullptr) return false;
    std::size_t barre = 0;
    while (trovata - barre > zona.data() && trovata[-1 - static_cast<std::ptrdiff_t>(barre)] == '\\') ++barre;
    if (barre % 2 == 0) return true;
    da = trovata + 1;
  }
}

bool LettoreJson::soloAscii(std::size_t fine) const {
  const auto* p = reinterpret_cast<const unsigned char*>(t_.data());
  std::size_t i = pos_, n = std::min(fine, t_.size());
#if defined(__SSE2__)
  const auto barra = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    auto v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, barra))) != 0) return false;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] >= 0x80 || p[i] == '\\') return false;
  }
  return true;
}

std::optional<std::size_t> LettoreJson::fineNota(
    const std::vector<std::pair<std::size_t, std::size_t>>* liste) {
  if (liste == nullptr) return std::nullopt;
  auto qui = (prossimo(), pos_);
  auto it = std::lower_bound(liste->begin(), liste->end(), std::pair<std::size_t, std::size_t>{qui, 0});
  if (it == liste->end() || it->first != qui || it->second > t_.size() || it->second <= qui)
    return std::nullopt;
  return it->second;
}

}  // namespace tesmo
