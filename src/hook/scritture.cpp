// The files a command line writes: a reading of its own, since a path is often quoted and the reading of
// commands drops quoted text. Still rough: it splits, unquotes and follows redirections and a cd of the line,
// and knows the few commands that write the files they name.
#include <algorithm>
#include <array>
#include <cctype>

#include "base/texto.hpp"
#include "hook/vigile.hpp"

namespace tesmo::Vigile {

namespace {

struct Parola {
  std::string testo{};
  bool esatta = true;  // the shell would expand nothing in it
};

// What the next word is, after a redirection operator.
enum class Attesa {
  parola,     // a word of the command
  scritto,    // a file written (>, >>, >|, &>, <>)
  dupOFile,   // after >&: another descriptor (digits or "-"), else a file written
  saltata,    // an input, a here-string
  documento,  // a here-document's delimiter
};

std::string_view nomeBase(std::string_view parola) {
  auto barra = parola.rfind('/');
  return barra == std::string_view::npos ? parola : parola.substr(barra + 1);
}

bool cifre(std::string_view parola) {
  return !parola.empty() &&
         std::all_of(parola.begin(), parola.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The positions of a command's operands after its own options, given which short options (`brevi`) and long
// options (`lunghi`, each as " --x ") take the next word as their value; `opzioni` gets the option words.
std::vector<std::size_t> operandi(const std::vector<Parola>& parole, std::size_t da, std::string_view brevi,
                                  std::string_view lunghi, std::vector<std::string_view>* opzioni = nullptr) {
  std::vector<std::size_t> trovati;
  bool finite = false;
  for (std::size_t i = da; i < parole.size(); ++i) {
    std::string_view p = parole[i].testo;
    if (finite || p.size() < 2 || p[0] != '-') {
      trovati.push_back(i);
      continue;
    }
    if (p == "--") {
      finite = true;
      continue;
    }
    if (opzioni != nullptr) opzioni->push_back(p);
    if (p[1] == '-') {
      if (p.find('=') == std::string_view::npos &&
          lunghi.find(" " + std::string(p) + " ") != std::string_view::npos)
        ++i;
      continue;
    }
    for (std::size_t k = 1; k < p.size(); ++k) {
      if (brevi.find(p[k]) == std::string_view::npos) continue;
      if (k + 1 == p.size()) ++i;  // the value is the next word; else the rest of this one
      break;
    }
  }
  return trovati;
}

// The value of an option that names a folder (cp -t DIR, --target-directory=DIR), if given.
std::optional<Parola> valoreDi(const std::vector<Parola>& parole, std::size_t da, char breve,
                               std::string_view lungo) {
  std::optional<Parola> valore;
  for (std::size_t i = da; i < parole.size(); ++i) {
    std::string_view p = parole[i].testo;
    if (p == "--") break;
    if (p.size() < 2 || p[0] != '-') continue;
    if (p == lungo || (p.size() == 2 && p[1] == breve)) {
      if (i + 1 < parole.size()) valore = parole[i + 1];
    } else if (p.rfind(std::string(lungo) + "=", 0) == 0) {
      valore = Parola{std::string(p.substr(lungo.size() + 1)), parole[i].esatta};
    } else if (p[1] == breve) {
      valore = Parola{std::string(p.substr(2)), parole[i].esatta};
    }
  }
  return valore;
}

bool haOpzione(const std::vector<std::string_view>& opzioni, std::string_view lunga, char breve) {
  return std::any_of(opzioni.begin(), opzioni.end(), [&](std::string_view o) {
    if (o == lunga) return true;
    return breve != 0 && o.size() >= 2 && o[1] != '-' && o.find(breve) != std::string_view::npos;
  });
}

// A short option group of sed that edits in place: "-i", "-i.bak", "-ni"; an "e", "f" or "l" before it
// takes the rest as its value.
bool sulPosto(std::string_view opzione) {
  if (opzione == "--in-place" || opzione.rfind("--in-place=", 0) == 0) return true;
  if (opzione.size() < 2 || opzione[1] == '-') return false;
  for (std::size_t k = 1; k < opzione.size(); ++k) {
    if (opzione[k] == 'i') return true;
    if (opzione[k] == 'e' || opzione[k] == 'f' || opzione[k] == 'l') return false;
  }
  return false;
}

constexpr std::array<bool, 256> tabella(std::string_view byte) {
  std::array<bool, 256> t{};
  for (char b : byte) t[static_cast<unsigned char>(b)] = true;
  return t;
}
// The bytes that end a run of ordinary ones outside quotes, and inside double quotes.
constexpr auto kSpeciali = tabella(" \t\r\n;()`|&><#'\"\\~$*?[");
constexpr auto kInDoppie = tabella("\"\\$`");

bool parolaChiave(std::string_view p) {
  return p == "if" || p == "then" || p == "else" || p == "elif" || p == "do" || p == "while" || p == "until";
}

bool eShell(std::string_view nome) {
  return nome == "sh" || nome == "bash" || nome == "zsh" || nome == "dash" || nome == "ksh";
}

// The commands whose words say what they write (cd: where the next ones are read from; a shell, eval
// and tesmo fai: a command line of their own).
bool scriveParole(std::string_view nome) {
  return nome == "cd" || nome == "pushd" || nome == "tee" || nome == "sed" || nome == "cp" || nome == "mv" ||
         nome == "install" || nome == "truncate" || nome == "rm" || nome == "unlink" || nome == "git" ||
         eShell(nome) || nome == "eval" || nome == "tesmo";
}

// A nested command line is read to this depth.
constexpr int kProfondita = 4;

// What a command's words are kept for, as far as its first words tell.
enum class Parole { daVedere, tenute, lasciate };

// Whether the line may write a file it names: it holds a ">", or the name of a command that writes what
// it names, as a word of its own. Far cheaper than the reading, which most lines then need not.
bool forseScrive(std::string_view r) {
  if (r.find('>') != std::string_view::npos) return true;
  // What may stand before a command's name: a separator, a quote, a path's last slash, a backslash.
  constexpr auto confine = tabella(" \t\r\n;&|(`{\"'/\\");
  auto minuscola = [](char c) { return c >= 'a' && c <= 'z'; };
  for (std::size_t i = 0, n = r.size(); i < n;) {
    if (!minuscola(r[i])) {
      ++i;
      continue;
    }
    auto j = i;
    while (j < n && minuscola(r[j])) ++j;
    bool parola = (i == 0 || confine[static_cast<unsigned char>(r[i - 1])]) &&
                  (j == n || !(std::isalnum(static_cast<unsigned char>(r[j])) || r[j] == '_' || r[j] == '-'));
    if (parola && j - i >= 2 && j - i <= 8) {
      auto nome = r.substr(i, j - i);
      if (nome == "tee" || nome == "sed" || nome == "cp" || nome == "mv" || nome == "install" ||
          nome == "truncate" || nome == "rm" || nome == "unlink" || nome == "checkout" || nome == "restore")
        return true;
    }
    i = j;
  }
  return false;
}

class LetturaScritture {
 public:
  explicit LetturaScritture(std::vector<Scritto>& uscita, std::optional<std::string> base = std::string(),
                            int profondita = 0)
      : uscita_(uscita), base_(std::move(base)), profondita_(profondita) {}

  void leggi(std::string_view r) {
    std::size_t i = 0;
    const std::size_t n = r.size();
    while (i < n) {
      char c = r[i];
      if (!speciale(c)) {
        auto j = i;
        while (j < n && !speciale(r[j])) ++j;
        parola_.append(r.data() + i, j - i);
        inParola_ = true;
        i = j;
        continue;
      }
      switch (c) {
        case ' ':
        case '\t':
        case '\r':
          finisciParola();
          ++i;
          break;
        case '\n':
          finisciComando();
          i = oltreDocumenti(r, i + 1);
          break;
        case ';':
        case '(':
        case ')':
        case '`':
        case '|':
          finisciComando();
          ++i;
          break;
        case '&':
          if (i + 1 < n && r[i + 1] == '>') {
            finisciParola();
            i += (i + 2 < n && r[i + 2] == '>') ? 3 : 2;
            attesa_ = Attesa::scritto;
          } else {
            finisciComando();
            ++i;
          }
          break;
        case '>':
        case '<':
          i = redirezione(r, i);
          break;
        case '#':
          if (inParola_) {
            parola_ += c;
            ++i;
          } else {
            auto fine = r.find('\n', i);
            i = fine == std::string_view::npos ? n : fine;
          }
          break;
        case '\'': {
          auto fine = r.find('\'', i + 1);
          if (fine == std::string_view::npos) fine = n;
          parola_.append(r.substr(i + 1, fine - i - 1));
          inParola_ = true;
          i = std::min(fine + 1, n);
          break;
        }
        case '"':
          i = doppie(r, i + 1);
          break;
        case '\\':
          if (i + 1 < n && r[i + 1] != '\n') {
            parola_ += r[i + 1];
            inParola_ = true;
          }
          i += 2;
          break;
        case '~':
          if (!inParola_) esatta_ = false;
          parola_ += c;
          inParola_ = true;
          ++i;
          break;
        default:  // $ * ? [: what the shell would expand
          esatta_ = false;
          parola_ += c;
          inParola_ = true;
          ++i;
          break;
      }
    }
    finisciComando();
  }

 private:
  static bool speciale(char c) { return kSpeciali[static_cast<unsigned char>(c)]; }

  // Inside double quotes from `i`: a backslash quotes only $ ` " \ and a line feed; $ and ` expand.
  std::size_t doppie(std::string_view r, std::size_t i) {
    inParola_ = true;
    while (i < r.size()) {
      auto j = i;
      while (j < r.size() && !kInDoppie[static_cast<unsigned char>(r[j])]) ++j;
      parola_.append(r.substr(i, j - i));
      if (j >= r.size()) return j;
      char c = r[j];
      if (c == '"') return j + 1;
      if (c == '\\' && j + 1 < r.size()) {
        char dopo = r[j + 1];
        if (dopo == '"' || dopo == '\\' || dopo == '$' || dopo == '`') {
          parola_ += dopo;
        } else if (dopo != '\n') {
          parola_ += c;
          parola_ += dopo;
        }
        i = j + 2;
        continue;
      }
      if (c != '\\') esatta_ = false;
      parola_ += c;
      i = j + 1;
    }
    return i;
  }

  std::size_t redirezione(std::string_view r, std::size_t i) {
    // "2>": the digits before the operator name a descriptor, not a word.
    if (inParola_ && esatta_ && cifre(parola_)) {
      azzera();
    } else {
      finisciParola();
    }
    auto a = [&](std::size_t k) { return i + k < r.size() ? r[i + k] : '\0'; };
    if (r[i] == '>') {
      if (a(1) == '&') {
        attesa_ = Attesa::dupOFile;
        return i + 2;
      }
      attesa_ = Attesa::scritto;
      return i + ((a(1) == '>' || a(1) == '|') ? 2 : 1);
    }
    if (a(1) == '<') {
      if (a(2) == '<') {
        attesa_ = Attesa::saltata;
        return i + 3;
      }
      attesa_ = Attesa::documento;
      return i + (a(2) == '-' ? 3 : 2);
    }
    if (a(1) == '>') {
      attesa_ = Attesa::scritto;
      return i + 2;
    }
    attesa_ = Attesa::saltata;
    return i + (a(1) == '&' ? 2 : 1);
  }

  // Past the bodies of the here-documents the line just ended opened, each up to its delimiter's line.
  std::size_t oltreDocumenti(std::string_view r, std::size_t i) {
    for (const auto& delimitatore : documenti_) {
      while (i < r.size()) {
        auto fine = r.find('\n', i);
        if (fine == std::string_view::npos) fine = r.size();
        auto riga = r.substr(i, fine - i);
        while (!riga.empty() && riga.front() == '\t') riga.remove_prefix(1);
        if (!riga.empty() && riga.back() == '\r') riga.remove_suffix(1);
        i = std::min(fine + 1, r.size());
        if (riga == delimitatore) break;
      }
    }
    documenti_.clear();
    return i;
  }

  void azzera() {
    parola_.clear();
    inParola_ = false;
    esatta_ = true;
  }

  void finisciParola() {
    if (!inParola_) return;
    // Copied, not moved, where kept: the word's buffer serves the next word, and most words are dropped.
    switch (std::exchange(attesa_, Attesa::parola)) {
      case Attesa::parola:
        // Most commands write nothing they name: once the command's own name says so, its words are
        // dropped as they come (its redirections still count).
        if (tenere_ == Parole::daVedere) tenere_ = decidi(parola_);
        if (tenere_ != Parole::lasciate) parole_.push_back({parola_, esatta_});
        break;
      case Attesa::dupOFile:
        if (cifre(parola_) || parola_ == "-") break;
        [[fallthrough]];
      case Attesa::scritto:
        redirette_.push_back({parola_, esatta_});
        break;
      case Attesa::documento:
        documenti_.push_back(parola_);
        break;
      case Attesa::saltata:
        break;
    }
    azzera();
  }

  // Whether the command whose next word is `parola` may write what it names: still unknown after an
  // assignment or a word that opens a compound command; a wrapper keeps every word for primaParola.
  static Parole decidi(std::string_view parola) {
    if (parolaChiave(parola) || parola == "{" || parola == "}" || parola == "!") return Parole::daVedere;
    if (parola.find('=') != std::string_view::npos && parola.rfind('-', 0) != 0) return Parole::daVedere;
    return eInvolucro(parola) || scriveParole(nomeBase(parola)) ? Parole::tenute : Parole::lasciate;
  }

  void finisciComando() {
    finisciParola();
    attesa_ = Attesa::parola;
    if (!redirette_.empty() || tenere_ == Parole::tenute) comando();
    parole_.clear();
    redirette_.clear();
    tenere_ = Parole::daVedere;
  }

  void scrivi(const Parola& p, bool cartella = false, const std::optional<std::string>& dove = {}) {
    const auto& base = dove ? dove : base_;
    if (!p.esatta || p.testo.empty() || p.testo == "-" || p.testo.rfind("/dev/", 0) == 0) return;
    if (p.testo.front() == '/') {
      uscita_.push_back({p.testo, cartella});
    } else if (base) {
      uscita_.push_back({base->empty() ? p.testo : *base + "/" + p.testo, cartella});
    }
  }

  // The folder a cd moves to, as the line spells it from where it started; nothing once it cannot be known.
  static std::optional<std::string> unisci(const std::optional<std::string>& base, const Parola& verso) {
    if (!verso.esatta || verso.testo.empty() || verso.testo == "-") return std::nullopt;
    if (verso.testo.front() == '/') return verso.testo;
    if (!base) return std::nullopt;
    return base->empty() ? verso.testo : *base + "/" + verso.testo;
  }

  void comando() {
    for (const auto& r : redirette_) scrivi(r);
    if (tenere_ != Parole::tenute) return;
    // The words a compound command begins with, then what primaParola drops.
    std::size_t chiave = 0;
    while (chiave < parole_.size() && parolaChiave(parole_[chiave].testo)) ++chiave;
    if (chiave < parole_.size() &&
        (decidi(parole_[chiave].testo) == Parole::daVedere || eInvolucro(parole_[chiave].testo))) {
      std::vector<std::string> testi;
      testi.reserve(parole_.size() - chiave);
      for (auto i = chiave; i < parole_.size(); ++i) testi.push_back(parole_[i].testo);
      primaParola(testi);
      chiave = parole_.size() - testi.size();
    }
    auto& parole = parole_;
    parole.erase(parole.begin(), parole.begin() + static_cast<std::ptrdiff_t>(chiave));
    if (parole.empty()) return;
    auto nome = nomeBase(parole[0].testo);
    if (nome == "cd" || nome == "pushd") {
      auto ops = operandi(parole, 1, "", "");
      base_ = ops.size() == 1 ? unisci(base_, parole[ops[0]]) : std::nullopt;
    } else if (nome == "tee") {
      for (auto i : operandi(parole, 1, "", "")) scrivi(parole[i]);
    } else if (nome == "sed") {
      sed(parole);
    } else if (nome == "cp" || nome == "mv" || nome == "install") {
      copia(parole, nome);
    } else if (nome == "truncate") {
      for (auto i : operandi(parole, 1, "sr", " --size --reference ")) scrivi(parole[i]);
    } else if (nome == "rm" || nome == "unlink") {
      for (auto i : operandi(parole, 1, "", "")) scrivi(parole[i], true);
    } else if (nome == "git") {
      git(parole);
    } else if (eShell(nome) || nome == "eval" ||
               (nome == "tesmo" && parole.size() > 1 && parole[1].testo == "fai")) {
      annidata(parole, nome);
    }
  }

  // The command line a shell runs with -c, eval runs, or tesmo fai runs under its semaphore, read from the
  // same folder; a cd in it moves nothing outside.
  void annidata(const std::vector<Parola>& parole, std::string_view nome) {
    if (profondita_ >= kProfondita) return;
    std::string riga;
    if (eShell(nome)) {
      std::vector<std::string_view> opzioni;
      auto ops = operandi(parole, 1, "oO", " --rcfile --init-file ", &opzioni);
      bool c = std::any_of(opzioni.begin(), opzioni.end(), [](std::string_view o) {
        return o[1] != '-' && o.find('c') != std::string_view::npos;
      });
      if (!c || ops.empty()) return;
      riga = parole[ops.front()].testo;
    } else {
      for (std::size_t i = nome == "eval" ? 1 : 2; i < parole.size(); ++i)
        riga += (riga.empty() ? "" : " ") + parole[i].testo;
    }
    if (forseScrive(riga)) LetturaScritture(uscita_, base_, profondita_ + 1).leggi(riga);
  }

  void sed(const std::vector<Parola>& parole) {
    std::vector<std::string_view> opzioni;
    auto ops = operandi(parole, 1, "efl", " --expression --file --line-length ", &opzioni);
    if (!std::any_of(opzioni.begin(), opzioni.end(), sulPosto)) return;
    // BSD's "-i ''" leaves an empty word; without -e or -f the first operand is the script.
    std::erase_if(ops, [&](std::size_t i) { return parole[i].testo.empty(); });
    bool copione = std::any_of(opzioni.begin(), opzioni.end(), [](std::string_view o) {
      return o == "--expression" || o == "--file" || o.rfind("--expression=", 0) == 0 ||
             o.rfind("--file=", 0) == 0 || (o[1] != '-' && o.find_first_of("ef") != std::string_view::npos);
    });
    for (std::size_t k = copione ? 0 : 1; k < ops.size(); ++k) scrivi(parole[ops[k]]);
  }

  // cp, mv, install: the destination, and each source's name in it (the destination may be a folder); a
  // move writes its sources too.
  void copia(const std::vector<Parola>& parole, std::string_view nome) {
    std::vector<std::string_view> opzioni;
    auto ops = operandi(parole, 1, nome == "install" ? "tSmog" : "tS",
                        " --target-directory --suffix --mode --owner --group --strip-program ", &opzioni);
    if (nome == "install" && haOpzione(opzioni, "--directory", 'd')) {
      for (auto i : ops) scrivi(parole[i]);
      return;
    }
    auto cartella = valoreDi(parole, 1, 't', "--target-directory");
    std::vector<std::size_t> fonti = ops;
    if (!cartella) {
      if (ops.size() < 2) return;
      cartella = parole[ops.back()];
      fonti.pop_back();
      scrivi(*cartella);
    }
    for (auto i : fonti) {
      if (nome == "mv") scrivi(parole[i], true);
      auto dentro = *cartella;
      std::string_view fonte = parole[i].testo;
      while (fonte.size() > 1 && fonte.back() == '/')
        fonte.remove_suffix(1);  // "cp -r lib/ src" makes src/lib
      auto nomeFonte = nomeBase(fonte);
      if (nomeFonte.empty()) continue;
      if (!dentro.testo.empty() && dentro.testo.back() != '/') dentro.testo += '/';
      dentro.testo += nomeFonte;
      dentro.esatta = dentro.esatta && parole[i].esatta;
      scrivi(dentro);
    }
  }

  void git(const std::vector<Parola>& parole) {
    std::optional<std::string> dove = base_;
    std::size_t i = 1;
    for (; i < parole.size() && parole[i].testo.rfind('-', 0) == 0; ++i) {
      const auto& p = parole[i].testo;
      if (p == "-C" && i + 1 < parole.size()) {
        dove = unisci(dove, parole[++i]);
      } else if ((p == "-c" || p == "--git-dir" || p == "--work-tree" || p == "--namespace") &&
                 i + 1 < parole.size()) {
        ++i;
      }
    }
    if (i >= parole.size()) return;
    const auto& sotto = parole[i].testo;
    std::vector<std::string_view> opzioni;
    std::vector<std::size_t> ops;
    if (sotto == "checkout") {
      ops = operandi(parole, i + 1, "bB", " --orphan --conflict --pathspec-from-file ", &opzioni);
    } else if (sotto == "restore") {
      ops = operandi(parole, i + 1, "s", " --source --pathspec-from-file ", &opzioni);
      // Only the index, not the files: nothing written that an edit would write.
      if (haOpzione(opzioni, "--staged", 'S') && !haOpzione(opzioni, "--worktree", 'W')) return;
    } else {
      return;
    }
    for (auto k : ops) scrivi(parole[k], true, dove);
  }

  std::vector<Scritto>& uscita_;
  std::string parola_;
  bool inParola_ = false;
  bool esatta_ = true;
  Attesa attesa_ = Attesa::parola;
  std::vector<Parola> parole_;
  Parole tenere_ = Parole::daVedere;
  std::vector<Parola> redirette_;
  std::vector<std::string> documenti_;
  std::optional<std::string> base_;  // where a cd of the line has moved, from the start
  int profondita_ = 0;
};

}  // namespace

std::vector<Scritto> scrittiDa(std::string_view riga) {
  std::vector<Scritto> scritti;
  if (forseScrive(riga)) LetturaScritture(scritti).leggi(riga);
  return scritti;
}

}  // namespace tesmo::Vigile
