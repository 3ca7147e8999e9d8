#include "guard/guardia.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/file.hpp"
#include "base/git.hpp"
#include "base/texto.hpp"
#include "registry/freschezza.hpp"
#include "registry/luogo.hpp"
#include "registry/parole.hpp"
#include "reservations/prenotazioni.hpp"

namespace tesmo {

namespace {
constexpr std::string_view kChiusuraGuardia = " Se sei tu e non un agente: TESMO_IO=1 davanti al comando.";
}  // namespace

namespace GuardiaGit {

namespace {

constexpr std::string_view kChiusura = kChiusuraGuardia;
constexpr std::string_view kRaccolta = kRamoRaccolta;

// Whether anything, a dangling symbolic link included, is at the path.
bool esiste(const std::string& percorso) {
  struct stat info {};
  return ::lstat(percorso.c_str(), &info) == 0;
}

// A script written by the guard; a symbolic link is always the user's own hook, wherever it points.
bool eDellaGuardia(const std::string& percorso) {
  struct stat info {};
  if (::lstat(percorso.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return false;
  auto testo = leggiFile(percorso);
  return testo && testo->find(segno) != std::string::npos;
}

// Inside double quotes the shell still expands four characters: they are escaped.
std::string traVirgolette(const std::string& testo) { return "\"" + perVirgolette(testo) + "\""; }

}  // namespace

std::string cartellaHook(const std::string& progetto) {
  // Where git really runs hooks from: core.hooksPath when set, else the common hooks folder.
  // The one question asked with the hooks' setting as the repository has it.
  auto esito = Git::run({.cartella = progetto,
                         .argomenti = {"rev-parse", "--git-path", "hooks"},
                         .limite = 5,
                         .blindata = false});
  auto cartella = (!esito.ok || esito.out.empty()) ? std::string(".git/hooks") : esito.out;
  if (cartella.front() != '/') cartella = progetto + "/" + cartella;
  return pulisciPercorso(cartella);
}

bool dentroUnWorktree(const std::string& cartella) {
  // The folder may not exist yet: ask from the nearest one that does.
  auto vicina = cartella;
  while (vicina.size() > 1 && !eCartella(vicina)) vicina = cartellaDi(vicina);
  auto esito =
      Git::run({.cartella = vicina, .argomenti = {"rev-parse", "--is-inside-work-tree"}, .limite = 5});
  return esito.ok && esito.out == "true";
}

bool installata(const std::string& progetto) { return eDellaGuardia(cartellaHook(progetto) + "/pre-push"); }

std::string script(const std::string& agente, std::string_view nome) {
  auto percorso = traVirgolette(agente);
  if (nome == "reference-transaction") {
    // Git runs it for every ref update, three times each: only the first state can still refuse.
    return "#!/bin/sh\n# tesmo-guardia: scritto da Tesmo, si toglie da Tesmo\n[ \"$1\" = prepared ] || exit "
           "0\n[ -x " +
           percorso + " ] || exit 0  # senza tesmo la guardia non ferma git\nexec " + percorso +
           " githook reference-transaction \"$@\"\n";
  }
  return "#!/bin/sh\n# tesmo-guardia: scritto da Tesmo, si toglie da Tesmo\n[ -x " + percorso +
         " ] || exit 0  # senza tesmo la guardia non ferma git\n" + percorso + " githook " +
         std::string(nome) + " \"$@\"\n";
}

bool daRiscrivere(const std::string& progetto, const std::string& agente) {
  auto cartella = cartellaHook(progetto);
  for (auto nome : nomi) {
    auto percorso = cartella + "/" + std::string(nome);
    if (!esiste(percorso) || (eDellaGuardia(percorso) && leggiFile(percorso) != script(agente, nome)))
      return true;
  }
  return false;
}

EsitoInstallazione installa(const std::string& progetto, const std::string& agente) {
  auto cartella = cartellaHook(progetto);
  if (dentroUnWorktree(cartella)) {
    // A hooks folder inside a working tree is tracked, or per worktree: scripts written there would be
    // committed, or missing from the other worktrees.
    return {false,
            "Guardia via git non accesa: git prende gli hook da " + cartella +
                " (core.hooksPath), dentro un worktree, e lì non scrivo. Aggiungi tu gli script o cambia "
                "core.hooksPath."};
  }
  creaCartelle(cartella);
  std::vector<std::string> lasciati;
  for (auto nome : nomi) {
    auto percorso = cartella + "/" + std::string(nome);
    if (esiste(percorso) && !eDellaGuardia(percorso)) {
      lasciati.emplace_back(nome);
      continue;
    }
    if (scriviAtomico(percorso, script(agente, nome), 0755) != 0) {
      return {false, "Non riesco a scrivere in " + cartella + "."};
    }
    ::chmod(percorso.c_str(), 0755);
  }
  if (lasciati.empty()) return {true, "Guardia via git accesa."};
  return {true,
          "Guardia via git accesa. Non ho toccato gli hook che avevi già: " + unisci(lasciati, ", ") + "."};
}

void togli(const std::string& progetto) {
  auto cartella = cartellaHook(progetto);
  for (auto nome : nomi) {
    auto percorso = cartella + "/" + std::string(nome);
    if (eDellaGuardia(percorso)) ::unlink(percorso.c_str());
  }
}

std::optional<std::string> decidi(const std::string& nome, const std::string& cwd, const std::string& ramo,
                                  const std::vector<std::string>& inScena,
                                  const std::optional<Registro>& registro, double ora, bool io,
                                  bool dallaRaccolta) {
  if (!registro || io) return std::nullopt;
  if (!Freschezza::fresco(registro->aggiornato, ora, Freschezza::Futuro::qualsiasi)) return std::nullopt;
  auto luogo = luogoDi(cwd, *registro);
  if (!luogo) return std::nullopt;
  const auto* entrata = progettoDi(*registro, luogo->percorso);
  if (entrata == nullptr || !entrata->guardia) return std::nullopt;
  if (nome == "pre-push") {
    return "Tesmo: niente push da qui. Il tronco lo muove chi usa Tesmo." + std::string(kChiusura);
  }
  // Asked only when the transaction moves the collection; a commit made on it is stopped before that.
  if (nome == "reference-transaction" || (nome == "pre-commit" && ramo == kRaccolta)) {
    return "Tesmo: tesmo/raccolta la muove solo Tesmo. Per avere la raccolta nel tuo ramo: git merge "
           "tesmo/raccolta." +
           std::string(kChiusura);
  }
  if (nome == "pre-merge-commit" && !dallaRaccolta) {
    return "Tesmo: le unioni le fa Tesmo, una alla volta. Salva tutto e lancia: " + eseguibileTesmo() +
           " pronto \"cosa hai fatto\". L'unione è rimasta a metà: annullala con git merge --abort." +
           std::string(kChiusura);
  }
  if (nome == "pre-commit") {
    for (const auto& file : inScena) {
      if (auto altro = Prenotazioni::chi(file, entrata->prenotazioni, ramo)) {
        return "Tesmo: " + file + " è prenotato dal ramo " + *altro +
               ". Toglilo dal commit: git restore --staged \"" + perVirgolette(file) + "\"." +
               std::string(kChiusura);
      }
    }
  }
  return std::nullopt;
}

std::vector<Aggiornamento> toccaProtetti(std::string_view aggiornamenti, const std::string& cwd,
                                         const std::optional<Registro>& registro, double ora, bool io) {
  std::vector<Aggiornamento> toccati;
  if (!registro || io) return toccati;
  if (!Freschezza::fresco(registro->aggiornato, ora, Freschezza::Futuro::qualsiasi)) return toccati;
  auto luogo = luogoDi(cwd, *registro);
  if (!luogo || !luogo->sessione) return toccati;
  const auto* entrata = progettoDi(*registro, luogo->percorso);
  if (entrata == nullptr || !entrata->guardia) return toccati;
  auto protetti = entrata->protetti;
  protetti.push_back(entrata->tronco);
  for (const auto& riga : dividi(aggiornamenti, '\n')) {
    auto pezzi = dividi(riga, ' ');
    if (pezzi.size() != 3 || !iniziaCon(pezzi[2], "refs/heads/")) continue;
    // The same value again is no change; a deletion whose old value git was not told comes as two zeros.
    bool cancella = pezzi[1].find_first_not_of('0') == std::string::npos;
    if (pezzi[0] == pezzi[1] && !cancella) continue;
    auto nome = restoDopo(pezzi[2], "refs/heads/");
    if (std::any_of(protetti.begin(), protetti.end(),
                    [&](const std::string& p) { return !p.empty() && uguali(nome, p); }))
      toccati.push_back({pezzi[0], pezzi[1], pezzi[2]});
  }
  return toccati;
}

bool soloImpacchettato(const Aggiornamento& a, const std::string& attuale, std::string_view impacchettati) {
  bool cancella = a.nuovo.find_first_not_of('0') == std::string::npos;
  if (!cancella) return a.nuovo == attuale;
  if (a.vecchio.find_first_not_of('0') == std::string::npos) return false;  // a deletion asked for by name
  for (const auto& riga : dividi(impacchettati, '\n')) {
    if (riga == a.vecchio + " " + a.ref) return true;
  }
  return false;
}

}  // namespace GuardiaGit

namespace {

// Whether the merge being committed takes in tesmo/raccolta alone. Git has not written MERGE_HEAD yet when it
// runs this hook; the reflog action it sets for the merge names what is merged.
bool uniscoLaRaccolta() {
  const char* azione = std::getenv("GIT_REFLOG_ACTION");
  if (azione == nullptr) return false;
  std::string_view a(azione);
  return a == "merge tesmo/raccolta" || a == "merge refs/heads/tesmo/raccolta";
}

}  // namespace

bool muoveLaRaccolta(std::string_view aggiornamenti, const std::string& attuale) {
  for (const auto& riga : dividi(aggiornamenti, '\n')) {
    auto pezzi = dividi(riga, ' ');
    if (pezzi.size() != 3 || pezzi[2] != "refs/heads/tesmo/raccolta") continue;
    const auto& nuovo = pezzi[1];
    bool cancella = nuovo.find_first_not_of('0') == std::string::npos;
    // Packing refs rewrites the same value: only a new value is a move.
    if (!cancella && nuovo != attuale) return true;
  }
  return false;
}

namespace {

// The updates of branches in the transaction on standard input, the collection's apart.
struct Transazione {
  std::string raccolta{};  // the lines naming tesmo/raccolta
  std::string rami{};      // the other branches' lines, a bounded number of them
};

Transazione leggiTransazione() {
  // Every line is looked at, however many refs the transaction moves; only those naming branches kept.
  Transazione t;
  std::string riga;
  std::size_t righe = 0;
  char blocco[4096];
  auto guarda = [&] {
    if (riga.find("refs/heads/tesmo/raccolta") != std::string::npos) {
      t.raccolta += riga + "\n";
    } else if (riga.find(" refs/heads/") != std::string::npos && ++righe <= 4096) {
      t.rami += riga + "\n";
    }
    riga.clear();
  };
  for (std::size_t letti; (letti = std::fread(blocco, 1, sizeof blocco, stdin)) > 0;) {
    for (std::size_t i = 0; i < letti; ++i) {
      if (blocco[i] == '\n') {
        guarda();
      } else if (riga.size() < 4096) {
        riga += blocco[i];
      }
    }
  }
  guarda();
  return t;
}

// Whether the transaction's lines move tesmo/raccolta: nothing else is asked otherwise, since git runs this
// for every ref it updates.
bool transazioneSullaRaccolta(const std::string& cwd, const std::string& aggiornamenti) {
  if (aggiornamenti.empty()) return false;
  return muoveLaRaccolta(aggiornamenti, Git::commitDi(cwd, "refs/heads/tesmo/raccolta").value_or(""));
}

bool ioDallAmbiente() {
  const char* io = std::getenv("TESMO_IO");
  return io != nullptr && std::string(io) == "1";
}

// The refusal of a transaction that makes, moves or deletes the trunk or a protected branch from an agent's
// session. Packing refs rewrites a branch with the value it has: that is no move.
std::optional<std::string> transazioneSuiProtetti(const std::string& cwd, const std::string& rami) {
  if (rami.empty()) return std::nullopt;
  auto registro =
      LetturaRegistro::leggiScelto(sceltaPer(
                                       cwd, [](std::size_t, std::string_view) { return false; }, 0),
                                   cwd);
  std::optional<std::string> impacchettati;
  for (const auto& a : GuardiaGit::toccaProtetti(rami, cwd, registro, adesso(), ioDallAmbiente())) {
    if (!impacchettati) {
      auto comune = Git::cartellaComune(cwd);
      impacchettati = comune ? leggiFile(*comune + "/packed-refs").value_or("") : "";
    }
    if (GuardiaGit::soloImpacchettato(a, Git::commitDi(cwd, a.ref).value_or(""), *impacchettati)) continue;
    return testoRamoProtetto(restoDopo(a.ref, "refs/heads/")) + std::string(kChiusuraGuardia);
  }
  return std::nullopt;
}

}  // namespace

std::int32_t githook(const std::string& nome, const std::vector<std::string>& argomenti) {
  auto cwd = cartellaCorrente();
  if (nome == "reference-transaction") {
    if (argomenti.empty() || argomenti[0] != "prepared") return 0;
    auto t = leggiTransazione();
    if (!transazioneSullaRaccolta(cwd, t.raccolta)) {
      auto rifiuto = transazioneSuiProtetti(cwd, t.rami);
      if (!rifiuto) return 0;
      auto testo = *rifiuto + "\n";
      std::fwrite(testo.data(), 1, testo.size(), stderr);
      return 1;
    }
  }
  // The guard reads reservations, never the sessions' file lists; through the registry's index, as the hook.
  auto registro =
      LetturaRegistro::leggiScelto(sceltaPer(
                                       cwd, [](std::size_t, std::string_view) { return false; }, 0),
                                   cwd);
  if (!registro) return 0;
  auto ramo =
      Git::run({.cartella = cwd, .argomenti = {"rev-parse", "--abbrev-ref", "HEAD"}, .limite = 5}).out;
  std::vector<std::string> inScena;
  if (nome == "pre-commit") {
    inScena = dividi(Git::run({.cartella = cwd,
                               .argomenti = {"diff", "--cached", "--name-only", "-z"},
                               .limite = 8,
                               .conErrori = false,
                               .rifila = false})
                         .out,
                     '\0');
  }
  bool dallaRaccolta = nome == "pre-merge-commit" && uniscoLaRaccolta();
  auto messaggio =
      GuardiaGit::decidi(nome, cwd, ramo, inScena, registro, adesso(), ioDallAmbiente(), dallaRaccolta);
  if (!messaggio) return 0;
  auto testo = *messaggio + "\n";
  std::fwrite(testo.data(), 1, testo.size(), stderr);
  return 1;
}

}  // namespace tesmo
