// What the agents spend: the agent host's transcript lines read for their usage, each response counted
// once, priced with a table that is data (shipped, and overridden in config.json), summed per folder.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tesmo::Spesa {

using Json = nlohmann::json;

// Tokens of one response, or a sum of them, by the way each is billed.
struct Token {
  std::uint64_t ingresso = 0, uscita = 0, scrittura5m = 0, scrittura1h = 0, lettura = 0;
  std::uint64_t tutti() const { return ingresso + uscita + scrittura5m + scrittura1h + lettura; }
  Token& operator+=(const Token& altro);
  Token& operator-=(const Token& altro);
  bool operator==(const Token&) const = default;
};

// Dollars per million tokens.
struct Tariffe {
  double ingresso = 0, uscita = 0, scrittura5m = 0, scrittura1h = 0, lettura = 0;
  bool operator==(const Tariffe&) const = default;
};

// A request whose input (fresh, cache written and read) passes this many tokens is a long one.
inline constexpr std::uint64_t kSogliaLunga = 200000;

// One model's prices; `lungo` applies to a whole long request, for models that have such rates.
struct Prezzo {
  Tariffe base{};
  std::optional<Tariffe> lungo{};
  bool operator==(const Prezzo&) const = default;
};

struct Listino {
  std::map<std::string, Prezzo, std::less<>> modelli{};
  std::string data{}, fonte{};  // when and where the shipped table was taken
};

// The table in a price file ({"data", "fonte", "modelli": {id: {"ingresso", "uscita", "scrittura5m",
// "scrittura1h", "lettura", "oltre": {...}}}}), or config.json's `prezzi` member (the same
// "modelli" object, or the models themselves). Prices are dollars per million tokens; a model without cache
// prices takes the host's multiples of its input price (write 1.25× for 5 minutes, 2× for an hour, read
// 0.1×). Entries that are not prices are left out.
Listino listino(const Json& tabella);
// `sopra`'s models replace or join `base`'s.
Listino unisci(Listino base, const Listino& sopra);
// The model's price: its exact id, else the id without a trailing date ("-20250929"); nothing when unknown.
const Prezzo* prezzoDi(const Listino& listino, std::string_view modello);
// The dollars the tokens cost at the model's price (the long rates when `lungo` and the model has them).
double costo(const Prezzo& prezzo, const Token& token, bool lungo);

// What one transcript line says of a response.
struct Riga {
  std::string chiave{};  // message.id and requestId: the copies of one response share it (empty: none)
  std::string modello{}, cwd{};
  std::int64_t giorno = 0;  // the UTC day of its timestamp, in days since 1970
  Token token{};
  std::optional<double> costoScritto{};  // costUSD, as older transcripts carry it
  bool operator==(const Riga&) const = default;
};

// The line's usage, when it is an assistant line with a usage and a timestamp; nothing for anything else
// (other lines, broken JSON, odd types). Read defensively: the host calls its format internal.
std::optional<Riga> leggiRiga(std::string_view testo);

// The UTC day of an ISO 8601 time ("2026-01-02T23:59:59.123Z", or with an offset), or nothing.
std::optional<std::int64_t> giornoDi(std::string_view iso);

// A day's responses, each counted once with the copy that carries the most output tokens, summed per
// folder (the line's cwd) and model. Lines of other days are left out; a new day starts from nothing.
class Conto {
 public:
  // `cwd`: the folder the response counts for (a subagent's parent's), empty for the line's own.
  void aggiungi(const Riga& riga, std::int64_t oggi, std::string_view cwd = {});
  // Starts the day `oggi` from nothing, unless it is the conto's day already.
  void inizia(std::int64_t oggi);
  std::int64_t giorno() const { return giorno_; }

  struct Somma {
    Token token{};
    double costoScritto = 0;
    bool operator==(const Somma&) const = default;
  };
  struct Gruppo {
    std::string cwd, modello;
    bool lungo = false;     // requests past the model's long-context threshold
    bool conCosto = false;  // lines that carried costUSD
    auto operator<=>(const Gruppo&) const = default;
  };
  const std::map<Gruppo, Somma>& gruppi() const { return gruppi_; }

 private:
  struct Risposta {
    Gruppo gruppo;
    Token token;
    double costoScritto = 0;
  };
  void togli(const Risposta& r);
  void metti(const Risposta& r);
  std::int64_t giorno_ = INT64_MIN;
  std::unordered_map<std::string, Risposta> risposte_;
  std::map<Gruppo, Somma> gruppi_;
};

// One folder's spend as the prices say it.
struct Voce {
  double costo = 0;
  std::map<std::string, double> perModello{};              // dollars, by model
  std::map<std::string, std::uint64_t> tokenPerModello{};  // tokens, by model
  std::map<std::string, std::uint64_t> senzaPrezzo{};      // tokens of models with no price and no costUSD
  Voce& operator+=(const Voce& altra);
  bool operator==(const Voce&) const = default;
};

// The conto's folders priced: a model without a price costs what its lines' costUSD say, and its other
// tokens are counted as having no price.
std::map<std::string, Voce> perCartella(const Conto& conto, const Listino& listino);

// A project's spend today, as the observer leaves it for people to read (spesa.json in the data directory).
struct Riepilogo {
  std::int64_t giorno = 0;
  std::map<std::string, Voce> progetti{};  // by project key
  bool operator==(const Riepilogo&) const = default;
};
std::string inTesto(const Riepilogo& riepilogo);
std::optional<Riepilogo> riepilogoDa(std::string_view testo);
// Where it lies, and what it holds now (nothing when missing or broken).
std::string fileRiepilogo();
std::optional<Riepilogo> leggiRiepilogo();

// The host's transcript folder of a working folder: every character that is not an ASCII letter or digit
// becomes "-" (one for each UTF-16 unit, as the host's own replacement counts them).
std::string cartellaTrascrizioni(std::string_view cartella);

}  // namespace tesmo::Spesa
