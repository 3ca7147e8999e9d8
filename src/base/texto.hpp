// Text as the tool compares and cuts it: canonical equivalence, code-point order, user-perceived characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesmo {

// Canonically composed form; text that is not valid UTF-8 comes back unchanged.
std::string nfc(std::string_view testo);

// Equal when canonically equivalent (plain byte comparison for ASCII).
bool uguali(std::string_view a, std::string_view b);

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

// The user-perceived characters (grapheme clusters) of the text, in order.
std::vector<std::string_view> grafemi(std::string_view testo);

// Number of user-perceived characters.
std::size_t caratteri(std::string_view testo);

// The bytes read as UTF-8, every invalid sequence replaced by U+FFFD.
std::string comeUtf8(std::string_view byte);
bool eUtf8(std::string_view byte);

// The 64-bit string hash behind lock-file names and reminder keys.
std::uint64_t impronta(std::string_view testo);

std::string unisci(const std::vector<std::string>& parti, std::string_view separatore);

// Pieces between separators, empty pieces dropped.
std::vector<std::string> dividi(std::string_view testo, char separatore);

}  // namespace tesmo
