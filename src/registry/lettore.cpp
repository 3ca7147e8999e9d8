#include "registry/lettore.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tesmo {

double NumeroJson::comeReale() const {
  switch (tipo) {
    case Tipo::senzaSegno:
      return static_cast<double>(senzaSegno);
    case Tipo::intero:
      return static_cast<double>(intero);
    case Tipo::reale:
      return reale;
  }
  return reale;
}

LettoreJson::LettoreJson(std::string_view testo, bool fidato) : t_(testo), fidato_(fidato) {
  if (t_.substr(0, 3) == "\xEF\xBB\xBF")
    pos_ = 3;  // a byte order mark is skipped, as the reference parser does
}

char LettoreJson::prossimo() {
  while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r'))
    ++pos_;
  if (pos_ >= t_.size()) throw ErroreSintassi{};
  return t_[pos_];
}

void LettoreJson::atteso(char c) {
  if (prossimo() != c) throw ErroreSintassi{};
  ++pos_;
}

bool LettoreJson::separatore(char chiusura) {
  char c = prossimo();
  ++pos_;
  if (c == chiusura) return true;
  if (c != ',') throw ErroreSintassi{};
  return false;
}

void LettoreJson::fine() {
  while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r'))
    ++pos_;
  if (pos_ != t_.size()) throw ErroreSintassi{};
}

void LettoreJson::letterale(std::string_view parola) {
  if (t_.substr(pos_, parola.size()) != parola) throw ErroreSintassi{};
  pos_ += parola.size();
}

bool LettoreJson::booleano() {
  if (prossimo() == 't') {
    letterale("true");
    return true;
  }
  letterale("false");
  return false;
}

void LettoreJson::nullo() {
  prossimo();
  letterale("null");
}

void LettoreJson::punto(std::string& uscita, std::uint32_t c) {
  if (c < 0x80) {
    uscita += static_cast<char>(c);
  } else if (c < 0x800) {
    uscita += static_cast<char>(0xC0 | (c >> 6));
    uscita += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    uscita += static_cast<char>(0xE0 | (c >> 12));
    uscita += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    uscita += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    uscita += static_cast<char>(0xF0 | (c >> 18));
    uscita += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    uscita += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    uscita += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// Bytes that end a plain run inside a string: the quote, the backslash, controls and non-ASCII.
constexpr auto kSpeciali = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[static_cast<std::size_t>(c)] = c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
  return t;
}();

// Where the plain run from `i` ends: the first special byte, or `n`. Sixteen bytes at a time through the
// long runs of paths; one signed comparison finds both controls and non-ASCII bytes.
std::size_t fineSemplici(const unsigned char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const auto virgolette = _mm_set1_epi8('"'), barra = _mm_set1_epi8('\\'), spazio = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    auto v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    auto speciali = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, virgolette), _mm_cmpeq_epi8(v, barra)),
                                 _mm_cmplt_epi8(v, spazio));
    if (int maschera = _mm_movemask_epi8(speciali); maschera != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(maschera));
  }
#endif
  while (i < n && !kSpeciali[p[i]]) ++i;
  return i;
}

int cifraEsadecimale(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at `i` (RFC 3629), or 0.
std::size_t sequenzaUtf8(std::string_view t, std::size_t i) {
  auto b = [&](std::size_t k) { return i + k < t.size() ? static_cast<unsigned char>(t[i + k]) : 0u; };
  auto in = [](unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; };
  unsigned c = b(0);
  if (in(c, 0xC2, 0xDF)) return in(b(1), 0x80, 0xBF) ? 2 : 0;
  if (c == 0xE0) return in(b(1), 0xA0, 0xBF) && in(b(2), 0x80, 0xBF) ? 3 : 0;
  if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) return in(b(1), 0x80, 0xBF) && in(b(2), 0x80, 0xBF) ? 3 : 0;
  if (c == 0xED) return in(b(1), 0x80, 0x9F) && in(b(2), 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) return in(b(1), 0x90, 0xBF) && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF) ? 4 : 0;
  if (in(c, 0xF1, 0xF3)) return in(b(1), 0x80, 0xBF) && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF) ? 4 : 0;
  if (c == 0xF4) return in(b(1), 0x80, 0x8F) && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF) ? 4 : 0;
  return 0;
}

}  // namespace

std::string LettoreJson::stringa() {
  std::string uscita;
  leggiStringa<true>(uscita);
  return uscita;
}

void LettoreJson::stringaIn(std::string& uscita) {
  uscita.clear();
  leggiStringa<true>(uscita);
}

std::string_view LettoreJson::stringaVista(std::string& riserva) {
  prossimo();
  auto inizio = pos_;
  bool fughe = false;
  if (fidato_) {
    fughe = oltreStringaFidata();
  } else {
    saltaStringa();
    fughe = t_.substr(inizio + 1, pos_ - inizio - 2).find('\\') != std::string_view::npos;
  }
  if (!fughe) return t_.substr(inizio + 1, pos_ - inizio - 2);
  pos_ = inizio;
  stringaIn(riserva);
  return riserva;
}

void LettoreJson::saltaStringa() {
  if (fidato_) {
    oltreStringaFidata();
    return;
  }
  std::string nessuna;
  leggiStringa<false>(nessuna);
}

template <bool Conserva>
void LettoreJson::leggiStringa(std::string& uscita) {
  atteso('"');
  auto quattro = [&]() -> std::uint32_t {
    if (pos_ + 4 > t_.size()) throw ErroreSintassi{};
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int d = cifraEsadecimale(t_[pos_++]);
      if (d < 0) throw ErroreSintassi{};
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
  };
  for (;;) {
    // Copy the plain run at once: most strings have no escapes.
    auto inizio = pos_;
    pos_ = fineSemplici(reinterpret_cast<const unsigned char*>(t_.data()), pos_, t_.size());
    if constexpr (Conserva) uscita.append(t_.substr(inizio, pos_ - inizio));
    if (pos_ >= t_.size()) throw ErroreSintassi{};
    auto c = static_cast<unsigned char>(t_[pos_]);
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c < 0x20) throw ErroreSintassi{};
    if (c >= 0x80) {
      auto n = sequenzaUtf8(t_, pos_);
      if (n == 0) throw ErroreSintassi{};
      if constexpr (Conserva) uscita.append(t_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    ++pos_;  // the backslash
    if (pos_ >= t_.size()) throw ErroreSintassi{};
    switch (t_[pos_++]) {
      case '"':
        uscita += '"';
        break;
      case '\\':
        uscita += '\\';
        break;
      case '/':
        uscita += '/';
        break;
      case 'b':
        uscita += '\b';
        break;
      case 'f':
        uscita += '\f';
        break;
      case 'n':
        uscita += '\n';
        break;
      case 'r':
        uscita += '\r';
        break;
      case 't':
        uscita += '\t';
        break;
      case 'u': {
        // A surrogate that is not half of a pair reads as U+FFFD, as JavaScript hosts write and read such
        // strings; the escape after a lone high half is read on its own.
        auto codice = quattro();
        if (codice >= 0xDC00 && codice <= 0xDFFF) {
          codice = 0xFFFD;
        } else if (codice >= 0xD800 && codice <= 0xDBFF) {
          auto dopo = pos_;
          std::uint32_t basso = 0;
          if (t_.substr(pos_, 2) == "\\u") {
            pos_ += 2;
            basso = quattro();
          }
          if (basso >= 0xDC00 && basso <= 0xDFFF) {
            codice = 0x10000 + ((codice - 0xD800) << 10) + (basso - 0xDC00);
          } else {
            pos_ = dopo;
            codice = 0xFFFD;
          }
        }
        punto(uscita, codice);
        break;
      }
      default:
        throw ErroreSintassi{};
    }
  }
}

NumeroJson LettoreJson::numero() {
  prossimo();
  auto inizio = pos_;
  auto cifre = [&] {
    auto da = pos_;
    while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') ++pos_;
    if (pos_ == da) throw ErroreSintassi{};
  };
  bool negativo = pos_ < t_.size() && t_[pos_] == '-';
  if (negativo) ++pos_;
  if (pos_ < t_.size() && t_[pos_] == '0') {
    ++pos_;
  } else {
    cifre();
  }
  bool reale = false;
  if (pos_ < t_.size() && t_[pos_] == '.') {
    ++pos_;
    cifre();
    reale = true;
  }
  if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
    cifre();
    reale = true;
  }
  std::string testo(t_.substr(inizio, pos_ - inizio));
  NumeroJson n;
  if (!reale) {
    errno = 0;
    char* fine = nullptr;
    if (negativo) {
      n.intero = std::strtoll(testo.c_str(), &fine, 10);
      n.tipo = NumeroJson::Tipo::intero;
    } else {
      n.senzaSegno = std::strtoull(testo.c_str(), &fine, 10);
      n.tipo = NumeroJson::Tipo::senzaSegno;
    }
    if (errno == 0) return n;  // an integer too large falls through to a double, as in the reference parser
    n.interoEnorme = true;
  }
  n.tipo = NumeroJson::Tipo::reale;
  n.reale = std::strtod(testo.c_str(), nullptr);
  if (!std::isfinite(n.reale)) throw ErroreSintassi{};
  return n;
}

void LettoreJson::salta() {
  // Iterative, so that deep nesting in an unknown member cannot exhaust the stack.
  std::vector<char> aperti;
  for (;;) {
    char c = prossimo();
    if (c == '{' || c == '[') {
      ++pos_;
      if (prossimo() == (c == '{' ? '}' : ']')) {
        ++pos_;
      } else {
        aperti.push_back(c);
        if (c == '{') {
          if (prossimo() != '"') throw ErroreSintassi{};
          saltaStringa();
          atteso(':');
        }
        continue;
      }
    } else if (c == '"') {
      saltaStringa();
    } else if (c == 't' || c == 'f') {
      booleano();
    } else if (c == 'n') {
      nullo();
    } else {
      numero();
    }
    // After a value: close finished containers, or move on to the next member or element.
    for (;;) {
      if (aperti.empty()) return;
      bool oggetto = aperti.back() == '{';
      if (!separatore(oggetto ? '}' : ']')) {
        if (oggetto) {
          if (prossimo() != '"') throw ErroreSintassi{};
          saltaStringa();
          atteso(':');
        }
        break;
      }
      aperti.pop_back();
    }
  }
}

}  // namespace tesmo
