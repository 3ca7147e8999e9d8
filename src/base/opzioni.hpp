// Command-line options read against one table per program: every wrong word is named, never guessed at.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmo {

struct Opzione {
  enum class Valore { nessuno, testo, numero, intero };
  std::string_view nome;  // "--budget"
  Valore valore = Valore::nessuno;
  std::function<void(const std::string&)> usa;  // given the value as written ("" for a switch)
  double minimo = 0;                            // for numbers: the accepted range
  double massimo = 1e15;
};

// Reads `parole` from `da` on: options through the table, anything else into `libere` (a lone "-" is free
// too). The first problem as a person reads it ("opzione sconosciuta: --x", "--budget vuole un numero: abc"),
// or nothing when all is well.
std::optional<std::string> leggiOpzioni(const std::vector<std::string>& parole, std::size_t da,
                                        const std::vector<Opzione>& tabella,
                                        std::vector<std::string>& libere);

// A finite number of at least 0 written whole, as options and settings take it.
std::optional<double> numeroIntero(const std::string& testo, bool soloCifre);

}  // namespace tesmo
