#include "base/maiuscole.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/sistema.hpp"
#include "base/texto.hpp"

namespace tesmo {

namespace {

char bassa(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string basseAscii(std::string_view testo) {
  std::string uscita(testo);
  std::transform(uscita.begin(), uscita.end(), uscita.begin(), bassa);
  return uscita;
}

// Where a code point begins after `i` (invalid bytes count one each).
std::size_t dopoPunto(std::string_view testo, std::size_t i) {
  utf8proc_int32_t punto = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(testo.data() + i),
                            static_cast<utf8proc_ssize_t>(testo.size() - i), &punto);
  return i + static_cast<std::size_t>(n > 0 ? n : 1);
}

}  // namespace

std::string piega(std::string_view testo) {
  if (eAscii(testo)) return basseAscii(testo);
  utf8proc_uint8_t* uscita = nullptr;
  auto n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(testo.data()), static_cast<utf8proc_ssize_t>(testo.size()),
      &uscita, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
  if (n < 0) return basseAscii(testo);
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> guardia(uscita, &std::free);
  return std::string(reinterpret_cast<const char*>(uscita), static_cast<std::size_t>(n));
}

bool uguali(std::string_view a, std::string_view b, Maiuscole m) {
  if (m == Maiuscole::contano) return uguali(a, b);
  return a == b || piega(a) == piega(b);
}

bool iniziaCon(std::string_view testo, std::string_view prefisso, Maiuscole m) {
  if (m == Maiuscole::contano) return iniziaCon(testo, prefisso);
  if (testo.substr(0, prefisso.size()) == prefisso) return true;
  auto t = piega(testo);
  auto p = piega(prefisso);
  return std::string_view(t).substr(0, p.size()) == p;
}

std::string restoDopo(std::string_view testo, std::string_view prefisso, Maiuscole m) {
  if (m == Maiuscole::contano || testo.substr(0, prefisso.size()) == prefisso)
    return restoDopo(testo, prefisso);
  // Folding keeps an ASCII text's length; any other may grow or shrink, so the cut is looked for.
  if (eAscii(testo) && eAscii(prefisso))
    return std::string(testo.substr(std::min(prefisso.size(), testo.size())));
  auto cercato = piega(prefisso);
  for (std::size_t i = 0; i <= testo.size(); i = dopoPunto(testo, i)) {
    if (piega(testo.substr(0, i)) == cercato) return std::string(testo.substr(i));
    if (i == testo.size()) break;
  }
  return std::string(testo);
}

bool finisceCon(std::string_view testo, std::string_view suffisso, Maiuscole m) {
  if (m == Maiuscole::contano) return finisceCon(testo, suffisso);
  auto t = piega(testo);
  auto s = piega(suffisso);
  return t.size() >= s.size() && t.compare(t.size() - s.size(), s.size(), s) == 0;
}

bool contiene(const std::vector<std::string>& elenco, std::string_view testo, Maiuscole m) {
  if (m == Maiuscole::contano) return contiene(elenco, testo);
  auto cercato = piega(testo);
  return std::any_of(elenco.begin(), elenco.end(),
                     [&](const std::string& e) { return e == testo || piega(e) == cercato; });
}

bool cartellaSenzaMaiuscole(const std::string& cartella) { return Sistema::senzaMaiuscole(cartella); }

}  // namespace tesmo
