// Small helpers over loose JSON values.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tesmo {

using Json = nlohmann::json;

// How deep arrays and objects may nest in any JSON the tool reads.
inline constexpr std::size_t kProfonditaMassima = 256;

// Whether no array or object in the text (JSON or not) nests deeper than `limite`.
bool profonditaEntro(std::string_view testo, std::size_t limite);

// Parses text; nothing when it is not JSON or nests deeper than kProfonditaMassima. An escaped surrogate
// that is not half of a pair reads as U+FFFD.
std::optional<Json> analizza(std::string_view testo);

// The text with each escaped surrogate that is not half of a pair written as the escape of U+FFFD, as a
// JavaScript host reads it; nothing when there is none.
std::optional<std::string> senzaSurrogatiSoli(std::string_view testo);

// The same, except that a number too large for a double reads as null instead of making the whole text
// unreadable: one such number in a file of settings loses that value alone.
std::optional<Json> analizzaSenzaEccessi(std::string_view testo);

// Compact text with sorted keys, "/" unescaped, non-ASCII raw; invalid UTF-8 replaced.
std::string compatto(const Json& valore);

// The member under `chiave` when `oggetto` is an object holding it, else nullptr.
const Json* membro(const Json& oggetto, const std::string& chiave);

// The string member, or nothing when missing or of another type.
std::optional<std::string> stringa(const Json& oggetto, const std::string& chiave);

// The value as a list of strings, or nothing when it is not an array of strings only.
std::optional<std::vector<std::string>> stringhe(const Json& valore);

}  // namespace tesmo
