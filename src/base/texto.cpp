#include "base/texto.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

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

namespace {

// The text mapped whole by utf8proc with `forma` (composed or decomposed); as it is when not UTF-8.
std::string mappato(std::string_view testo, int forma) {
  utf8proc_uint8_t* uscita = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(testo.data()),
                        static_cast<utf8proc_ssize_t>(testo.size()), &uscita,
                        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | forma));
  if (n < 0) return std::string(testo);
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> guardia(uscita, &std::free);
  return std::string(reinterpret_cast<const char*>(uscita), static_cast<std::size_t>(n));
}

bool alto(std::string_view t, std::size_t i) { return static_cast<unsigned char>(t[i]) >= 0x80; }

// The canonical form of one run (a character and the non-ASCII bytes after it) into `uscita`, whose
// length it gives; nothing for a run that is not valid UTF-8 or does not fit.
std::optional<std::size_t> componi(std::string_view pezzo, utf8proc_int32_t (&uscita)[257]) {
  auto opzioni = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
  auto n = utf8proc_decompose(reinterpret_cast<const utf8proc_uint8_t*>(pezzo.data()),
                              static_cast<utf8proc_ssize_t>(pezzo.size()), uscita, 256, opzioni);
  if (n < 0 || n > 256) return std::nullopt;
  auto byte = utf8proc_reencode(uscita, n, opzioni);
  if (byte < 0) return std::nullopt;
  return static_cast<std::size_t>(byte);
}

// Walks `testo` from `i` run by run, as its canonical form can be made: an ASCII character never composes
// with what precedes it, so ASCII characters followed by ASCII are their own form (`comporre` false), and
// each character with the non-ASCII bytes after it is composed on its own. `perCorsa(pezzo, comporre)` says
// whether to go on; whether the walk reached the end.
template <typename F>
bool perCorse(std::string_view testo, std::size_t i, F&& perCorsa) {
  while (i < testo.size()) {
    auto m = i;
    while (m < testo.size() && !alto(testo, m)) ++m;
    auto fine = m == testo.size() ? m : (m > i ? m - 1 : i);
    if (fine > i && !perCorsa(testo.substr(i, fine - i), false)) return false;
    i = fine;
    if (i == testo.size()) break;
    auto j = i + 1;
    while (j < testo.size() && alto(testo, j)) ++j;
    if (!perCorsa(testo.substr(i, j - i), true)) return false;
    i = j;
  }
  return true;
}

}  // namespace

std::string nfc(std::string_view testo) {
  if (eAscii(testo)) return std::string(testo);
  if (!eUtf8(testo)) return std::string(testo);
  std::string forma;
  forma.reserve(testo.size());
  bool intera = perCorse(testo, 0, [&](std::string_view pezzo, bool comporre) {
    if (!comporre) {
      forma.append(pezzo);
      return true;
    }
    utf8proc_int32_t buffer[257];
    auto lunghezza = componi(pezzo, buffer);
    if (!lunghezza) return false;  // a run too long for the buffer
    forma.append(reinterpret_cast<const char*>(buffer), *lunghezza);
    return true;
  });
  return intera ? forma : mappato(testo, UTF8PROC_COMPOSE);
}

std::string nfd(std::string_view testo) {
  if (eAscii(testo)) return std::string(testo);
  return mappato(testo, UTF8PROC_DECOMPOSE);
}

bool uguali(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (eAscii(a) && eAscii(b)) return false;
  return nfc(a) == nfc(b);
}

Canonico::Canonico(std::string_view testo) : forma_(nfc(testo)), formaAscii_(eAscii(forma_)) {}

std::optional<std::size_t> Canonico::inizio(std::string_view altro) const {
  const std::string_view forma(forma_);
  // The bytes both share, when they are ASCII, are their own form: the comparison starts at the run that
  // holds the first difference (an ASCII character opens each run, so it starts one before a non-ASCII byte).
  auto comune = static_cast<std::size_t>(
      std::mismatch(altro.begin(),
                    altro.begin() + static_cast<std::ptrdiff_t>(std::min(altro.size(), forma.size())),
                    forma.begin())
          .first -
      altro.begin());
  std::size_t i = 0;
  if (eAscii(altro.substr(0, comune))) {
    if (comune == altro.size()) return comune;
    i = alto(altro, comune) && comune > 0 ? comune - 1 : comune;
  }
  std::size_t pos = i;
  bool valido = false;  // whether the rest is UTF-8, known once a run must be composed
  bool tutta = false;
  bool finita = perCorse(altro, i, [&](std::string_view pezzo, bool comporre) {
    if (!comporre) {
      if (forma.substr(pos, pezzo.size()) != pezzo) return false;
      pos += pezzo.size();
      return true;
    }
    // A text that is not UTF-8 stays whole as it is, even its runs that would compose: checked first.
    valido = valido || eUtf8(altro.substr(static_cast<std::size_t>(pezzo.data() - altro.data())));
    utf8proc_int32_t buffer[257];
    auto lunghezza = valido ? componi(pezzo, buffer) : std::nullopt;
    if (!lunghezza) {
      tutta = true;  // not valid UTF-8, or too long a run: the whole text's form decides
      return false;
    }
    std::string_view composto(reinterpret_cast<const char*>(buffer), *lunghezza);
    if (forma.substr(pos, composto.size()) != composto) return false;
    pos += composto.size();
    return true;
  });
  if (tutta) {
    auto intera = nfc(altro);
    if (forma.substr(0, intera.size()) != intera) return std::nullopt;
    return intera.size();
  }
  if (!finita) return std::nullopt;
  return pos;
}

bool Canonico::uguale(std::string_view altro) const {
  // Composing never lengthens a text into ASCII: against an ASCII form, a text no longer is its bytes.
  if (formaAscii_ && altro.size() <= forma_.size()) return altro == forma_;
  if (altro == forma_) return true;
  if (altro.empty() || forma_.empty()) return false;  // only the empty text composes to nothing
  // A final ASCII byte stays the final byte of the composed form: most texts differ there.
  if (!alto(altro, altro.size() - 1) && forma_.back() != altro.back()) return false;
  if (eAscii(altro)) return false;  // its own form, and not the same bytes
  // What follows the last non-ASCII byte is the end of the form as it stands: most texts differ there.
  auto coda = altro.size();
  while (coda > 0 && !alto(altro, coda - 1)) --coda;
  auto fineAltro = altro.substr(coda);
  if (forma_.size() < fineAltro.size() ||
      std::string_view(forma_).substr(forma_.size() - fineAltro.size()) != fineAltro) {
    return false;
  }
  auto n = inizio(altro);
  return n && *n == forma_.size();
}

bool Canonico::sotto(std::string_view altro) const {
  auto n = inizio(altro);
  return n && (*n == forma_.size() || forma_[*n] == '/');
}

bool Canonico::sottoComposto(std::string_view composto) const {
  return std::string_view(forma_).substr(0, composto.size()) == composto &&
         (forma_.size() == composto.size() || forma_[composto.size()] == '/');
}

bool minore(std::string_view a, std::string_view b) {
  if (eAscii(a) && eAscii(b)) return a < b;
  return nfc(a) < nfc(b);  // UTF-8 byte order is code-point order
}

bool iniziaCon(std::string_view testo, std::string_view prefisso) {
  if (testo.substr(0, prefisso.size()) == prefisso) return true;
  if (eAscii(testo) && eAscii(prefisso)) return false;
  auto t = nfc(testo);
  auto p = nfc(prefisso);
  return std::string_view(t).substr(0, p.size()) == p;
}

std::string restoDopo(std::string_view testo, std::string_view prefisso) {
  if (testo.substr(0, prefisso.size()) == prefisso) return std::string(testo.substr(prefisso.size()));
  auto t = nfc(testo);
  auto p = nfc(prefisso);
  return t.substr(std::min(p.size(), t.size()));
}

bool finisceCon(std::string_view testo, std::string_view suffisso) {
  if (testo.size() >= suffisso.size() && testo.substr(testo.size() - suffisso.size()) == suffisso)
    return true;
  if (eAscii(testo) && eAscii(suffisso)) return false;
  auto t = nfc(testo);
  auto s = nfc(suffisso);
  return t.size() >= s.size() && t.compare(t.size() - s.size(), s.size(), s) == 0;
}

void ordina(std::vector<std::string>& testi, bool senzaDoppi) {
  // Each text's canonical form is made once, not at every comparison: file lists run to thousands.
  if (std::all_of(testi.begin(), testi.end(), [](const auto& t) { return eAscii(t); })) {
    std::stable_sort(testi.begin(), testi.end());
    if (senzaDoppi) testi.erase(std::unique(testi.begin(), testi.end()), testi.end());
    return;
  }
  std::vector<std::pair<std::string, std::string>> coppie;  // canonical form, text
  coppie.reserve(testi.size());
  for (auto& t : testi) coppie.emplace_back(nfc(t), std::move(t));
  std::stable_sort(coppie.begin(), coppie.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (senzaDoppi) {
    coppie.erase(std::unique(coppie.begin(), coppie.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 coppie.end());
  }
  testi.clear();
  for (auto& c : coppie) testi.push_back(std::move(c.second));
}

bool contiene(const std::vector<std::string>& elenco, std::string_view testo) {
  return std::any_of(elenco.begin(), elenco.end(), [&](const std::string& e) { return uguali(e, testo); });
}

std::string rifila(std::string_view testo) { return rifilaCon(testo, eSpazioONuovaRiga); }

std::string rifilaSpazi(std::string_view testo) { return rifilaCon(testo, eSpazio); }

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
