// A strict JSON reader that walks the text without building a document, so that the registry decodes
// straight into its records. It accepts exactly what `analizza` accepts (nlohmann's parser, lone surrogate
// escapes read as U+FFFD).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesmo {

struct ErroreSintassi {};  // thrown on any text that is not JSON

struct NumeroJson {
  enum class Tipo { senzaSegno, intero, reale } tipo = Tipo::senzaSegno;
  std::uint64_t senzaSegno = 0;
  std::int64_t intero = 0;
  double reale = 0;
  bool interoEnorme = false;  // written as an integer, beyond every 64-bit range (then read as a double)
  double comeReale() const;
};

class LettoreJson {
 public:
  // `fidato`: the text was checked whole already, so strings are only walked to their closing quote.
  explicit LettoreJson(std::string_view testo, bool fidato = false);

  // The first character of the next value, after blanks: '{', '[', '"', 't', 'f', 'n' or a number's first.
  char prossimo();
  std::string stringa();
  // As stringa(), into `uscita`, whose memory is reused.
  void stringaIn(std::string& uscita);
  // As stringaIn, but a string without escapes comes back as it stands in the text, not copied.
  std::string_view stringaVista(std::string& riserva);
  // Checks a string as stringa() does, without keeping it.
  void saltaStringa();
  NumeroJson numero();
  bool booleano();
  void nullo();
  // Skips any one value, however deeply nested.
  void salta();

  // Walks an object: `perChiave(chiave)` must read the member's value.
  template <typename F>
  void oggetto(F perChiave) {
    atteso('{');
    if (prossimo() == '}') {
      ++pos_;
      return;
    }
    for (;;) {
      if (prossimo() != '"') throw ErroreSintassi{};
      auto chiave = stringa();
      atteso(':');
      perChiave(chiave);
      if (separatore('}')) return;
    }
  }

  // As oggetto, each key handed over as a view: into the text, or into a buffer of its own when escaped.
  template <typename F>
  void oggettoVisto(F perChiave) {
    atteso('{');
    if (prossimo() == '}') {
      ++pos_;
      return;
    }
    std::string riserva;
    for (;;) {
      if (prossimo() != '"') throw ErroreSintassi{};
      auto chiave = stringaVista(riserva);
      atteso(':');
      perChiave(chiave);
      if (separatore('}')) return;
    }
  }

  // Walks an array: `perElemento()` must read one element.
  template <typename F>
  void lista(F perElemento) {
    atteso('[');
    if (prossimo() == ']') {
      ++pos_;
      return;
    }
    for (;;) {
      perElemento();
      if (separatore(']')) return;
    }
  }

  // Walks a list that holds only strings in a checked text (fidato): `perVoce(voce)` gets each, as it
  // stands in the text when it has no escapes, else decoded into `riserva`, and says whether to go on.
  // Whether the list was walked to its end.
  template <typename F>
  bool stringheFidate(F perVoce, std::string& riserva) {
    atteso('[');
    if (prossimo() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      auto inizio = (prossimo(), pos_);
      bool avanti = false;
      if (oltreStringaFidata()) {
        pos_ = inizio;
        stringaIn(riserva);
        avanti = perVoce(std::string_view(riserva));
      } else {
        avanti = perVoce(t_.substr(inizio + 1, pos_ - inizio - 2));
      }
      // The compact form first: no blanks around the comma.
      if (pos_ < t_.size() && t_[pos_] == ',') {
        ++pos_;
      } else if (separatore(']')) {
        return true;
      }
      if (!avanti) return false;
    }
  }

  // In a checked text, of the strings between here and `fine`: whether one is written exactly as the plain
  // text `voce` (no quote, backslash or control byte in it, nor a blank, ',' or ']' first: semplice) ...
  bool scrittaEsatta(std::size_t fine, std::string_view voce) const;
  // ... and whether any is written otherwise than as its own ASCII bytes (an escape or a non-ASCII byte).
  bool soloAscii(std::size_t fine) const;
  static bool semplice(std::string_view voce);

  // Where the value at the next position ends, when `liste` (where the lists of a checked text begin and
  // end, ascending) knows it.
  std::optional<std::size_t> fineNota(const std::vector<std::pair<std::size_t, std::size_t>>* liste);
  // Moves on to `posizione` (a value's end that fineNota gave).
  void vaiA(std::size_t posizione) { pos_ = posizione; }

  // Nothing but blanks may follow the top-level value.
  void fine();

  std::size_t posizione() const { return pos_; }
  bool fidato() const { return fidato_; }

 private:
  void atteso(char c);
  bool separatore(char chiusura);  // true at the closing character, false after a comma
  void letterale(std::string_view parola);
  void punto(std::string& uscita, std::uint32_t codice);
  template <bool Conserva>
  void leggiStringa(std::string& uscita);
  // In a checked text: past the string at pos_ (its opening quote); whether it holds an escape.
  bool oltreStringaFidata();

  std::string_view t_;
  std::size_t pos_ = 0;
  bool fidato_ = false;
};

}  // namespace tesmo
