// A JSON text changed in place, the way a careful person edits a file by hand: each change touches only the
// bytes of the member or element it adds, replaces or takes away; spacing, order and numbers elsewhere stay.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tesmo::Pannello {

using JsonOrdinato = nlohmann::ordered_json;

class Documento {
 public:
  // A step down: an object's key or an array's index.
  struct Passo {
    Passo(std::string k) : chiave(std::move(k)) {}      // NOLINT: a path reads as a list of keys and indexes
    Passo(const char* k) : chiave(k) {}                 // NOLINT
    Passo(std::size_t i) : indice(i), eIndice(true) {}  // NOLINT
    std::string chiave{};
    std::size_t indice = 0;
    bool eIndice = false;
  };
  using Percorso = std::vector<Passo>;

  // Nothing when the text is not one JSON value.
  static std::optional<Documento> da(std::string testo);

  const std::string& testo() const { return testo_; }

  // The value at the path, as parsed; nothing when the path leads nowhere.
  std::optional<JsonOrdinato> valore(const Percorso& dove) const;
  // An object's keys, or an array's length as that many empty strings; nothing for anything else.
  std::optional<std::vector<std::string>> figli(const Percorso& dove) const;

  // Takes away the member or element at the path, with the separator that went with it.
  bool togli(const Percorso& dove);
  // Adds a member (`chiave` given) to the object, or an element to the array, at the path, last, laid out
  // like its neighbours.
  bool aggiungi(const Percorso& dove, const std::optional<std::string>& chiave, const JsonOrdinato& valore);
  // Writes `valore` in place of the value at the path.
  bool sostituisci(const Percorso& dove, const JsonOrdinato& valore);

  struct Nodo;

 private:
  explicit Documento(std::string testo) : testo_(std::move(testo)) {}
  const Nodo* trova(const Nodo& radice, const Percorso& dove, const Nodo** genitore = nullptr,
                    std::size_t* indice = nullptr) const;
  std::optional<Nodo> analizza() const;
  // The value as text for a place whose line starts with `rientro`: pretty when the file is laid out on
  // lines.
  std::string scritto(const JsonOrdinato& valore, const std::string& rientro, bool suRighe) const;

  std::string testo_;
};

}  // namespace tesmo::Pannello
