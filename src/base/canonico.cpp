// Canonical forms: texts compared, ordered and searched as Unicode says they are equal, so that a file name
// typed composed matches the one stored decomposed.
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/texto.hpp"

namespace tesmo {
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

}  // namespace tesmo
