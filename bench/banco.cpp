// Whole-process benchmarks of tesmo, each timing paired with its baseline in the same run.
// Usage: tesmo-banco TESMO_BIN CARTELLA_DI_LAVORO [giri]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"
#include "coda.hpp"
#include "misura.hpp"
#include "registry/raccoglitore.hpp"
#include "registry/registro.hpp"
#include "spesa.hpp"
#include "squadra.hpp"

namespace {

using namespace tesmo;
using banco::ms;
using banco::Statistica;
using banco::statistica;
namespace fs = std::filesystem;

struct Misura {
  double secondi = 0;
  long memoriaKb = 0;
  double cpu = 0;  // user and system time
};

// Runs the program with stdin from `ingresso` (a file, or /dev/null) and stdout to /dev/null.
Misura esegui(const std::vector<std::string>& argv, const std::string& ingresso,
              const std::vector<std::string>& ambiente, const std::string& cwd = ".",
              const std::string& uscita = "/dev/null") {
  posix_spawn_file_actions_t azioni;
  posix_spawn_file_actions_init(&azioni);
  posix_spawn_file_actions_addopen(&azioni, 0, ingresso.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&azioni, 1, uscita.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&azioni, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&azioni, cwd.c_str());
  std::vector<std::string> a(argv), e(ambiente);
  std::vector<char*> pa, pe;
  for (auto& x : a) pa.push_back(x.data());
  pa.push_back(nullptr);
  for (auto& x : e) pe.push_back(x.data());
  pe.push_back(nullptr);
  auto inizio = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, pa[0], &azioni, nullptr, pa.data(), pe.data()) != 0) std::abort();
  int stato = 0;
  rusage uso{};
  ::wait4(pid, &stato, 0, &uso);
  std::chrono::duration<double> d = std::chrono::steady_clock::now() - inizio;
  posix_spawn_file_actions_destroy(&azioni);
  auto tempo = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {d.count(), uso.ru_maxrss, tempo(uso.ru_utime) + tempo(uso.ru_stime)};
}

// The shape of a generated registry: how many projects and sessions, file lists grown until the file
// reaches `byte`; `nfd` writes every accented name decomposed while events name it composed.
struct Forma {
  const char* nome;
  std::string id;
  std::size_t byte;
  int progetti;
  int sessioni;
  bool nfd;
};

const Forma kForme[] = {
    {"24 KB, 4 projects × 8 sessions", "24k", 24 << 10, 4, 8, false},
    {"500 KB, 4 projects × 8 sessions", "500k", 500 << 10, 4, 8, false},
    {"5 MB, 4 projects × 8 sessions", "5m", 5 << 20, 4, 8, false},
    {"5 MB, 500 projects × 4 sessions", "5m-500p", 5 << 20, 500, 4, false},
    {"5 MB, 5 projects × 30 sessions", "5m-5x30", 5 << 20, 5, 30, false},
    {"5 MB, 1 project × 100 sessions", "5m-1x100", 5 << 20, 1, 100, false},
    {"5 MB, 500 projects × 4 sessions, NFD", "5m-500p-nfd", 5 << 20, 500, 4, true},
    {"5 MB, 5 projects × 30 sessions, NFD", "5m-5x30-nfd", 5 << 20, 5, 30, true},
    {"5 MB, 1 project × 100 sessions, NFD", "5m-1x100-nfd", 5 << 20, 1, 100, true},
    {"5 MB, 1 project × 3 sessions", "5m-1x3", 5 << 20, 1, 3, false},
    {"5 MB, 1 project × 3 sessions, NFD", "5m-1x3-nfd", 5 << 20, 1, 3, true},
    {"50 MB, 4 projects × 8 sessions", "50m", 50 << 20, 4, 8, false},
};

// "è" composed, or decomposed as "e" + combining grave accent.
std::string accento(bool nfd) { return nfd ? "e\xCC\x80" : "\xC3\xA8"; }

std::string nomeProgetto(const Forma& f, int p, bool nfd) {
  return (f.nfd ? "progett" + accento(nfd) : std::string("progetto")) + std::to_string(p);
}

// The project and session that the events come from: one in the middle, so the lookup walks past others.
int progettoEvento(const Forma& f) { return f.progetti / 2; }

std::string radiceSessione(const std::string& chiave, int s) {
  return chiave + "/.worktrees/ramo-" + std::to_string(s);
}

std::string fileSessione(const Forma& f, int n, bool nfd) {
  auto modulo = f.nfd ? "Modul" + accento(nfd) : std::string("Modulo");
  return "Sources/" + modulo + std::to_string(n % 17) + "/File" + std::to_string(n) + ".swift";
}

ProgettoRegistro progettoGenerato(const Forma& f, const std::string& chiave, int p, int file, double ora) {
  ProgettoRegistro e;
  e.nome = nomeProgetto(f, p, f.nfd);
  e.tronco = "main";
  e.guardia = true;
  e.riservati = {"npm run build", "make test"};
  for (int s = 0; s < f.sessioni; ++s) {
    Sessione x;
    x.id = "sessione-" + std::to_string(p) + "-" + std::to_string(s);
    x.ramo = "agente/ramo-" + std::to_string(s);
    x.cartella = x.radice = radiceSessione(chiave, s);
    x.stato = s % 2 ? StatoSessione::lavora : StatoSessione::fermo;
    x.eta = 30 * s;
    for (int k = 0; k < file; ++k) {
      x.file.push_back(fileSessione(f, k + s, f.nfd));
      if (k % 3 == 0) x.sporchi.push_back("Docs/nota-" + std::to_string(k) + ".md");
    }
    ordina(x.file);
    ordina(x.sporchi);
    e.sessioni.push_back(std::move(x));
  }
  e.prenotazioni = {{"agente/ramo-3", {"Docs/", "Sources/Modulo1/File1.swift"}, ora}};
  e.previsti = {{{"agente/ramo-1", "agente/ramo-2"}, {"Sources/Modulo2/File2.swift"}}};
  return e;
}

// Grows the file lists until the registry reaches the shape's size.
std::size_t genera(const std::string& percorso, const std::string& radice, const Forma& f, double ora) {
  for (int file = 2;; file = file * 3 / 2 + 1) {
    Registro r;
    r.aggiornato = ora;  // restamped before each measurement: the hook acts on a snapshot at most 120 s old
    for (int p = 0; p < f.progetti; ++p) {
      auto chiave = radice + "/" + nomeProgetto(f, p, f.nfd);
      r.progetti[chiave] = progettoGenerato(f, chiave, p, file, ora);
    }
    if (!Raccoglitore::scrivi(r, percorso).ok()) std::abort();
    auto dimensione = fs::file_size(percorso);
    if (dimensione >= f.byte) return dimensione;
  }
}

void scriviFile(const std::string& percorso, const std::string& testo) { std::ofstream(percorso) << testo; }

std::vector<std::string> ambienteCon(const std::string& home) {
  return {"PATH=/usr/bin:/bin", "HOME=" + home, "TESMO_HOME=" + home};
}

// Sets the registry's `aggiornato` (its first key) to now, leaving the rest of the file as it is.
int rinfresca(const std::string& percorso) {
  auto testo = leggiFile(percorso);
  const std::string inizio = "{\"aggiornato\":";
  if (!testo || testo->rfind(inizio, 0) != 0) return 1;
  auto virgola = testo->find(',');
  char numero[64];
  std::snprintf(numero, sizeof numero, "%.3f", adesso());
  testo->replace(inizio.size(), virgola - inizio.size(), numero);
  return scriviAtomico(percorso, *testo) == 0 ? 0 : 1;
}

// Restamps the registry from a process of its own (the measuring process must stay small), then checks
// that the event gets its verdict: a silent hook would time the stale-snapshot shortcut, not the decision.
void preparaMisura(const std::string& banco, const std::string& tesmo, const std::string& dati,
                   const std::string& ingresso, const std::string& atteso) {
  esegui({banco, "rinfresca", dati + "/registro.json"}, "/dev/null", {});
  // A registry indexes once it has stayed still a moment, as the observer's does at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (ingresso.empty()) return;
  auto uscita = dati + "/verdetto.json";
  fs::remove(dati + "/promemoria.json");
  esegui({tesmo, "hook"}, ingresso, ambienteCon(dati), ".", uscita);
  auto verdetto = leggiFile(uscita);
  if (!verdetto || verdetto->find(atteso) == std::string::npos) {
    std::fprintf(stderr, "tesmo hook su %s non ha risposto %s: %s\n", ingresso.c_str(), atteso.c_str(),
                 verdetto.value_or("").c_str());
    std::exit(1);
  }
}

// Whether the shape (BANCO_FORME) or the part (BANCO_PARTI: hook, mcp, comandi, osservatore, coda, squadra,
// spesa) is asked for: each variable, when set, names the ones to run, comma-separated, by any part of their
// ids.
bool scelto(const std::string& id, const char* variabile = "BANCO_FORME") {
  const char* solo = std::getenv(variabile);
  if (solo == nullptr || *solo == '\0') return true;
  for (auto parola : dividi(solo, ',')) {
    if (!parola.empty() && id.find(parola) != std::string::npos) return true;
  }
  return false;
}

std::string datiDi(const std::string& lavoro, const Forma& f) { return lavoro + "/dati-" + f.id; }

// The four events, each from the middle project's second session, and the verdict each must get.
struct Evento {
  const char* nome;
  const char* atteso;
};
const Evento kEventi[] = {{"edit", "è già stato modificato dal ramo"},
                          {"bash", "\"deny\""},
                          {"sessionstart", "Tesmo tiene d'occhio"},
                          {"stop", "\"decision\":\"block\""}};

void scriviEventi(const std::string& dati, const std::string& radice, const Forma& f) {
  // Events name paths composed, as typed; an NFD registry names the same paths decomposed.
  auto sessione = radiceSessione(radice + "/" + nomeProgetto(f, progettoEvento(f), false), 1);
  fs::create_directories(sessione + "/Sources");
  auto evento = [&](const char* nome, Json altro) {
    Json e{{"hook_event_name", nome}, {"cwd", sessione + "/Sources"}, {"session_id", "s"}};
    e.update(altro);
    return e.dump();
  };
  // File 5 is in the lists of sessions 0 to 5, and neither reserved nor a foreseen clash.
  scriviFile(
      dati + "/edit.json",
      evento("PreToolUse", {{"tool_name", "Edit"},
                            {"tool_input", {{"file_path", sessione + "/" + fileSessione(f, 5, false)}}}}));
  scriviFile(dati + "/bash.json",
             evento("PreToolUse",
                    {{"tool_name", "Bash"}, {"tool_input", {{"command", "git status && npm run build"}}}}));
  scriviFile(dati + "/sessionstart.json", evento("SessionStart", {{"source", "startup"}}));
  scriviFile(dati + "/stop.json", evento("Stop", {{"stop_hook_active", false}}));
}

// The shapes of the part `grandi`: on the bench's first shape, a reservation of many paths, long commands
// and contents, and the first read of a version no reader has indexed yet.
struct Grande {
  const char* nome;
  std::string id;
  const char* evento;  // the event file, in the shape's data folder
  const char* atteso;
  int prenotati = 0;  // paths in the middle project's reservation
  bool nfd = false;
  std::size_t byte = 0;  // of the command's heredoc or of the written content
};

const Grande kGrandi[] = {
    {"1,000 reserved paths, ASCII", "prenotati-1k", "edit", "è già stato modificato dal ramo", 1000},
    {"10,000 reserved paths, ASCII", "prenotati-10k", "edit", "è già stato modificato dal ramo", 10000},
    {"150,000 reserved paths, ASCII", "prenotati-150k", "edit", "è già stato modificato dal ramo", 150000},
    {"1,000 reserved paths, NFD", "prenotati-1k-nfd", "edit", "è già stato modificato dal ramo", 1000, true},
    {"10,000 reserved paths, NFD", "prenotati-10k-nfd", "edit", "è già stato modificato dal ramo", 10000,
     true},
    {"150,000 reserved paths, NFD", "prenotati-150k-nfd", "edit", "è già stato modificato dal ramo", 150000,
     true},
    {"Bash command of 10 KB", "bash-10k", "lungo", "\"deny\"", 0, false, 10 << 10},
    {"Bash command of 100 KB", "bash-100k", "lungo", "\"deny\"", 0, false, 100 << 10},
    {"Bash command of 1 MB", "bash-1m", "lungo", "\"deny\"", 0, false, 1 << 20},
    {"Write of 1 MB", "write-1m", "lungo", "è già stato modificato dal ramo", 0, false, 1 << 20},
    {"first read of a new version, 5 MB", "nuova-5m", "edit", "è già stato modificato dal ramo"},
};

std::string datiGrande(const std::string& lavoro, const Grande& g) { return lavoro + "/grande-" + g.id; }

// Lines of an ordinary text, accented now and then, up to `byte`.
std::string testoLungo(std::size_t byte) {
  std::string t;
  for (int i = 0; t.size() < byte; ++i) {
    t += "riga " + std::to_string(i) + (i % 4 ? ": perché così va meglio, città\n" : ": plain text $x `y`\n");
  }
  return t;
}

void generaGrande(const std::string& lavoro, const Grande& g, double ora) {
  auto dati = datiGrande(lavoro, g);
  fs::create_directories(dati);
  const Forma base = g.id.rfind("nuova", 0) == 0 ? kForme[2] : kForme[0];
  genera(dati + "/registro.json", lavoro + "/albero", base, ora);
  scriviEventi(dati, lavoro + "/albero", base);
  if (g.prenotati > 0) {
    auto testo = leggiFile(dati + "/registro.json");
    if (!testo) std::abort();
    auto registro = LetturaRegistro::decodifica(*testo);
    if (!registro) std::abort();
    auto& progetto = std::next(registro->progetti.begin(), progettoEvento(base))->second;
    Prenotazione p{"agente/ramo-3", {}, ora};
    for (int k = 0; k < g.prenotati; ++k)
      p.file.push_back((g.nfd ? "Riservat" + accento(true) : "Riservato") + std::to_string(k % 97) + "/File" +
                       std::to_string(k) + ".swift");
    progetto.prenotazioni.push_back(std::move(p));
    if (!Raccoglitore::scrivi(*registro, dati + "/registro.json").ok()) std::abort();
  }
  if (g.byte == 0) return;
  auto sessione = radiceSessione(lavoro + "/albero/" + nomeProgetto(base, progettoEvento(base), false), 1);
  Json e{{"hook_event_name", "PreToolUse"}, {"cwd", sessione + "/Sources"}, {"session_id", "s"}};
  if (g.id.rfind("bash", 0) == 0) {
    e["tool_name"] = "Bash";
    e["tool_input"] = {
        {"command", "npm run build && cat > note.txt <<'FINE'\n" + testoLungo(g.byte) + "FINE\n"}};
  } else {
    e["tool_name"] = "Write";
    e["tool_input"] = {{"file_path", sessione + "/" + fileSessione(base, 5, false)},
                       {"content", testoLungo(g.byte)}};
  }
  scriviFile(dati + "/lungo.json", e.dump());
}

// Writes every registry and the events beside each. Runs in a process of its own: a child's peak memory
// as the kernel reports it includes its parent's, so the measuring process must stay small.
void generaTutto(const std::string& lavoro, double ora) {
  for (const auto& f : kForme) {
    if (!scelto(f.id)) continue;
    auto dati = datiDi(lavoro, f);
    fs::create_directories(dati);
    genera(dati + "/registro.json", lavoro + "/albero", f, ora);
    scriviEventi(dati, lavoro + "/albero", f);
  }
  for (const auto& g : kGrandi) {
    if (scelto("grandi", "BANCO_PARTI") && scelto(g.id)) generaGrande(lavoro, g, ora);
  }
}

// Each shape of kGrandi, every run of the hook paired with /bin/true and, when BANCO_PRIMA names another
// build of tesmo, with that one too, interleaved in the same run.
void grandi(const std::string& banco, const std::string& tesmo, const std::string& lavoro, int giri) {
  const char* primaVar = std::getenv("BANCO_PRIMA");
  std::string prima = primaVar != nullptr && *primaVar != '\0' ? fs::canonical(primaVar).string() : "";
  std::printf("\n### tesmo hook on large reservations, long inputs and a fresh version\n\n");
  std::printf("| shape | /bin/true | %stesmo hook | %shook / true |\n|---|---|%s---|%s---|\n",
              prima.empty() ? "" : "before | ", prima.empty() ? "" : "before / true | ",
              prima.empty() ? "" : "---|", prima.empty() ? "" : "---|");
  for (const auto& g : kGrandi) {
    if (!scelto(g.id)) continue;
    auto dati = datiGrande(lavoro, g);
    auto ingresso = dati + "/" + g.evento + ".json";
    bool nuova = g.id.rfind("nuova", 0) == 0;
    preparaMisura(banco, tesmo, dati, ingresso, g.atteso);
    if (!prima.empty()) preparaMisura(banco, prima, dati, ingresso, g.atteso);
    std::vector<double> vero, dopo, avanti;
    int n = std::max(10, giri / (nuova || g.prenotati >= 100000 || g.byte >= (1 << 20) ? 10 : 1));
    auto uno = [&](const std::string& programma, std::vector<double>& tempi) {
      // A new version as the observer writes it, that no reader has seen yet.
      if (nuova) esegui({banco, "rinnova", dati + "/registro.json", dati}, "/dev/null", {});
      tempi.push_back(esegui({programma, "hook"}, ingresso, ambienteCon(dati)).secondi);
    };
    for (int i = 0; i < n; ++i) {
      vero.push_back(esegui({"/bin/true"}, ingresso, ambienteCon(dati)).secondi);
      uno(tesmo, dopo);
      if (!prima.empty()) uno(prima, avanti);
    }
    auto t = statistica(vero), h = statistica(dopo);
    if (prima.empty()) {
      std::printf("| %s | %s | %s | %.2f× |\n", g.nome, ms(t).c_str(), ms(h).c_str(), h.mediana / t.mediana);
    } else {
      auto a = statistica(avanti);
      std::printf("| %s | %s | %s | %s | %.2f× | %.2f× |\n", g.nome, ms(t).c_str(), ms(a).c_str(),
                  ms(h).c_str(), a.mediana / t.mediana, h.mediana / t.mediana);
    }
    std::fflush(stdout);
  }
}

void hook(const std::string& banco, const std::string& tesmo, const std::string& lavoro, int giri) {
  std::printf("\n### tesmo hook (whole process) against /bin/true and cat of the same input\n\n");
  std::printf(
      "| registry | event | /bin/true | cat | tesmo hook | hook / true | peak memory "
      "|\n|---|---|---|---|---|---|---|\n");
  for (const auto& f : kForme) {
    if (!scelto(f.id)) continue;
    auto dati = datiDi(lavoro, f);
    auto dimensione = static_cast<std::size_t>(fs::file_size(dati + "/registro.json"));
    int n = f.byte > (1 << 20) ? std::max(10, giri / 10) : giri;
    for (const auto& e : kEventi) {
      auto ingresso = dati + "/" + e.nome + ".json";
      preparaMisura(banco, tesmo, dati, ingresso, e.atteso);
      std::vector<double> vero, gatto, tesmoT;
      long memoria = 0;
      for (int i = 0; i < n; ++i) {
        vero.push_back(esegui({"/bin/true"}, ingresso, ambienteCon(dati)).secondi);
        gatto.push_back(esegui({"/bin/cat"}, ingresso, ambienteCon(dati)).secondi);
        fs::remove(dati + "/promemoria.json");  // a stop is refused once; timed is that first time
        auto m = esegui({tesmo, "hook"}, ingresso, ambienteCon(dati));
        tesmoT.push_back(m.secondi);
        memoria = std::max(memoria, m.memoriaKb);
      }
      auto t = statistica(vero), c = statistica(gatto), h = statistica(tesmoT);
      std::printf("| %s (%zu B) | %s | %s | %s | %s | %.2f× | %.1f MB |\n", f.nome, dimensione, e.nome,
                  ms(t).c_str(), ms(c).c_str(), ms(h).c_str(), h.mediana / t.mediana,
                  static_cast<double>(memoria) / 1024);
      std::fflush(stdout);
    }
  }
}

void mcp(const std::string& banco, const std::string& tesmo, const std::string& lavoro, int giri) {
  std::printf(
      "\n### tesmo mcp: 2,000 requests through one process\n\n| registry | requests | time | requests/s "
      "|\n|---|---|---|---|\n");
  auto richiesta = [](int id, const std::string& metodo, const Json& parametri) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", metodo}, {"params", parametri}}.dump() + "\n";
  };
  std::string misto, stato, file, ping;
  for (int i = 0; i < 2000; ++i) {
    switch (i % 4) {
      case 0:
        misto += richiesta(i, "ping", Json::object());
        break;
      case 1:
        misto += richiesta(i, "tools/list", Json::object());
        break;
      case 2:
        misto += richiesta(i, "tools/call", {{"name", "tesmo_stato"}});
        break;
      default:
        misto += richiesta(i, "tools/call",
                           {{"name", "tesmo_file"}, {"arguments", {{"percorso", "Docs/nota-3.md"}}}});
    }
    stato += richiesta(i, "tools/call", {{"name", "tesmo_stato"}});
    file +=
        richiesta(i, "tools/call", {{"name", "tesmo_file"}, {"arguments", {{"percorso", "Docs/nota-3.md"}}}});
    ping += richiesta(i, "ping", Json::object());
  }
  const std::map<std::string, std::string> descritte = {
      {"misto", "ping, tools/list, tesmo_stato, tesmo_file"},
      {"stato", "tesmo_stato only"},
      {"file", "tesmo_file only"},
      {"ping", "ping only"}};
  for (const auto& f : kForme) {
    if (!scelto(f.id) || f.progetti != 4) continue;  // the bench's first shape, in three sizes
    auto dati = datiDi(lavoro, f);
    scriviFile(dati + "/misto.txt", misto);
    scriviFile(dati + "/stato.txt", stato);
    scriviFile(dati + "/file.txt", file);
    scriviFile(dati + "/ping.txt", ping);
    for (const char* tipo : {"misto", "stato", "file", "ping"}) {
      preparaMisura(banco, tesmo, dati, "", "");
      std::vector<double> tempi;
      for (int i = 0; i < std::max(3, giri / 40); ++i) {
        tempi.push_back(
            esegui({tesmo, "mcp"}, dati + "/" + tipo + ".txt", ambienteCon(dati),
                   radiceSessione(lavoro + "/albero/" + nomeProgetto(f, progettoEvento(f), false), 1))
                .secondi);
      }
      auto s = statistica(tempi);
      std::printf("| %s | %s | %s | %.0f |\n", f.nome, descritte.at(tipo).c_str(), ms(s).c_str(),
                  2000 / s.mediana);
    }
  }
}

int processiGit(const std::string& traccia) {
  std::ifstream f(traccia);
  std::string riga;
  int n = 0;
  while (std::getline(f, riga)) n += riga.find("trace: built-in: git") != std::string::npos ? 1 : 0;
  return n;
}

void comandi(const std::string& tesmo, const std::string& lavoro, int giri) {
  std::printf(
      "\n### tesmo pronto / prenota in a real repository, against the same git commands from a shell "
      "script\n\n");
  std::printf("| command | shell script | tesmo | tesmo / script | git processes |\n|---|---|---|---|---|\n");
  auto repo = lavoro + "/repo";
  auto dati = lavoro + "/dati-comandi";
  fs::create_directories(dati);
  auto sh = [&](const std::string& c) {
    if (std::system(("cd '" + repo + "' && " + c + " >/dev/null 2>&1").c_str()) != 0) std::abort();
  };
  fs::create_directories(repo);
  sh("git init -q -b main . && git -c user.name=b -c user.email=b@b commit -q --allow-empty -m a && git "
     "checkout -q -b "
     "lavoro && git -c user.name=b -c user.email=b@b commit -q --allow-empty -m b");
  scriviFile(dati + "/config.json", Json{{"progetti", {{repo, {{"guardia", true}}}}}}.dump());
  const std::string prontoSh =
      "git -C \"$PWD\" rev-parse --abbrev-ref HEAD; git -C \"$PWD\" worktree list --porcelain; "
      "git -C \"$PWD\" for-each-ref --format='%(refname:short)' refs/heads; git -C \"$PWD\" status "
      "--porcelain; "
      "git -C \"$PWD\" rev-list --count main..lavoro";
  const std::string prenotaSh =
      "git -C \"$PWD\" rev-parse --abbrev-ref HEAD; git -C \"$PWD\" worktree list --porcelain; "
      "git -C \"$PWD\" rev-parse --show-toplevel";
  scriviFile(lavoro + "/pronto.sh", prontoSh);
  scriviFile(lavoro + "/prenota.sh", prenotaSh);
  struct Caso {
    const char* nome;
    std::vector<std::string> argv;
    std::string script;
  };
  const Caso casi[] = {{"pronto", {tesmo, "pronto", "nota"}, lavoro + "/pronto.sh"},
                       {"prenota", {tesmo, "prenota", "Docs/"}, lavoro + "/prenota.sh"}};
  for (const auto& caso : casi) {
    std::vector<double> script, nostro;
    auto ambiente = ambienteCon(dati);
    for (int i = 0; i < std::max(10, giri / 4); ++i) {
      script.push_back(esegui({"/bin/sh", caso.script}, "/dev/null", ambiente, repo).secondi);
      nostro.push_back(esegui(caso.argv, "/dev/null", ambiente, repo).secondi);
    }
    auto traccia = lavoro + "/traccia-" + caso.nome;
    fs::remove(traccia);
    auto conTraccia = ambiente;
    conTraccia.push_back("GIT_TRACE=" + traccia);
    esegui(caso.argv, "/dev/null", conTraccia, repo);
    auto s = statistica(script), t = statistica(nostro);
    std::printf("| %s | %s | %s | %.2f× | %d |\n", caso.nome, ms(s).c_str(), ms(t).c_str(),
                t.mediana / s.mediana, processiGit(traccia));
  }
}

// Clock ticks the process and the children it waited for have used, from /proc.
double cpu(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string testo((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto dopo = testo.rfind(')');
  if (dopo == std::string::npos) return 0;
  auto campi = dividi(testo.substr(dopo + 2), ' ');  // from the state, field 3
  double tick = 0;
  for (std::size_t i = 11; i <= 14 && i < campi.size(); ++i)
    tick += std::atof(campi[i].c_str());  // utime..cstime
  return tick / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double mtime(const std::string& percorso) {
  struct stat info {};
  if (::stat(percorso.c_str(), &info) != 0) return 0;
  return static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

// tesmo-osserva on a 30,000-file repository with 8 and then 16 agent worktrees, idle and with one worktree
// changing after every pass: the share of one core it takes with its git children, the CPU each pass costs,
// and how often it completes a pass (it aims at one every 2 s).
void osservatore(const std::string& osserva, const std::string& lavoro) {
  std::printf(
      "\n### tesmo-osserva on a 30,000-file repository (CPU of one core, git children included)\n\n"
      "| agent worktrees | one git status (wall, CPU) | observer CPU, idle | seconds per pass, idle | CPU "
      "per "
      "idle pass | CPU per pass, one worktree changing each pass | git status of that worktree, same moments "
      "(CPU) | (changing pass − idle pass) ÷ that status | seconds per pass, so |\n"
      "|---|---|---|---|---|---|---|---|---|\n");
  auto repo = lavoro + "/grande";
  auto sh = [&](const std::string& cartella, const std::string& c) {
    auto comando = "cd '" + cartella + "' && " + c + " >/dev/null 2>&1";
    if (std::system(comando.c_str()) != 0) std::abort();
  };
  fs::create_directories(repo);
  for (int d = 0; d < 300; ++d) {
    auto cartella = repo + "/src/modulo" + std::to_string(d);
    fs::create_directories(cartella);
    for (int f = 0; f < 100; ++f)
      scriviFile(cartella + "/file" + std::to_string(f) + ".txt", std::to_string(d * 100 + f) + "\n");
  }
  const std::string identita = "git -c user.name=b -c user.email=b@b ";
  sh(repo, "git init -q -b main . && git add -A && " + identita + "commit -q -m base");
  auto dati = lavoro + "/dati-osserva";
  fs::create_directories(dati);
  scriviFile(dati + "/config.json", Json{{"progetti", {{repo, {{"guardia", true}}}}}}.dump());
  int fatti = 0;
  for (int quanti : {8, 16}) {
    for (; fatti < quanti; ++fatti) {
      auto albero = lavoro + "/wt-" + std::to_string(fatti);
      sh(repo, "git worktree add -q -b agente-" + std::to_string(fatti) + " '" + albero + "'");
      scriviFile(albero + "/src/modulo" + std::to_string(fatti) + "/file0.txt", "cambiato\n");
      scriviFile(albero + "/src/modulo0/file1.txt",
                 "anche " + std::to_string(fatti) + "\n");  // shared by all
      sh(albero, "git add -A && " + identita + "commit -q -m lavoro");
      scriviFile(albero + "/appunti.txt", "non salvato\n");
    }
    std::vector<double> stato, statoCpu;
    for (int i = 0; i < 5; ++i) {
      // As the observer asks it: without refreshing the index, which is the agent's to write.
      auto ambiente = ambienteCon(dati);
      ambiente.push_back("GIT_OPTIONAL_LOCKS=0");
      auto m =
          esegui({"/usr/bin/git", "status", "--porcelain", "-z"}, "/dev/null", ambiente, lavoro + "/wt-0");
      stato.push_back(m.secondi);
      statoCpu.push_back(m.cpu);
    }
    auto pid = banco::inFondo({osserva, repo}, ambienteCon(dati));
    // Each window is one whole cycle of the observer's periodic refreshes (every worktree asked afresh once
    // in so many passes), taken after a first cycle: the first passes ask everything, and the refreshes
    // only start after a cycle.
    constexpr int kCiclo = 30;
    auto aspettaPassate = [&](int n) {
      auto ultima = mtime(dati + "/registro.json");
      for (int passate = 0; passate < n;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (auto m = mtime(dati + "/registro.json"); m != ultima) ultima = m, ++passate;
      }
    };
    aspettaPassate(kCiclo + 2);
    // Over the window: the CPU share, seconds per pass and CPU per pass; with `tocca`, a file of one worktree
    // changes after every pass.
    struct Finestra {
      double quota, secondiPerPassata, cpuPerPassata;
      std::vector<double> statoCpu;  // a git status of the changed worktree after each pass
    };
    auto misura = [&](bool tocca) {
      Finestra f{};
      double cpu0 = cpu(pid), inizio = adesso(), ultima = mtime(dati + "/registro.json");
      int passate = 0;
      auto ambiente = ambienteCon(dati);
      ambiente.push_back("GIT_OPTIONAL_LOCKS=0");
      while (passate < kCiclo) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (auto m = mtime(dati + "/registro.json"); m != ultima) {
          ultima = m;
          ++passate;
          if (!tocca) continue;
          // What the observer has just asked, asked again while it sleeps: the status it is compared with,
          // in the same state of the caches and of the worktree.
          auto albero = lavoro + "/wt-0";
          f.statoCpu.push_back(
              esegui({"/usr/bin/git", "status", "--porcelain", "-z"}, "/dev/null", ambiente, albero).cpu);
          scriviFile(albero + "/appunti.txt", "passata " + std::to_string(passate) + "\n");
        }
      }
      double usata = cpu(pid) - cpu0, durata = adesso() - inizio;
      double n = std::max(1, passate);
      f.quota = usata / durata, f.secondiPerPassata = durata / n, f.cpuPerPassata = usata / n;
      return f;
    };
    auto ferma = misura(false);
    auto mossa = misura(true);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    auto statoAccanto = statistica(mossa.statoCpu).mediana;
    std::printf("| %d | %s, %.1f ms CPU | %.1f%% | %.2f | %.1f ms | %.1f ms | %.1f ms | %.2f× | %.2f |\n",
                quanti, ms(statistica(stato)).c_str(), statistica(statoCpu).mediana * 1e3, ferma.quota * 100,
                ferma.secondiPerPassata, ferma.cpuPerPassata * 1e3, mossa.cpuPerPassata * 1e3,
                statoAccanto * 1e3, (mossa.cpuPerPassata - ferma.cpuPerPassata) / statoAccanto,
                mossa.secondiPerPassata);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "genera") {
    fs::create_directories(argv[2]);
    generaTutto(fs::canonical(argv[2]).string(), adesso());
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "rinfresca") return rinfresca(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "rinnova") {
    // Restamped and written as the observer writes, its index first.
    Dove::base() = argv[3];
    auto testo = leggiFile(argv[2], kLimiteRegistro);
    auto registro = testo ? LetturaRegistro::decodifica(*testo) : std::nullopt;
    if (!registro) return 1;
    registro->aggiornato = adesso();
    return Raccoglitore::scrivi(*registro, Dove::registro()).ok() ? 0 : 1;
  }
  if (argc < 3) {
    std::fprintf(stderr, "Uso: tesmo-banco genera CARTELLA | tesmo-banco TESMO_BIN CARTELLA [giri]\n");
    return 2;
  }
  std::string tesmo = fs::canonical(argv[1]).string();
  std::string lavoro = fs::canonical(argv[2]).string();
  int giri = argc > 3 ? std::atoi(argv[3]) : 200;
  std::printf("Medians over repeated runs, with the interquartile range in brackets.\n");
  auto banco = fs::canonical("/proc/self/exe").string();
  if (scelto("hook", "BANCO_PARTI")) hook(banco, tesmo, lavoro, giri);
  if (scelto("grandi", "BANCO_PARTI")) grandi(banco, tesmo, lavoro, giri);
  if (scelto("mcp", "BANCO_PARTI")) mcp(banco, tesmo, lavoro, giri);
  if (scelto("comandi", "BANCO_PARTI")) comandi(tesmo, lavoro, giri);
  if (scelto("osservatore", "BANCO_PARTI"))
    osservatore(fs::path(tesmo).parent_path() / "tesmo-osserva", lavoro);
  if (scelto("coda", "BANCO_PARTI"))
    banco::coda(tesmo, (fs::path(tesmo).parent_path() / "tesmo-osserva").string(), lavoro);
  if (scelto("squadra", "BANCO_PARTI")) banco::squadra(tesmo, lavoro, giri);
  if (scelto("spesa", "BANCO_PARTI"))
    banco::spesa((fs::path(tesmo).parent_path() / "tesmo-pannello").string(), lavoro, giri);
  return 0;
}
