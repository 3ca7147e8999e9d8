// Text as the tool compares and cuts it: canonical equivalence, code-point order, user-perceived characters.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmo {

// Canonically composed form; text that is not valid UTF-8 comes back unchanged.
std::string nfc(std::string_view testo);

// Canonically decomposed form; text that is not valid UTF-8 comes back unchanged.
std::string nfd(std::string_view testo);

// Equal when canonically equivalent (plain byte comparison for ASCII).
bool uguali(std::string_view a, std::string_view b);

// One text's canonical form, made once, against which many others are compared without making theirs
// whole: an ASCII character followed by another is its own canonical form, so only the runs around
// other characters are composed, each in a buffer on the stack.
class Canonico {
 public:
  explicit Canonico(std::string_view testo);
  const std::string& forma() const { return forma_; }
  // uguali(testo, altro).
  bool uguale(std::string_view altro) const;
  // When the canonical form of `altro` begins this one's: how many bytes of forma() it covers.
  std::optional<std::size_t> inizio(std::string_view altro) const;
  // dentro: `altro` is the text, or a folder holding it ("/" follows it in the text).
  bool sotto(std::string_view altro) const;
  // The same for a text given in its canonical form already: sotto(x) is sottoComposto(nfc(x)).
  bool sottoComposto(std::string_view composto) const;

 private:
  std::string forma_;
  bool formaAscii_ = false;
};

// Ascending order: code points of the composed forms (plain byte order for ASCII).
bool minore(std::string_view a, std::string_view b);

bool iniziaCon(std::string_view testo, std::string_view prefisso);
// What follows `prefisso` in `testo`, which begins with it (as iniziaCon tells).
std::string restoDopo(std::string_view testo, std::string_view prefisso);

bool finisceCon(std::string_view testo, std::string_view suffisso);

// Sorts ascending in text order and, when `senzaDoppi`, keeps one of each equivalent text.
void ordina(std::vector<std::string>& testi, bool senzaDoppi = false);

// Whether `elenco` holds a text equal to `testo`.
bool contiene(const std::vector<std::string>& elenco, std::string_view testo);

// Removes whitespace and line breaks (Unicode included) from both ends.
std::string rifila(std::string_view testo);

// Removes tabs and Unicode space separators from both ends.
std::string rifilaSpazi(std::string_view testo);

// std::from_chars for a double (a decimal number in the C locale), on every system: some C++ libraries
// have none.
std::from_chars_result numeroDa(const char* inizio, const char* fine, double& valore);

// Whether every byte is ASCII.
bool eAscii(std::string_view testo);

// The user-perceived characters (grapheme clusters) of a text one at a time, holding none of them: a
// long text costs no more memory than a short one.
class Grafemi {
 public:
  explicit Grafemi(std::string_view testo);
  // The next character, or nothing at the end.
  std::optional<std::string_view> prossimo();

 private:
  std::string_view testo_;
  std::size_t i_ = 0;
  bool ascii_ = true;
  std::int32_t stato_ = 0;           // the break rules' state across code points
  std::int32_t puntoSeguente_ = -1;  // the first code point of the next character, once read
  std::size_t lunghezzaSeguente_ = 0;
};

// The user-perceived characters (grapheme clusters) of the text, in order.
std::vector<std::string_view> grafemi(std::string_view testo);

// Number of user-perceived characters, counting no further than `limite`.
std::size_t caratteri(std::string_view testo, std::size_t limite = SIZE_MAX);

// The path cleaned lexically: empty and "." components dropped, ".." taking back the component before it
// (above the root of an absolute path there is nothing to take back). A leading and a trailing "/" stay.
std::string pulisciPercorso(std::string_view percorso);

// The text for the inside of a shell's double quotes: `"`, `$`, backquote and backslash escaped, so that
// pasting it runs nothing; an ordinary text stays byte for byte.
std::string perVirgolette(std::string_view testo);

// The text as one shell word: as it is when no character of it means anything to a shell (letters, digits,
// "/._-+,:@%" and all but ASCII), else between double quotes, escaped as perVirgolette does.
std::string parolaShell(std::string_view testo);

// The bytes read as UTF-8, every invalid sequence replaced by U+FFFD.
std::string comeUtf8(std::string_view byte);
bool eUtf8(std::string_view byte);
// Valid UTF-8 with no control or format character (line breaks, escapes, bidirectional overrides,
// zero-width marks): text from elsewhere that can be shown inside a line as it is.
bool testoPulito(std::string_view testo);

// The 64-bit string hash behind lock-file names and reminder keys.
std::uint64_t impronta(std::string_view testo);

std::string unisci(const std::vector<std::string>& parti, std::string_view separatore);

// Pieces between separators, empty pieces dropped.
std::vector<std::string> dividi(std::string_view testo, char separatore);

}  // namespace tesmo
