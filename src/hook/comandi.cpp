#include <algorithm>
#include <array>
#include <functional>

#include "base/texto.hpp"
#include "hook/rischi.hpp"
#include "hook/vigile.hpp"

namespace tesmo::Vigile {

namespace {

// Whether the character is the single byte `b` (compared without a call: this runs once per character).
bool e(std::string_view c, char b) { return c.size() == 1 && c[0] == b; }

bool separaComandi(std::string_view c) {
  return c.size() == 1 && (c[0] == ';' || c[0] == '|' || c[0] == '\n' || c[0] == '(' || c[0] == ')');
}
bool separaParole(std::string_view c) { return c.size() == 1 && (c[0] == ' ' || c[0] == '\t'); }
bool eAssegnazione(const std::string& p) { return p.find('=') != std::string::npos && p.rfind('-', 0) != 0; }

// A command that runs the words after its own options as the command.
struct Involucro {
  std::string_view nome{};
  std::string_view brevi{};   // short options whose value is the rest of the word, or the next word
  std::string_view lunghi{};  // long options whose value is the next word unless joined by "=", as " --x "
  std::size_t operandi = 0;   // words it reads before the command (timeout's duration)
};

constexpr Involucro kInvolucri[] = {
    {.nome = "command", .brevi = "", .lunghi = ""},
    {.nome = "env", .brevi = "uCS", .lunghi = " --unset --chdir --split-string "},
    {.nome = "exec", .brevi = "a", .lunghi = ""},
    {.nome = "nohup", .brevi = "", .lunghi = ""},
    {.nome = "setsid", .brevi = "", .lunghi = ""},
    {.nome = "time", .brevi = "fo", .lunghi = " --format --output "},
    {.nome = "sudo",
     .brevi = "ugpCDrtTUR",
     .lunghi = " --user --group --prompt --close-from --chdir --role --type --command-timeout --other-user "
               "--chroot --host "},
    {.nome = "doas", .brevi = "uC", .lunghi = ""},
    {.nome = "nice", .brevi = "n", .lunghi = " --adjustment "},
    {.nome = "timeout", .brevi = "sk", .lunghi = " --signal --kill-after ", .operandi = 1},
    {.nome = "stdbuf", .brevi = "ioe", .lunghi = " --input --output --error "},
    {.nome = "ionice", .brevi = "cn", .lunghi = " --class --classdata "},
};

// The wrapper a word names, also by its path.
const Involucro* involucro(std::string_view parola) {
  if (auto barra = parola.rfind('/'); barra != std::string_view::npos) parola.remove_prefix(barra + 1);
  for (const auto& i : kInvolucri) {
    if (i.nome == parola) return &i;
  }
  return nullptr;
}

// How many words an option of the wrapper takes: itself, and its value when that is the next word.
std::size_t paroleOpzione(const Involucro& involucro, std::string_view opzione) {
  if (opzione.rfind("--", 0) == 0) {
    if (opzione.find('=') != std::string_view::npos) return 1;
    auto cercata = " " + std::string(opzione) + " ";
    return involucro.lunghi.find(cercata) != std::string_view::npos ? 2 : 1;
  }
  // Short options may be grouped ("-Eu x"); the first that takes a value takes the rest of the word.
  for (std::size_t k = 1; k < opzione.size(); ++k) {
    if (involucro.brevi.find(opzione[k]) != std::string_view::npos) return k + 1 == opzione.size() ? 2 : 1;
  }
  return 1;
}

// The index of the first word after a wrapper's options, values and operands.
std::size_t dopoInvolucro(const Involucro& involucro, const std::vector<std::string>& parole, std::size_t i) {
  bool opzioni = true;
  while (i < parole.size()) {
    const auto& p = parole[i];
    if (opzioni && p == "--") {
      opzioni = false;
      ++i;
    } else if (opzioni && p.rfind('-', 0) == 0) {
      i += paroleOpzione(involucro, p);
    } else if (eAssegnazione(p)) {
      ++i;
    } else {
      break;
    }
  }
  return std::min(i + involucro.operandi, parole.size());
}

}  // namespace

bool eInvolucro(std::string_view parola) { return involucro(parola) != nullptr; }

void primaParola(std::vector<std::string>& parole) {
  std::size_t i = 0;
  for (;;) {
    while (i < parole.size() && eAssegnazione(parole[i])) ++i;
    if (i < parole.size() && (parole[i] == "{" || parole[i] == "}" || parole[i] == "!")) {
      ++i;
    } else if (const auto* w = i < parole.size() ? involucro(parole[i]) : nullptr) {
      i = dopoInvolucro(*w, parole, i + 1);
    } else {
      break;
    }
  }
  parole.erase(parole.begin(), parole.begin() + static_cast<std::ptrdiff_t>(i));
}

namespace {

// The line read in one pass, one user-perceived character at a time, handing each command to `fai` as soon
// as it ends: time and memory stay linear in the line, whatever its length.
class Lettura {
 public:
  explicit Lettura(const std::function<bool(std::vector<std::string>&)>& fai) : fai_(fai) {}

  // Cleaning: quoted text and comments dropped, CR LF read as a line feed. Outside quotes a backslash
  // quotes the next character, as in the shell: before a line feed both go (a continued line), before
  // anything else that character stands for itself, a second backslash included, so an escaped backslash
  // before a line feed ends the line.
  void carattere(std::string_view c) {
    if (c.size() == 2 && c[0] == '\r' && c[1] == '\n') c = "\n";
    if (barra_) {
      barra_ = false;
      if (!e(c, '\n')) letterale(c);
      return;
    }
    if (commento_) {
      if (e(c, '\n')) {
        commento_ = false;
        tieni(c);
      }
    } else if (!quota_.empty()) {
      if (c.size() == quota_.size() && c[0] == quota_[0]) quota_ = {};
    } else if (e(c, '"') || e(c, '\'')) {
      quota_ = c;
      tieni(" ");
    } else if (e(c, '#') && (e(precedente_, ' ') || e(precedente_, '\n') || e(precedente_, '\t'))) {
      commento_ = true;
    } else if (e(c, '\\')) {
      barra_ = true;
    } else {
      tieni(c);
    }
  }

  // Gives false once `fai` asked to stop.
  bool fine() {
    if (barra_) tieni("\\");
    barra_ = false;
    if (eCommerciale_) dividi("&");
    eCommerciale_ = false;
    chiudi();
    return !fermo_;
  }
  bool fermo() const { return fermo_; }

  // The ASCII line, a run at a time where nothing can change the reading: quoted text and comments are
  // skipped to their end, and a run of ordinary bytes joins the word whole.
  void ascii(std::string_view riga) {
    std::size_t i = 0;
    while (i < riga.size() && !fermo_) {
      if (!quota_.empty() || commento_) {
        auto fine = riga.find(commento_ ? '\n' : quota_.front(), i);
        if (fine == std::string_view::npos) return;
        i = fine;
        carattere(riga.substr(i++, 1));
      } else if (!speciale(riga[i]) && !barra_ && !eCommerciale_) {
        auto j = i;
        while (j < riga.size() && !speciale(riga[j])) ++j;
        parola_.append(riga.data() + i, j - i);
        precedente_ = riga.substr(j - 1, 1);
        pezzo_ = true;
        i = j;
      } else {
        auto n = (riga[i] == '\r' && i + 1 < riga.size() && riga[i + 1] == '\n') ? 2 : 1;
        carattere(riga.substr(i, n));
        i += n;
      }
    }
  }

 private:
  void tieni(std::string_view c) {
    precedente_ = c;
    coppie(c);
  }

  // A character that only joins the word, whatever it is.
  void letterale(std::string_view c) {
    if (eCommerciale_) dividi("&");
    eCommerciale_ = false;
    if (fermo_) return;
    precedente_ = "\\";  // within a word: a "#" after it starts no comment
    pezzo_ = true;
    parola_ += c;
  }

  // "&&" reads as ";". ("||" needs no such step: two bars are two separators with nothing between.)
  void coppie(std::string_view c) {
    if (eCommerciale_) {
      eCommerciale_ = false;
      if (e(c, '&')) return dividi(";");
      dividi("&");
    }
    if (e(c, '&')) {
      eCommerciale_ = true;
    } else {
      dividi(c);
    }
  }

  void dividi(std::string_view c) {
    if (fermo_) return;
    if (separaComandi(c)) return chiudi();
    pezzo_ = true;
    if (!separaParole(c)) {
      parola_ += c;
    } else if (!parola_.empty()) {
      parole_.push_back(std::move(parola_));
      parola_.clear();
    }
  }

  void chiudi() {
    if (fermo_ || !pezzo_) return;
    if (!parola_.empty()) parole_.push_back(std::move(parola_));
    parola_.clear();
    primaParola(parole_);
    if (!fai_(parole_)) fermo_ = true;
    parole_.clear();
    pezzo_ = false;
  }

  // The bytes that quote, comment, continue, separate or pair.
  static bool speciale(char c) {
    static const auto tabella = [] {
      std::array<bool, 256> t{};
      for (unsigned char b : std::string_view("\"'#\\&;|\n\r() \t")) t[b] = true;
      return t;
    }();
    return tabella[static_cast<unsigned char>(c)];
  }

  const std::function<bool(std::vector<std::string>&)>& fai_;
  std::string_view quota_{};
  bool commento_ = false;
  bool barra_ = false;
  bool eCommerciale_ = false;
  std::string_view precedente_ = " ";
  bool pezzo_ = false;
  bool fermo_ = false;
  std::string parola_;
  std::vector<std::string> parole_;
};

// Calls `fai` with each command of the line in order, until it gives false.
void perOgniComando(std::string_view riga, const std::function<bool(std::vector<std::string>&)>& fai) {
  Lettura lettura(fai);
  if (eAscii(riga)) {
    lettura.ascii(riga);
  } else {
    Grafemi scorri(riga);
    while (auto c = scorri.prossimo()) {
      lettura.carattere(*c);
      if (lettura.fermo()) return;
    }
  }
  if (!lettura.fermo()) lettura.fine();
}

bool eParola(const std::vector<std::string>& argomenti, std::initializer_list<std::string_view> cercate) {
  return std::any_of(argomenti.begin(), argomenti.end(), [&](const std::string& a) {
    return std::find(cercate.begin(), cercate.end(), a) != cercate.end();
  });
}

std::string testoUnione() {
  return "Tesmo: le unioni le fa Tesmo, una alla volta. Salva tutto e lancia: " + eseguibileTesmo() +
         " pronto \"cosa hai fatto\"";
}

bool eRaccolta(const std::string& parola) {
  return parola == kRamoRaccolta || parola == "refs/heads/" + std::string(kRamoRaccolta);
}

// Whether the git subcommand writes tesmo/raccolta (moves, makes, renames, deletes, links or checks it out
// to commit on it): the queue's branch alone.
bool scriveRaccolta(const std::string& sotto, const std::vector<std::string>& argomenti) {
  auto nominata = std::any_of(argomenti.begin(), argomenti.end(), eRaccolta);
  if (sotto == "update-ref" || sotto == "worktree") return nominata;
  if (sotto == "symbolic-ref") {
    auto posizionali = std::count_if(argomenti.begin(), argomenti.end(),
                                     [](const std::string& a) { return a.rfind('-', 0) != 0; });
    return nominata && (posizionali >= 2 || eParola(argomenti, {"-d", "--delete"}));
  }
  if (sotto == "branch") {
    return nominata && eParola(argomenti, {"-f", "--force", "-m", "-M", "--move", "-c", "-C", "--copy", "-d",
                                           "-D", "--delete"});
  }
  if (sotto == "checkout" || sotto == "switch") {
    if (eParola(argomenti, {"--"}) && sotto == "checkout") return false;  // files taken from it: a read
    return std::any_of(argomenti.begin(), argomenti.end(), eRaccolta);
  }
  if (sotto == "fetch" || sotto == "pull") {
    return std::any_of(argomenti.begin(), argomenti.end(), [](const std::string& a) {
      auto dopo = a.rfind(':');
      return dopo != std::string::npos && eRaccolta(a.substr(dopo + 1));
    });
  }
  return false;
}

// git itself, also called by its path.
bool eGit(const std::string& parola) {
  return parola == "git" || (parola.size() > 4 && parola.compare(parola.size() - 4, 4, "/git") == 0);
}

std::optional<std::string> giudicaGit(const std::vector<std::string>& parole, const std::string& tronco,
                                      const std::vector<std::string>& protetti, std::string_view riga) {
  if (parole.empty() || !eGit(parole.front())) return std::nullopt;
  std::size_t i = 1;
  while (i < parole.size() && parole[i].rfind('-', 0) == 0) {
    bool conValore = parole[i] == "-C" || parole[i] == "-c";
    i += conValore ? 2 : 1;
  }
  if (i >= parole.size()) return std::nullopt;
  const auto& sotto = parole[i];
  std::vector<std::string> argomenti(parole.begin() + static_cast<std::ptrdiff_t>(i) + 1, parole.end());
  bool pulizia = eParola(argomenti, {"--abort", "--continue", "--quit", "--skip"});
  if (scriveRaccolta(sotto, argomenti)) {
    return "Tesmo: tesmo/raccolta la muove solo Tesmo. Per avere la raccolta nel tuo ramo: git merge "
           "tesmo/raccolta.";
  }
  if (auto ramo = ramoProtettoScritto(sotto, argomenti, protetti)) return testoRamoProtetto(*ramo);
  if (auto rifiuto = configurazioneRischiosa(sotto, argomenti, riga)) return rifiuto;
  if (sotto == "merge") {
    if (!pulizia && !eParola(argomenti, {kRamoRaccolta})) return testoUnione();
  } else if (sotto == "rebase") {
    auto remoto = "origin/" + tronco;
    if (!pulizia && eParola(argomenti, {tronco, remoto})) return testoUnione();
  } else if (sotto == "push") {
    return "Tesmo: niente push. Il tronco lo muove chi usa Tesmo, da Tesmo.";
  } else if (sotto == "add") {
    if (eParola(argomenti, {"-A", "--all", "."})) {
      return "Tesmo: aggiungi solo i tuoi file, per nome. git add -A prende anche il lavoro degli altri.";
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::vector<std::string>> comandi(std::string_view riga) {
  std::vector<std::vector<std::string>> risultato;
  perOgniComando(riga, [&](std::vector<std::string>& parole) {
    risultato.push_back(std::move(parole));
    return true;
  });
  return risultato;
}

namespace {

// The branches an agent may not make, move or delete: the trunk and the protected ones.
std::vector<std::string> intoccabili(const std::string& tronco, std::vector<std::string> protetti) {
  protetti.push_back(tronco);
  return protetti;
}

}  // namespace

std::optional<std::string> comandoPericoloso(std::string_view riga, const std::string& tronco,
                                             const std::vector<std::string>& protetti) {
  const auto intoccabili = Vigile::intoccabili(tronco, protetti);
  std::optional<std::string> rifiuto;
  perOgniComando(riga, [&](std::vector<std::string>& parole) {
    rifiuto = giudicaGit(parole, tronco, intoccabili, riga);
    return !rifiuto;
  });
  return rifiuto;
}

namespace {

// The first reserved entry whose words (`voci`, as split) begin the command.
std::optional<std::string> riservatoPer(const std::vector<std::string>& parole,
                                        const std::vector<std::vector<std::string>>& voci,
                                        const std::vector<std::string>& riservati) {
  for (std::size_t i = 0; i < voci.size(); ++i) {
    const auto& parti = voci[i];
    if (parti.empty() || parole.size() < parti.size()) continue;
    if (std::equal(parti.begin(), parti.end(), parole.begin(),
                   [](const auto& a, const auto& b) { return uguali(a, b); })) {
      return riservati[i];
    }
  }
  return std::nullopt;
}

std::vector<std::vector<std::string>> vociDi(const std::vector<std::string>& riservati) {
  std::vector<std::vector<std::string>> voci;
  for (const auto& voce : riservati) voci.push_back(dividi(voce, ' '));
  return voci;
}

}  // namespace

std::optional<std::string> comandoRiservato(std::string_view riga,
                                            const std::vector<std::string>& riservati) {
  auto voci = vociDi(riservati);
  std::optional<std::string> trovato;
  perOgniComando(riga, [&](std::vector<std::string>& parole) {
    trovato = riservatoPer(parole, voci, riservati);
    return !trovato;
  });
  return trovato;
}

GiudizioRiga giudicaRiga(std::string_view riga, const std::string& tronco,
                         const std::vector<std::string>& riservati,
                         const std::vector<std::string>& protetti) {
  // One reading for both questions: the first forbidden command anywhere in the line wins over a reserved
  // one, so the reading goes on past a reserved command and stops only at a forbidden one.
  auto voci = vociDi(riservati);
  const auto intoccabili = Vigile::intoccabili(tronco, protetti);
  GiudizioRiga giudizio;
  perOgniComando(riga, [&](std::vector<std::string>& parole) {
    giudizio.pericoloso = giudicaGit(parole, tronco, intoccabili, riga);
    if (giudizio.pericoloso) return false;
    if (!giudizio.riservato) giudizio.riservato = riservatoPer(parole, voci, riservati);
    return true;
  });
  return giudizio;
}

}  // namespace tesmo::Vigile
