// Team mode measured end to end: three machines on this one, each a data directory and a clone of one bare
// remote reached through a stand-in for ssh whose relay delays every chunk by half a round trip.
#include "squadra.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/file.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"
#include "misura.hpp"
#include "registry/registro.hpp"
#include "team/capo.hpp"
#include "team/remoto.hpp"

namespace tesmo::banco {

namespace {

namespace fs = std::filesystem;

constexpr double kAndataRitorno = 0.150;  // injected on every remote access, half each way
constexpr int kVolte = 4;                 // runs of each propagation
constexpr double kObiettivo = 10;         // seconds for a reservation or a session to reach another machine
constexpr double kMai = 30;               // past this a propagation counts as lost, and the part stops
constexpr int kRefEstranei = 20000;
// Takeovers timed for each way the queue's holder goes quiet, about a minute each. The remote sees the two
// alike; a paused holder also has its resumption watched.
constexpr std::pair<int, int> kSubentri[] = {{SIGSTOP, 2}, {SIGKILL, 1}};
constexpr double kObiettivoSubentro = 90;  // seconds from the holder's silence to another machine's lease
constexpr double kMaiSubentro = 150;       // past this a takeover counts as lost, and the part stops
constexpr int kPrecedenze[] = {9, 5, 0};   // A, B, C

// Copies both ways between git and the remote command, each chunk handed on half a round trip after it
// arrived, in order: a link's latency without a bandwidth limit. The command's errors pass straight through.
constexpr const char* kRelay = R"(import os, queue, subprocess, sys, threading, time

ritardo = float(sys.argv[1])
figlio = subprocess.Popen(sys.argv[2:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)


def passa(da, a, chiudi):
    coda = queue.Queue()

    def consegna():
        while True:
            quando, dati = coda.get()
            attesa = quando - time.monotonic()
            if attesa > 0:
                time.sleep(attesa)
            if not dati:
                chiudi()
                return
            try:
                while dati:
                    dati = dati[os.write(a, dati):]
            except OSError:
                return

    t = threading.Thread(target=consegna, daemon=True)
    t.start()
    while True:
        try:
            dati = os.read(da, 65536)
        except OSError:
            dati = b""
        coda.put((time.monotonic() + ritardo, dati))
        if not dati:
            return t


def chiudi_figlio():
    try:
        figlio.stdin.close()
    except OSError:
        pass


threading.Thread(target=passa, args=(0, figlio.stdin.fileno(), chiudi_figlio), daemon=True).start()
passa(figlio.stdout.fileno(), 1, lambda: os.close(1)).join()
sys.exit(figlio.wait())
)";

// What stops the part: a set-up step that failed, or a propagation that never came.
struct Fallito : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void scriviFile(const std::string& percorso, const std::string& testo) { std::ofstream(percorso) << testo; }

// Shell lines in `cartella` with the machine's environment over the harness's; their output thrown away.
void sh(const std::string& cartella, const std::vector<std::string>& ambiente, const std::string& comando) {
  std::string riga = "cd " + parolaShell(cartella) + " && export";
  for (const auto& variabile : ambiente) riga += " " + parolaShell(variabile);
  riga += " && {\n" + comando + "\n} >/dev/null 2>&1";
  if (std::system(riga.c_str()) != 0) throw Fallito("non riesce: " + comando);
}

// Starts a program in `cartella` with exactly `ambiente`, without waiting for it.
pid_t parti(std::vector<std::string> argv, std::vector<std::string> ambiente, const std::string& cartella,
            const std::string& ingresso = "/dev/null", const std::string& uscita = "/dev/null") {
  posix_spawn_file_actions_t azioni;
  posix_spawn_file_actions_init(&azioni);
  posix_spawn_file_actions_addopen(&azioni, 0, ingresso.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&azioni, 1, uscita.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&azioni, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&azioni, cartella.c_str());
  std::vector<char*> pa, pe;
  for (auto& x : argv) pa.push_back(x.data());
  pa.push_back(nullptr);
  for (auto& x : ambiente) pe.push_back(x.data());
  pe.push_back(nullptr);
  // SIGPIPE as a program normally has it, whatever the harness does with it.
  posix_spawnattr_t attributi;
  posix_spawnattr_init(&attributi);
  sigset_t predefiniti;
  sigemptyset(&predefiniti);
  sigaddset(&predefiniti, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributi, &predefiniti);
  posix_spawnattr_setflags(&attributi, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  auto errore = ::posix_spawn(&pid, pa[0], &azioni, &attributi, pa.data(), pe.data());
  posix_spawnattr_destroy(&attributi);
  posix_spawn_file_actions_destroy(&azioni);
  if (errore != 0) throw Fallito("non parte: " + argv[0]);
  return pid;
}

// Runs it to its end: its wall time.
double corri(const std::vector<std::string>& argv, const std::vector<std::string>& ambiente,
             const std::string& cartella, const std::string& ingresso = "/dev/null",
             const std::string& uscita = "/dev/null") {
  auto inizio = adesso();
  auto pid = parti(argv, ambiente, cartella, ingresso, uscita);
  ::waitpid(pid, nullptr, 0);
  return adesso() - inizio;
}

// Seconds from `inizio` until `fatto` holds, asked every `passo` ms; nothing past `limite` seconds.
std::optional<double> finche(double inizio, const std::function<bool()>& fatto, double limite = kMai,
                             int passo = 50) {
  while (adesso() - inizio < limite) {
    if (fatto()) return adesso() - inizio;
    std::this_thread::sleep_for(std::chrono::milliseconds(passo));
  }
  return std::nullopt;
}

struct Macchina {
  std::string nome, dati, repo, log;  // log: its observer's output
  std::vector<std::string> ambiente;  // the whole environment of the commands run on it
  pid_t osserva = -1;
};

void ferma(Macchina& m) {
  if (m.osserva <= 0) return;
  ::kill(m.osserva, SIGTERM);
  ::kill(m.osserva, SIGCONT);  // a stopped observer gets its SIGTERM only once it runs again
  ::waitpid(m.osserva, nullptr, 0);
  m.osserva = -1;
}

// The three machines and their remote. The observers stop when it goes, however the part ends.
struct Impianto {
  std::string tesmo, osserva, pannello;
  std::string base, remoto, url;
  std::string ssh;                 // the stand-in for ssh every git of the machines goes through
  std::string accessi;             // one line per remote access: when, machine, who, git's remote command
  std::vector<Macchina> macchine;  // A, B, C
  std::string wa, wb;              // an agent's worktree on A (branch ramo-a) and one on B (ramo-b)
  std::string eventoX, eventoY;    // edits of x.txt and y.txt by B's agent, as its hook gets them
  std::string documentoA;          // A's own team document

  Impianto() = default;
  Impianto(const Impianto&) = delete;
  Impianto& operator=(const Impianto&) = delete;
  ~Impianto() {
    for (auto& m : macchine) ferma(m);
  }
  Macchina& a() { return macchine[0]; }
  Macchina& b() { return macchine[1]; }
  Macchina& c() { return macchine[2]; }
};

// The interpreter itself, not a version manager's shim: the machines run with a bare PATH and HOME.
std::optional<std::string> interprete() {
  std::FILE* p = ::popen("python3 -c 'import sys; print(sys.executable)' 2>/dev/null", "r");
  if (p == nullptr) return std::nullopt;
  char riga[4096] = {};
  auto letto = std::fgets(riga, sizeof riga, p) != nullptr;
  ::pclose(p);
  auto percorso = rifila(letto ? riga : "");
  if (percorso.empty() || percorso.front() != '/' || ::access(percorso.c_str(), X_OK) != 0)
    return std::nullopt;
  return percorso;
}

// git's ssh: host and options ignored, the remote command run here behind the relay, BANCO_RITARDO seconds
// each way. Every access is noted in BANCO_ACCESSI with BANCO_CHI, who made it.
std::string scriviRete(const std::string& base, const std::string& python) {
  auto relay = base + "/relay.py", ssh = base + "/ssh-finto";
  scriviFile(relay, kRelay);
  scriviFile(ssh,
             "#!/bin/sh\nfor ultimo; do :; done\n"
             "[ -z \"$BANCO_ACCESSI\" ] || echo \"$(date +%s.%N) $BANCO_CHI $ultimo\" >> \"$BANCO_ACCESSI\"\n"
             "exec " +
                 parolaShell(python) + " " + parolaShell(relay) +
                 " \"${BANCO_RITARDO:-0}\" /bin/sh -c \"$ultimo\"\n");
  fs::permissions(ssh, fs::perms::owner_all, fs::perm_options::replace);
  return ssh;
}

std::vector<std::string> ambienteCon(const std::string& dati) {
  return {"PATH=/usr/bin:/bin",   "HOME=" + dati,         "TESMO_HOME=" + dati,     "GIT_AUTHOR_NAME=b",
          "GIT_AUTHOR_EMAIL=b@b", "GIT_COMMITTER_NAME=b", "GIT_COMMITTER_EMAIL=b@b"};
}

// A machine's environment: every git it runs, its observer's included, reaches the remote through `ssh`.
// `chi` ("A tesmo", "A osserva") names the accesses it makes.
std::vector<std::string> ambienteDi(const std::string& dati, const std::string& ssh,
                                    const std::string& accessi, const std::string& chi) {
  char ritardo[32];
  std::snprintf(ritardo, sizeof ritardo, "BANCO_RITARDO=%.3f", kAndataRitorno / 2);
  auto ambiente = ambienteCon(dati);
  // An explicit variant: left to guess, git would first probe the stand-in with `-G`.
  ambiente.insert(ambiente.end(), {"GIT_SSH_COMMAND=" + parolaShell(ssh), "GIT_SSH_VARIANT=ssh", ritardo,
                                   "BANCO_ACCESSI=" + accessi, "BANCO_CHI=" + chi});
  return ambiente;
}

std::string eventoEdit(const std::string& albero, const std::string& file) {
  return Json{{"hook_event_name", "PreToolUse"},
              {"cwd", albero},
              {"tool_name", "Edit"},
              {"tool_input", {{"file_path", albero + "/" + file}}},
              {"session_id", "s"}}
      .dump();
}

// A seed with x.txt and y.txt in a bare remote, three clones with the team switched on, an agent worktree
// with a commit on A and one on B, then the three observers.
void prepara(Impianto& im, const std::string& lavoro, const std::string& python) {
  im.base = lavoro + "/squadra";
  fs::remove_all(im.base);
  fs::create_directories(im.base);
  auto ssh = scriviRete(im.base, python);
  im.ssh = ssh;
  im.remoto = im.base + "/remoto.git";
  im.url = "ssh://finto" + im.remoto;
  im.accessi = im.base + "/accessi.txt";
  sh(im.base, ambienteCon(im.base),
     "git init -q -b main seme && cd seme && echo x > x.txt && echo y > y.txt && git add -A && "
     "git commit -q -m seme && cd .. && git clone -q --bare seme remoto.git");
  for (const char* nome : {"A", "B", "C"}) {
    Macchina m;
    m.nome = nome;
    auto cartella = im.base + "/" + nome;
    m.dati = cartella + "/dati";
    m.repo = cartella + "/p";
    m.log = cartella + "/osserva.log";
    fs::create_directories(m.dati);
    fs::permissions(m.dati, fs::perms::owner_all, fs::perm_options::replace);
    m.ambiente = ambienteDi(m.dati, ssh, im.accessi, m.nome + " tesmo");
    sh(cartella, m.ambiente,
       "git clone -q " + im.url + " p && " + parolaShell(im.pannello) + " accendi p --squadra --macchina " +
           nome + " --senza-guardia-git");
    im.macchine.push_back(std::move(m));
  }
  im.wa = im.base + "/A/wa";
  im.wb = im.base + "/B/wb";
  sh(im.a().repo, im.a().ambiente,
     "git worktree add -q -b ramo-a ../wa && cd ../wa && echo a >> y.txt && git commit -q -a -m a");
  sh(im.b().repo, im.b().ambiente, "git worktree add -q -b ramo-b ../wb");
  im.eventoX = im.b().dati + "/edit-x.json";
  im.eventoY = im.b().dati + "/edit-y.json";
  scriviFile(im.eventoX, eventoEdit(im.wb, "x.txt"));
  scriviFile(im.eventoY, eventoEdit(im.wb, "y.txt"));
  auto macchinaA = analizza(leggiFile(im.a().dati + "/macchina.json").value_or(""));
  if (!macchinaA || !macchinaA->is_object() || !macchinaA->contains("id"))
    throw Fallito("A non ha un'identità di macchina");
  // The document A's observer writes for this project: one member per clone.
  im.documentoA =
      "macchine/" + Squadra::perProgetto({macchinaA->at("id").get<std::string>(), "A"}, im.a().repo).id;
  for (auto& m : im.macchine)
    m.osserva = parti({im.osserva, "--senza-coda", "--senza-notifiche", m.repo},
                      ambienteDi(m.dati, ssh, im.accessi, m.nome + " osserva"), m.repo, "/dev/null", m.log);
}

// Whether B's hook refuses the edit in `evento`.
bool rifiuta(Impianto& im, const std::string& evento) {
  auto uscita = im.b().dati + "/verdetto.json";
  corri({im.tesmo, "hook"}, im.b().ambiente, im.wb, evento, uscita);
  return leggiFile(uscita).value_or("").find("\"deny\"") != std::string::npos;
}

// Whether the machine's registry holds a session that `cerca` picks.
bool inRegistro(const Macchina& m, const std::function<bool(const Sessione&)>& cerca) {
  auto testo = leggiFile(m.dati + "/registro.json", kLimiteRegistro);
  auto r = testo ? LetturaRegistro::decodifica(*testo) : std::nullopt;
  if (!r) return false;
  for (const auto& [chiave, voce] : r->progetti) {
    if (std::any_of(voce.sessioni.begin(), voce.sessioni.end(), cerca)) return true;
  }
  return false;
}

// A session of `ramo` from the machine named `remoto` ("" for the machine's own).
bool haSessione(const Macchina& m, const std::string& ramo, const std::string& remoto) {
  return inRegistro(m, [&](const Sessione& s) { return s.ramo == ramo && s.remoto == remoto; });
}

bool haSessioniRemote(const Macchina& m) {
  return inRegistro(m, [](const Sessione& s) { return !s.remoto.empty(); });
}

// One access to the remote, as the stand-in for ssh noted it.
struct Accesso {
  double quando = 0;
  std::string macchina, chi, comando;  // comando: git-upload-pack (a fetch) or git-receive-pack (a push)
  std::string resto;                   // the repository asked for
};

std::vector<Accesso> accessi(const Impianto& im) {
  std::vector<Accesso> tutti;
  std::istringstream righe(leggiFile(im.accessi).value_or(""));
  Accesso a;
  while (righe >> a.quando >> a.macchina >> a.chi >> a.comando && std::getline(righe, a.resto))
    tutti.push_back(a);
  return tutti;
}

// When the last access of `comando` by `macchina`'s `chi` started between `inizio` and `fine`, in seconds
// from `inizio`.
std::optional<double> ultimo(const Impianto& im, const std::string& macchina, const std::string& chi,
                             const std::string& comando, double inizio, double fine) {
  std::optional<double> trovato;
  for (const auto& x : accessi(im)) {
    if (x.macchina == macchina && x.chi == chi && x.comando == comando && x.quando >= inizio &&
        x.quando <= fine)
      trovato = x.quando - inizio;
  }
  return trovato;
}

// Whether the team document `nome` holds `testo` on the remote itself, read in place as no machine can.
bool sulRemoto(const Impianto& im, const std::string& nome, const std::string& testo) {
  auto blob =
      Git::run({.cartella = im.remoto,
                .argomenti = {"cat-file", "blob", std::string(Squadra::kSpazio) + "/" + nome + ":dati.json"},
                .limite = 5});
  return blob.ok && blob.out.find(testo) != std::string::npos;
}

// Seconds from the change on A.
struct Tempi {
  double comando = 0;              // the command on A, or until A's own registry showed it
  double suB = 0;                  // until B had it
  bool nonRisponde = false;        // the command said the remote did not answer (it is published later then)
  std::optional<double> remoto{};  // until the remote held it
  std::optional<double> scaricato{};  // B's fetch that brought it started
};

// `tesmo prenota x.txt` (or `tesmo libera`) in A's agent worktree, then B's hook asked until it refuses x.txt
// (or lets it through). Every time counts from the command's start.
Tempi propagaPrenotazione(Impianto& im, bool prenota) {
  std::vector<std::string> argv{im.tesmo, prenota ? "prenota" : "libera"};
  if (prenota) argv.emplace_back("x.txt");
  auto uscita = im.a().dati + "/prenota.txt";
  auto inizio = adesso();
  auto pid = parti(argv, im.a().ambiente, im.wa, "/dev/null", uscita);
  double comando = -1;
  std::optional<double> remoto;
  auto visto = finche(inizio, [&] {
    if (comando < 0 && ::waitpid(pid, nullptr, WNOHANG) == pid) comando = adesso() - inizio;
    if (!remoto && sulRemoto(im, "prenotazioni", "\"x.txt\"") == prenota) remoto = adesso() - inizio;
    return rifiuta(im, im.eventoX) == prenota;
  });
  if (comando < 0) {
    ::waitpid(pid, nullptr, 0);
    comando = adesso() - inizio;
  }
  auto detto = leggiFile(uscita).value_or("");
  if (detto.find(prenota ? "prenotati per" : "sono liberi") == std::string::npos)
    throw Fallito("tesmo " + argv[1] + " su A: " + detto);
  if (!visto)
    throw Fallito("B non ha visto il cambio di prenotazione di A entro " + std::to_string(kMai) + " s");
  Tempi t{.comando = comando,
          .suB = *visto,
          .nonRisponde = detto.find("non risponde") != std::string::npos,
          .remoto = remoto};
  // B's registry is written in the pass of the fetch that brought the change.
  t.scaricato = ultimo(im, "B", "osserva", "git-upload-pack", inizio, inizio + t.suB);
  return t;
}

// A new worktree with a commit on A, then both registries read until the session is in each.
Tempi propagaSessione(Impianto& im, int n) {
  auto ramo = "nuovo-" + std::to_string(n);
  auto inizio = adesso();
  sh(im.a().repo, im.a().ambiente,
     "git worktree add -q -b " + ramo + " ../" + ramo + " && cd ../" + ramo + " && echo " + ramo + " > " +
         ramo + ".txt && git add -A && git commit -q -m " + ramo);
  std::optional<double> suA, remoto;
  auto suB = finche(inizio, [&] {
    if (!suA && haSessione(im.a(), ramo, "")) suA = adesso() - inizio;
    if (!remoto && sulRemoto(im, im.documentoA, "\"" + ramo + "\"")) remoto = adesso() - inizio;
    return haSessione(im.b(), ramo, "A");
  });
  if (!suB)
    throw Fallito("la sessione " + ramo + " di A non è arrivata su B entro " + std::to_string(kMai) + " s");
  Tempi t{.comando = suA.value_or(*suB), .suB = *suB, .remoto = remoto};
  t.scaricato = ultimo(im, "B", "osserva", "git-upload-pack", inizio, inizio + t.suB);
  return t;
}

double mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

std::string secondi(const std::vector<double>& v) {
  if (v.empty()) return "—";
  auto [minimo, massimo] = std::minmax_element(v.begin(), v.end());
  char b[96];
  std::snprintf(b, sizeof b, "%.2f s (%.2f–%.2f)", mediana(v), *minimo, *massimo);
  return b;
}

void rigaPropagazione(const char* cosa, const char* latoA, const std::vector<Tempi>& t, bool conObiettivo) {
  std::vector<double> a, b, remoto, scaricato;
  for (const auto& x : t) {
    a.push_back(x.comando), b.push_back(x.suB);
    if (x.remoto) remoto.push_back(*x.remoto);
    if (x.scaricato) scaricato.push_back(*x.scaricato);
  }
  auto nonRisponde = std::count_if(t.begin(), t.end(), [](const Tempi& x) { return x.nonRisponde; });
  std::string detto;
  if (nonRisponde > 0)
    detto = "; " + std::to_string(nonRisponde) + " of " + std::to_string(t.size()) +
            " said the remote did not answer";
  char obiettivo[32] = "—";
  if (conObiettivo) std::snprintf(obiettivo, sizeof obiettivo, "every run ≤ %.0f s", kObiettivo);
  const char* esito = !conObiettivo                                         ? ""
                      : *std::max_element(b.begin(), b.end()) <= kObiettivo ? "met"
                                                                            : "MISSED";
  std::printf("| %s | %s %s%s | %s | %s | %s | %s | %s |\n", cosa, latoA, secondi(a).c_str(), detto.c_str(),
              secondi(remoto).c_str(), secondi(scaricato).c_str(), secondi(b).c_str(), obiettivo, esito);
  std::fflush(stdout);
}

// A pause of up to 5 s before each timed change: started right after B's last pass, every run would land at
// the same point of B's fetch cycle.
void aCaso() {
  static std::mt19937 caso{std::random_device{}()};
  std::this_thread::sleep_for(
      std::chrono::duration<double>(std::uniform_real_distribution<double>(0, 5)(caso)));
}

// How often each observer went to the remote between `inizio` and `fine`.
void rigaAccessi(const Impianto& im, double inizio, double fine) {
  auto tutti = accessi(im);
  auto minuti = (fine - inizio) / 60;
  for (const auto& m : im.macchine) {
    int scaricati = 0, spinti = 0;
    for (const auto& a : tutti) {
      if (a.macchina != m.nome || a.chi != "osserva" || a.quando < inizio || a.quando > fine) continue;
      (a.comando == "git-upload-pack" ? scaricati : spinti) += 1;
    }
    std::printf("| %s | %.1f | %.1f |\n", m.nome.c_str(), scaricati / minuti, spinti / minuti);
  }
  std::fflush(stdout);
}

void propagazioni(Impianto& im) {
  std::printf(
      "\n### Team mode: three machines, %.0f ms of round trip on every remote access, %d runs each\n\n"
      "Seconds from the change on A, median (min–max).\n\n"
      "| On A | A's side | On the remote | B's fetch that brings it starts | B has it | "
      "Target | |\n|---|---|---|---|---|---|---|\n",
      kAndataRitorno * 1e3, kVolte);
  std::fflush(stdout);
  // Nothing is timed before the team has met: A's first session is on B, and x.txt is free there.
  if (!finche(adesso(), [&] { return haSessione(im.b(), "ramo-a", "A"); }))
    throw Fallito("B non vede le sessioni di A");
  if (rifiuta(im, im.eventoX)) throw Fallito("x.txt è già prenotato su B");
  auto inizio = adesso();
  std::vector<Tempi> prese, lasciate, sessioni;
  for (int i = 0; i < kVolte; ++i) {
    aCaso();
    prese.push_back(propagaPrenotazione(im, true));
    aCaso();
    lasciate.push_back(propagaPrenotazione(im, false));
    aCaso();
    sessioni.push_back(propagaSessione(im, i));
  }
  auto fine = adesso();
  rigaPropagazione("`tesmo prenota x.txt` → B's hook refuses x.txt", "command:", prese, true);
  rigaPropagazione("`tesmo libera` → B's hook lets x.txt through", "command:", lasciate, false);
  rigaPropagazione("new worktree + commit → the session in B's registry", "in A's registry:", sessioni, true);
  std::printf("\n| Observer of | fetches a minute | pushes a minute |\n|---|---|---|\n");
  rigaAccessi(im, inizio, fine);
}

// B's hook on the two edits, `n` times each, interleaved with /bin/true on the same input.
void rigaHook(Impianto& im, const char* stato, int n) {
  auto verdetto = rifiuta(im, im.eventoX) ? "refused" : "allowed";
  std::vector<double> vero, y, x;
  const auto& b = im.b();
  for (int i = 0; i < n; ++i) {
    vero.push_back(corri({"/bin/true"}, b.ambiente, im.wb, im.eventoY));
    y.push_back(corri({im.tesmo, "hook"}, b.ambiente, im.wb, im.eventoY));
    x.push_back(corri({im.tesmo, "hook"}, b.ambiente, im.wb, im.eventoX));
  }
  std::printf("| %s | %s | %s | %s | %s |\n", stato, ms(statistica(vero)).c_str(), ms(statistica(y)).c_str(),
              ms(statistica(x)).c_str(), verdetto);
  std::fflush(stdout);
}

// The hook reads B's registry and nothing else: with the team on and its remote slow, with that remote gone
// (B's observer running on), and with the team off.
void hook(Impianto& im, int n) {
  std::printf(
      "\n### tesmo hook on B (whole process, %d runs each) while the three observers run\n\n"
      "| B's team | /bin/true | edit of y.txt (free) | edit of x.txt (reserved on A) | x.txt |\n"
      "|---|---|---|---|---|\n",
      n);
  auto& b = im.b();
  propagaPrenotazione(im, true);
  char acceso[64];
  std::snprintf(acceso, sizeof acceso, "on, remote %.0f ms away", kAndataRitorno * 1e3);
  rigaHook(im, acceso, n);

  // Through the same stand-in, to a repository that is not there: every access fails at once. Measured once
  // B's observer has met it.
  auto tagliato = adesso();
  sh(b.repo, b.ambiente, "git remote set-url origin ssh://finto/nonexistent");
  if (!finche(tagliato, [&] {
        auto tutti = accessi(im);
        return std::any_of(tutti.begin(), tutti.end(), [&](const Accesso& a) {
          return a.quando >= tagliato && a.macchina == "B" && a.chi == "osserva" &&
                 a.resto.find("/nonexistent") != std::string::npos;
        });
      }))
    throw Fallito("l'osservatore di B non ha provato il remoto irraggiungibile");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the pass that met it ends
  rigaHook(im, "on, remote unreachable", n);
  sh(b.repo, b.ambiente, "git remote set-url origin " + parolaShell(im.url));

  sh(b.repo, b.ambiente, parolaShell(im.pannello) + " accendi . --senza-squadra --senza-guardia-git");
  if (!finche(adesso(), [&] { return !haSessioniRemote(b) && !rifiuta(im, im.eventoX); }))
    throw Fallito("B tiene la squadra dopo --senza-squadra");
  rigaHook(im, "off", n);
}

struct Sincronia {
  std::vector<double> scarica, documenti;
  std::size_t quanti = 0;
};

// One sync as the observer makes it: the fetch of the team's refs, then the documents read through the
// cache of those already read.
void sincronizza(const std::string& clone, const Squadra::Patto& patto, std::map<std::string, Json>& letti,
                 Sincronia& s) {
  auto inizio = adesso();
  if (Squadra::scarica(clone, patto) != Squadra::Esito::fatto) throw Fallito("scarica da " + patto.remoto);
  auto scaricato = adesso();
  s.quanti = Squadra::documenti(clone, &letti).size();
  s.scarica.push_back(scaricato - inizio);
  s.documenti.push_back(adesso() - scaricato);
}

void rigaSincronia(const char* protocollo, int estranei, const Sincronia& s) {
  std::vector<double> somma;
  for (std::size_t i = 0; i < s.scarica.size(); ++i) somma.push_back(s.scarica[i] + s.documenti[i]);
  std::printf("| %s | %d | %zu | %s | %s | %s |\n", protocollo, estranei, s.quanti,
              ms(statistica(s.scarica)).c_str(), ms(statistica(s.documenti)).c_str(),
              ms(statistica(somma)).c_str());
  std::fflush(stdout);
}

// Squadra::scarica + Squadra::documenti from one clone against two local remotes holding the same team
// documents, one of them with 20,000 branches besides, as a busy host has. Both fetch into the same local
// copy, which they leave as it was. The observers are stopped first: nothing else runs.
void sincronizzazione(Impianto& im, int n) {
  for (auto& m : im.macchine) ferma(m);
  std::printf(
      "\n### One sync (Squadra::scarica, then Squadra::documenti) against a local remote, no latency "
      "injected, %d runs each\n\n"
      "| git protocol | other refs on the remote | team documents | fetch | read | sync |\n"
      "|---|---|---|---|---|---|\n",
      n);
  std::fflush(stdout);
  auto ambiente = ambienteCon(im.base);
  sh(im.base, ambiente, "cp -a remoto.git pieno.git && git clone -q remoto.git misura");
  auto pieno = im.base + "/pieno.git", clone = im.base + "/misura";
  auto commit = Git::run({.cartella = pieno, .argomenti = {"rev-parse", "main"}, .limite = 5}).out;
  std::string righe;
  char nome[64];
  for (int i = 0; i < kRefEstranei; ++i) {
    std::snprintf(nome, sizeof nome, "refs/heads/altri/ramo-%05d", i);
    righe += "create " + std::string(nome) + " " + commit + "\n";
  }
  scriviFile(im.base + "/ref.txt", righe);
  // Written in one transaction, then packed, as a host keeps them.
  sh(pieno, ambiente, "git update-ref --stdin < ../ref.txt && git pack-refs --all");
  sh(clone, ambiente, "git remote add pieno ../pieno.git");
  Squadra::Patto vuoto, affollato;
  affollato.remoto = "pieno";
  for (const char* versione : {"2", "0"}) {
    sh(clone, ambiente, std::string("git config protocol.version ") + versione);
    std::map<std::string, Json> lettiVuoto, lettiAffollato;
    Sincronia sVuoto, sAffollato, scarto;
    sincronizza(clone, vuoto, lettiVuoto, scarto);  // the first fills the caches: not timed
    sincronizza(clone, affollato, lettiAffollato, scarto);
    for (int i = 0; i < n; ++i) {
      sincronizza(clone, vuoto, lettiVuoto, sVuoto);
      sincronizza(clone, affollato, lettiAffollato, sAffollato);
    }
    auto protocollo = std::string(versione) == "2" ? "v2 (git's default)" : "v0 (forced)";
    rigaSincronia(protocollo, 0, sVuoto);
    rigaSincronia(protocollo, kRefEstranei, sAffollato);
  }
}

// The name of the machine whose lease on the team's queue the remote holds, read in place; "" when none.
std::string capoSulRemoto(const Impianto& im) {
  auto blob =
      Git::run({.cartella = im.remoto,
                .argomenti = {"cat-file", "blob",
                              std::string(Squadra::kSpazio) + "/" + Squadra::kNomeCapo + ":dati.json"},
                .limite = 5});
  auto j = blob.ok ? analizza(blob.out) : std::nullopt;
  auto capo = j ? Squadra::capoDa(*j) : std::nullopt;
  return capo ? capo->nome : "";
}

bool nellaRaccolta(const Impianto& im, const std::string& commit) {
  return Git::run({.cartella = im.remoto,
                   .argomenti = {"merge-base", "--is-ancestor", commit, "refs/heads/tesmo/raccolta"},
                   .limite = 5})
      .ok;
}

bool haDetto(const Macchina& m, const std::string& testo) {
  return leggiFile(m.log).value_or("").find(testo) != std::string::npos;
}

// One takeover, timed from the signal that silences A's observer.
struct Subentro {
  double presa = 0;                  // until the remote's lease named another machine
  std::string chi;                   // that machine
  std::optional<double> silenzio{};  // how long it said A had been quiet
  double unito = 0;                  // from C's `tesmo pronto` until the remote's collection held the branch
  double dalSegnale = 0;             // from the signal until then
  std::optional<double> lascia{};    // a stopped A, from its SIGCONT until it said it no longer merges
};

// The three observers with their queue, started afresh on a remote without a lease: A, first in precedence,
// takes it at its first pass, and the others count its silence from the renewals they see.
void avviaConCoda(Impianto& im) {
  for (auto& m : im.macchine) ferma(m);
  sh(im.remoto, ambienteCon(im.base),
     "git update-ref -d " + std::string(Squadra::kSpazio) + "/" + Squadra::kNomeCapo + " || true");
  for (auto& m : im.macchine)
    m.osserva =
        parti({im.osserva, "--senza-notifiche", m.repo},
              ambienteDi(m.dati, im.ssh, im.accessi, m.nome + " osserva"), m.repo, "/dev/null", m.log);
  if (!finche(adesso(), [&] { return capoSulRemoto(im) == "A"; }))
    throw Fallito("A non prende la coda della squadra");
  const std::string annuncio = "la macchina A unisce i rami pronti della squadra";
  if (!finche(adesso(), [&] { return haDetto(im.b(), annuncio) && haDetto(im.c(), annuncio); }))
    throw Fallito("B e C non vedono che la coda è di A");
}

Subentro subentro(Impianto& im, int segnale, int n) {
  avviaConCoda(im);
  aCaso();  // anywhere in A's cycle of renewals
  Subentro s;
  auto inizio = adesso();
  ::kill(im.a().osserva, segnale);
  auto altro = [&] {
    auto chi = capoSulRemoto(im);
    return !chi.empty() && chi != "A";
  };
  auto presa = finche(inizio, altro, kMaiSubentro, 100);
  if (!presa)
    throw Fallito("nessuna macchina prende la coda di A entro " + std::to_string(kMaiSubentro) + " s");
  s.presa = *presa;
  s.chi = capoSulRemoto(im);

  // Work that C declares ready once the queue has changed hands.
  auto ramo = "dopo-" + std::to_string(n);
  auto albero = im.base + "/C/" + ramo;
  sh(im.c().repo, im.c().ambiente,
     "git worktree add -q -b " + ramo + " ../" + ramo + " && cd ../" + ramo + " && echo " + ramo + " > " +
         ramo + ".txt && git add -A && git commit -q -m " + ramo);
  auto commit = Git::run({.cartella = albero, .argomenti = {"rev-parse", "HEAD"}, .limite = 5}).out;
  auto dichiarato = adesso();
  sh(albero, im.c().ambiente, parolaShell(im.tesmo) + " pronto " + parolaShell("fatto " + ramo));
  auto dentro = [&] { return nellaRaccolta(im, commit); };
  auto unito = finche(dichiarato, dentro, 2 * kMai);
  if (!unito)
    throw Fallito(ramo + " di C non è nella raccolta della squadra entro " + std::to_string(2 * kMai) + " s");
  s.unito = *unito;
  s.dalSegnale = adesso() - inizio;
  // The new holder says so once its pass ends, after the lease is on the remote.
  const std::string chiave = "(la macchina A non si fa sentire da ";
  for (const auto& m : im.macchine) {
    auto detto = [&] { return haDetto(m, chiave); };
    if (m.nome != s.chi || !finche(adesso(), detto, 10)) continue;
    auto testo = leggiFile(m.log).value_or("");
    s.silenzio = std::strtod(testo.c_str() + testo.find(chiave) + chiave.size(), nullptr);
  }

  if (segnale == SIGSTOP) {
    auto ripreso = adesso();
    ::kill(im.a().osserva, SIGCONT);
    s.lascia =
        finche(ripreso, [&] { return haDetto(im.a(), "smetto di unire i rami pronti della squadra"); });
  }
  return s;
}

void rigaSubentro(const char* come, const std::vector<Subentro>& v) {
  std::vector<double> presa, silenzio, unito, dalSegnale, lascia;
  std::map<std::string, int> chi;
  for (const auto& s : v) {
    presa.push_back(s.presa), unito.push_back(s.unito), dalSegnale.push_back(s.dalSegnale);
    if (s.silenzio) silenzio.push_back(*s.silenzio);
    if (s.lascia) lascia.push_back(*s.lascia);
    ++chi[s.chi];
  }
  std::string chiPrese;
  for (const auto& [nome, volte] : chi)
    chiPrese += (chiPrese.empty() ? "" : ", ") + nome + " " + std::to_string(volte) + "×";
  auto peggiore = *std::max_element(presa.begin(), presa.end());
  std::printf("| %s | %zu | %s | %s | %s | %s | %s | %s | every run ≤ %.0f s | %s |\n", come, v.size(),
              secondi(presa).c_str(), chiPrese.c_str(), secondi(silenzio).c_str(), secondi(unito).c_str(),
              secondi(dalSegnale).c_str(), secondi(lascia).c_str(), kObiettivoSubentro,
              peggiore <= kObiettivoSubentro ? "met" : "MISSED");
  std::fflush(stdout);
}

// The machine that runs the team's queue goes quiet, paused or killed: how soon another takes the lease over
// and merges the team's work again.
void subentri(Impianto& im) {
  for (std::size_t i = 0; i < im.macchine.size(); ++i) {
    auto& m = im.macchine[i];
    sh(m.repo, m.ambiente,
       parolaShell(im.pannello) + " accendi . --squadra --precedenza " + std::to_string(kPrecedenze[i]) +
           " --senza-guardia-git");
  }
  std::printf(
      "\n### Team queue takeover: three machines (precedence A %d, B %d, C %d), %.0f ms of round trip\n\n"
      "Seconds from the signal to A's observer, which held the lease, median (min–max).\n\n"
      "| A's observer | runs | another machine's lease on the remote | taken by | silence it reported | C's "
      "`tesmo pronto` → in the remote's tesmo/raccolta | signal → merged | A after SIGCONT says it stopped | "
      "Target | |\n|---|---|---|---|---|---|---|---|---|---|\n",
      kPrecedenze[0], kPrecedenze[1], kPrecedenze[2], kAndataRitorno * 1e3);
  std::fflush(stdout);
  int n = 0;
  for (auto [segnale, volte] : kSubentri) {
    std::vector<Subentro> v;
    for (int i = 0; i < volte; ++i) v.push_back(subentro(im, segnale, n++));
    rigaSubentro(segnale == SIGSTOP ? "SIGSTOP" : "SIGKILL", v);
  }
  for (auto& m : im.macchine) ferma(m);
}

int tutto(const std::string& tesmo, const std::string& lavoro, int giri, const std::string& python) {
  Impianto im;
  auto accanto = [&](const char* nome) { return (fs::path(tesmo).parent_path() / nome).string(); };
  im.tesmo = tesmo;
  im.osserva = accanto("tesmo-osserva");
  im.pannello = accanto("tesmo-pannello");
  try {
    prepara(im, lavoro, python);
    propagazioni(im);
    hook(im, std::clamp(giri, 20, 100));
    sincronizzazione(im, std::clamp(giri / 2, 10, 40));
    subentri(im);
  } catch (const Fallito& e) {
    std::fprintf(stderr, "tesmo-banco: squadra: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

void squadra(const std::string& tesmo, const std::string& lavoro, int giri) {
  auto python = interprete();
  if (!python) {
    std::printf("\n### Team mode: skipped, no python3 here (its relay is what delays the remote)\n");
    return;
  }
  if (::access((fs::path(tesmo).parent_path() / "tesmo-pannello").c_str(), X_OK) != 0) {
    std::printf("\n### Team mode: skipped, no tesmo-pannello beside %s\n", tesmo.c_str());
    return;
  }
  // A reader that goes away (a pipe into head) must not end the harness with three observers still running.
  auto prima = std::signal(SIGPIPE, SIG_IGN);
  auto esito = tutto(tesmo, lavoro, giri, *python);
  std::signal(SIGPIPE, prima);
  if (esito != 0) std::exit(1);
}

}  // namespace tesmo::banco
