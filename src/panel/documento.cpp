#include "panel/documento.hpp"

#include <utility>

namespace tesmo::Pannello {

struct Documento::Nodo {
  char tipo = ' ';         // '{', '[' or ' ' for anything else
  std::size_t voce = 0;    // where the member (its key) or the element begins
  std::size_t inizio = 0;  // where its value begins
  std::size_t fine = 0;    // one past its value's end
  std::string chiave{};    // a member's key, decoded
  std::vector<Nodo> figli{};
};

namespace {

bool spazio(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Scanner {
  const std::string& t;
  std::size_t i = 0;

  void spazi() {
    while (i < t.size() && spazio(t[i])) ++i;
  }
  bool stringa() {
    if (i >= t.size() || t[i] != '"') return false;
    for (++i; i < t.size(); ++i) {
      if (t[i] == '\\') {
        ++i;
      } else if (t[i] == '"') {
        ++i;
        return true;
      }
    }
    return false;
  }
  bool valore(Documento::Nodo& n, int profondita) {
    if (profondita > 512 || i >= t.size()) return false;
    n.inizio = i;
    char c = t[i];
    if (c == '"') {
      if (!stringa()) return false;
    } else if (c == '{' || c == '[') {
      n.tipo = c;
      char chiusa = c == '{' ? '}' : ']';
      ++i;
      spazi();
      if (i < t.size() && t[i] == chiusa) {
        ++i;
      } else {
        for (;;) {
          spazi();
          Documento::Nodo figlio;
          figlio.voce = i;
          if (c == '{') {
            auto k = i;
            if (!stringa()) return false;
            auto chiave = JsonOrdinato::parse(t.substr(k, i - k), nullptr, false);
            if (!chiave.is_string()) return false;
            figlio.chiave = chiave.get<std::string>();
            spazi();
            if (i >= t.size() || t[i] != ':') return false;
            ++i;
            spazi();
          }
          if (!valore(figlio, profondita + 1)) return false;
          n.figli.push_back(std::move(figlio));
          spazi();
          if (i < t.size() && t[i] == ',') {
            ++i;
            continue;
          }
          if (i < t.size() && t[i] == chiusa) {
            ++i;
            break;
          }
          return false;
        }
      }
    } else {
      while (i < t.size() && !spazio(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
      if (i == n.inizio) return false;
    }
    n.fine = i;
    return true;
  }
};

// The spaces at the start of the line that holds `posizione`.
std::string rientroDi(const std::string& t, std::size_t posizione) {
  auto inizio = t.rfind('\n', posizione == 0 ? 0 : posizione - 1);
  inizio = inizio == std::string::npos ? 0 : inizio + 1;
  auto fine = inizio;
  while (fine < t.size() && (t[fine] == ' ' || t[fine] == '\t')) ++fine;
  return t.substr(inizio, fine - inizio);
}

}  // namespace

std::optional<Documento> Documento::da(std::string testo) {
  Documento d(std::move(testo));
  if (!d.analizza()) return std::nullopt;
  return d;
}

std::optional<Documento::Nodo> Documento::analizza() const {
  Scanner s{testo_};
  s.spazi();
  Nodo radice;
  if (!s.valore(radice, 0)) return std::nullopt;
  s.spazi();
  if (s.i != testo_.size()) return std::nullopt;
  return radice;
}

const Documento::Nodo* Documento::trova(const Nodo& radice, const Percorso& dove, const Nodo** genitore,
                                        std::size_t* indice) const {
  const Nodo* n = &radice;
  for (const auto& passo : dove) {
    const Nodo* prossimo = nullptr;
    std::size_t posto = 0;
    if (!passo.eIndice && n->tipo == '{') {
      // The last of equal keys is the one a JSON reader keeps.
      for (std::size_t k = 0; k < n->figli.size(); ++k) {
        if (n->figli[k].chiave == passo.chiave) prossimo = &n->figli[k], posto = k;
      }
    } else if (passo.eIndice && n->tipo == '[' && passo.indice < n->figli.size()) {
      prossimo = &n->figli[passo.indice], posto = passo.indice;
    }
    if (prossimo == nullptr) return nullptr;
    if (genitore) *genitore = n;
    if (indice) *indice = posto;
    n = prossimo;
  }
  return n;
}

std::optional<JsonOrdinato> Documento::valore(const Percorso& dove) const {
  auto radice = analizza();
  const Nodo* n = radice ? trova(*radice, dove) : nullptr;
  if (n == nullptr) return std::nullopt;
  auto v = JsonOrdinato::parse(testo_.substr(n->inizio, n->fine - n->inizio), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::optional<std::vector<std::string>> Documento::figli(const Percorso& dove) const {
  auto radice = analizza();
  const Nodo* n = radice ? trova(*radice, dove) : nullptr;
  if (n == nullptr || n->tipo == ' ') return std::nullopt;
  std::vector<std::string> chiavi;
  for (const auto& f : n->figli) chiavi.push_back(f.chiave);
  return chiavi;
}

std::string Documento::scritto(const JsonOrdinato& valore, const std::string& rientro, bool suRighe) const {
  // A name that is not UTF-8 (a path) is written with replacement characters rather than not at all.
  constexpr auto kSostituisci = nlohmann::detail::error_handler_t::replace;
  if (!suRighe) return valore.dump(-1, ' ', false, kSostituisci);
  std::string testo;
  for (char c : valore.dump(2, ' ', false, kSostituisci))
    testo += c == '\n' ? "\n" + rientro : std::string(1, c);
  return testo;
}

bool Documento::togli(const Percorso& dove) {
  auto radice = analizza();
  const Nodo* genitore = nullptr;
  std::size_t i = 0;
  if (!radice || dove.empty() || trova(*radice, dove, &genitore, &i) == nullptr) return false;
  const auto& f = genitore->figli;
  // Each way back undoes the matching way in of aggiungi, byte for byte.
  if (f.size() == 1) {
    testo_.erase(genitore->inizio + 1, genitore->fine - genitore->inizio - 2);
  } else if (i + 1 == f.size()) {
    testo_.erase(f[i - 1].fine, f[i].fine - f[i - 1].fine);
  } else {
    testo_.erase(f[i].voce, f[i + 1].voce - f[i].voce);
  }
  return true;
}

bool Documento::aggiungi(const Percorso& dove, const std::optional<std::string>& chiave,
                         const JsonOrdinato& valore) {
  auto radice = analizza();
  const Nodo* n = radice ? trova(*radice, dove) : nullptr;
  if (n == nullptr || n->tipo == ' ' || (n->tipo == '{') != chiave.has_value()) return false;
  auto nome = chiave ? scritto(JsonOrdinato(*chiave), "", false) + ": " : std::string();
  if (n->figli.empty()) {
    auto fuori = rientroDi(testo_, n->inizio);
    auto dentro = fuori + "  ";
    testo_.replace(n->inizio + 1, n->fine - n->inizio - 2,
                   "\n" + dentro + nome + scritto(valore, dentro, true) + "\n" + fuori);
    return true;
  }
  // Laid out like the last one: on a line of its own, or after it on the same line.
  const auto& ultimo = n->figli.back();
  auto prima = ultimo.voce;
  while (prima > 0 && spazio(testo_[prima - 1])) --prima;
  auto tra = testo_.substr(prima, ultimo.voce - prima);
  auto aCapo = tra.rfind('\n');
  bool suRighe = aCapo != std::string::npos;
  auto separatore = suRighe ? tra.substr(aCapo) : std::string(" ");
  auto rientro = suRighe ? separatore.substr(1) : std::string();
  testo_.insert(ultimo.fine, "," + separatore + nome + scritto(valore, rientro, suRighe));
  return true;
}

bool Documento::sostituisci(const Percorso& dove, const JsonOrdinato& valore) {
  auto radice = analizza();
  const Nodo* n = radice ? trova(*radice, dove) : nullptr;
  if (n == nullptr) return false;
  auto rientro = rientroDi(testo_, n->inizio);
  testo_.replace(n->inizio, n->fine - n->inizio,
                 scritto(valore, rientro, testo_.find('\n') != std::string::npos));
  return true;
}

}  // namespace tesmo::Pannello
