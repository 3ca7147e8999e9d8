// Capitals on a file system that does not tell them apart (macOS's default volumes): there "SRC/x.c" and
// "src/x.c" are one file, and "refs/heads/Tesmo/Raccolta" is the loose ref of "tesmo/raccolta".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tesmo {

// How a project's paths and branch names are compared: as texts (canonical equivalence), or, in a project
// whose file system or git ignores case, case-folded too.
enum class Maiuscole { contano, ignorate };

// Maiuscole::ignorate when `ignora`.
constexpr Maiuscole maiuscole(bool ignora) { return ignora ? Maiuscole::ignorate : Maiuscole::contano; }

// The composed form, case-folded; text that is not valid UTF-8 comes back with only its ASCII letters
// lowered.
std::string piega(std::string_view testo);

// The comparisons of texto.hpp, case-folded under Maiuscole::ignorate; under Maiuscole::contano they are
// those very functions.
bool uguali(std::string_view a, std::string_view b, Maiuscole m);
bool iniziaCon(std::string_view testo, std::string_view prefisso, Maiuscole m);
// What follows `prefisso` in `testo`, which begins with it as iniziaCon(testo, prefisso, m) tells.
std::string restoDopo(std::string_view testo, std::string_view prefisso, Maiuscole m);
bool finisceCon(std::string_view testo, std::string_view suffisso, Maiuscole m);
bool contiene(const std::vector<std::string>& elenco, std::string_view testo, Maiuscole m);

// Whether the file system holding `cartella` does not tell capitals apart. Asked of the system where it can
// say (pathconf's _PC_CASE_SENSITIVE), else found by looking the folder up with its letters' case swapped.
// False when it cannot tell.
bool cartellaSenzaMaiuscole(const std::string& cartella);

}  // namespace tesmo
