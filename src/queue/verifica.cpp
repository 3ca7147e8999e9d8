#include "queue/verifica.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/file.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "base/processo.hpp"
#include "base/texto.hpp"
#include "registry/verifica.hpp"
#include "semaphore/semaforo.hpp"

namespace tesmo::Coda {

namespace {

constexpr double kAttesaAlbero = 600;  // checking out a large tree can take minutes

// Set when the observer ends a run that no longer counts: the command's group goes, nothing is recorded.
volatile sig_atomic_t fermata = 0;
void ferma(int) { fermata = 1; }

std::string fileBlocco(const std::string& progetto) { return cartella(progetto) + "/verifica.lock"; }
std::string fileEsito(const std::string& progetto) { return cartella(progetto) + "/esito.json"; }
std::string fileUscita(const std::string& progetto) { return cartella(progetto) + "/uscita.txt"; }

// The last bytes of the output, from a character boundary on.
std::string coda(const std::string& percorso) {
  auto testo = leggiFine(percorso, kCodaUscita + 1).value_or("");
  if (testo.size() <= kCodaUscita) return comeUtf8(testo);
  std::size_t inizio = testo.size() - kCodaUscita;
  while (inizio < testo.size() && (static_cast<unsigned char>(testo[inizio]) & 0xC0) == 0x80) ++inizio;
  return comeUtf8(std::string_view(testo).substr(inizio));
}

// The queue's tree is a repository of its own that borrows the project's objects: what the verification
// does to refs (branches, commits, tags) stays there and never shows in the project.
std::optional<std::string> nuovoRepository(const std::string& progetto, const std::string& qui) {
  auto oggetti = Git::oggetti(progetto);
  if (!oggetti) return std::string("git non dice dove sono gli oggetti di ") + progetto;
  // Like every git, these run with hooks and the file monitor off: nothing of a branch runs but the command.
  auto crea = Git::run({.cartella = cartella(progetto),
                        .argomenti = {"init", "-q", "--template=", qui},
                        .limite = kAttesaAlbero});
  if (!crea.ok) return crea.out;
  creaCartelle(qui + "/.git/objects/info");
  if (scriviAtomico(qui + "/.git/objects/info/alternates", *oggetti + "\n") != 0)
    return std::string("non riesco a scrivere ") + qui + "/.git/objects/info/alternates";
  for (const auto& [chiave, valore] : std::vector<std::pair<std::string, std::string>>{
           {"core.hooksPath", "/dev/null"}, {"core.fsmonitor", "false"}, {"gc.auto", "0"}}) {
    Git::run({.cartella = qui, .argomenti = {"config", chiave, valore}, .limite = kAttesaAlbero});
  }
  return std::nullopt;
}

// An earlier version kept the tree as a worktree of the project: it goes, with its entry in the project.
void togliVecchioAlbero(const std::string& progetto, const std::string& qui) {
  struct stat info {};
  if (::lstat((qui + "/.git").c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  Git::run(
      {.cartella = progetto, .argomenti = {"worktree", "remove", "--force", qui}, .limite = kAttesaAlbero});
  std::error_code errore;
  std::filesystem::remove_all(qui, errore);
}

// The merge commit in the queue's own tree: created on first use, then moved, ignored files (builds) kept.
std::optional<std::string> preparaAlbero(const std::string& progetto, const std::string& commit) {
  auto qui = albero(progetto);
  togliVecchioAlbero(progetto, qui);
  if (!eCartella(qui + "/.git")) {
    if (auto errore = nuovoRepository(progetto, qui)) return errore;
  }
  auto via = Git::run({.cartella = qui,
                       .argomenti = {"checkout", "-q", "--detach", "--force", commit},
                       .limite = kAttesaAlbero});
  if (via.ok)
    via = Git::run({.cartella = qui, .argomenti = {"clean", "-q", "-d", "--force"}, .limite = kAttesaAlbero});
  if (via.ok) return std::nullopt;
  return via.out;
}

// The output file, made anew: never through a link, never appended to someone else's file.
void scriviUscita(const std::string& percorso, std::string_view testo) {
  ::unlink(percorso.c_str());
  int fd = ::open(percorso.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  while (!testo.empty()) {
    auto scritti = ::write(fd, testo.data(), testo.size());
    if (scritti <= 0) break;
    testo.remove_prefix(static_cast<std::size_t>(scritti));
  }
  ::close(fd);
}

std::string secondi(double limite) { return std::to_string(static_cast<long long>(limite)); }

// `limite`: the whole time the run was given; `resta`: what is left of it now.
Verifica esegui(const std::string& progetto, const InVerifica& lavoro, double limite, double resta,
                const std::map<std::string, std::string>& ambiente) {
  Verifica v{lavoro.comando, "", adesso(), ""};
  if (fermata != 0) return v;
  if (auto errore = preparaAlbero(progetto, lavoro.commit())) {
    v.esito = testoEsito(EsitoVerifica::nonPartita);
    v.uscita = *errore;
    return v;
  }
  if (fermata != 0) return v;
  // Recorded beside the lock: the group keeps the semaphore even if this process is killed outright.
  auto corsa =
      Processo::esegui({.argomenti = Processo::conShell(lavoro.comando),
                        .cartella = albero(progetto),
                        .ambiente = ambiente,
                        .ingresso = Processo::Flusso::nulla,
                        .uscita = Processo::Flusso::cattura,
                        .errori = Processo::Flusso::cattura,
                        .uscitaMassima = kUscitaMassima,
                        .limite = resta,
                        .gruppo = true,
                        .chiudiGruppo = true,  // nothing of the command outlives it, on time or not
                        .prima =
                            [&](pid_t gruppo) {
                              return Semaforo::gruppo(progetto, static_cast<std::int32_t>(::getpid()),
                                                      static_cast<std::int32_t>(gruppo));
                            },
                        .basta = [] { return fermata != 0; },
                        .soloAmbiente = true});
  if (!corsa.partito) {
    v.esito = testoEsito(EsitoVerifica::nonPartita);
    return v;
  }
  if (!corsa.stato) {
    v.esito = testoEsito(EsitoVerifica::scaduta, static_cast<long long>(limite));
  } else {
    v.esito = *corsa.stato == 0 ? testoEsito(EsitoVerifica::riuscita)
                                : testoEsito(EsitoVerifica::fallita, *corsa.stato);
  }
  scriviUscita(fileUscita(progetto), corsa.uscita);
  v.uscita = coda(fileUscita(progetto));
  return v;
}

// The semaphore's turn, in arrival order, within the run's own time limit counted from when it was ready.
// Nothing once held; the outcome to record when the time ran out first.
std::optional<Verifica> turno(const std::string& progetto, const InVerifica& lavoro, double limite) {
  auto pid = static_cast<std::int32_t>(::getpid());
  Semaforo::Turno t;
  std::optional<Lanterna> ultimo;
  t.scadenza = Semaforo::scadenzaTra(std::max(0.0, lavoro.inizio + limite - adesso()));
  t.vista = [&](const Lanterna& chi, std::size_t) { ultimo = chi; };
  t.basta = [] { return fermata != 0; };
  if (Semaforo::attendi(progetto, std::string(kRaccolta), lavoro.comando, pid, t)) return std::nullopt;
  auto chi = ultimo ? ultimo->ramo + " eseguiva " + ultimo->cosa : std::string("non si liberava");
  return Verifica{lavoro.comando, testoEsito(EsitoVerifica::senzaTurno), adesso(),
                  "Non è partita: il semaforo del progetto è rimasto occupato oltre il limite di " +
                      secondi(limite) + " s (" + chi + ")."};
}

void registra(const std::string& progetto, const InVerifica& lavoro, const Verifica& v) {
  Json esito = {{"commit", lavoro.commit()}, {"verifica", inJson(v)}};
  scriviAtomico(fileEsito(progetto), esito.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

// The body of the background process: waits for its turn, runs, records the result; ended by the observer,
// it ends its command and records nothing.
[[noreturn]] void corri(const std::string& progetto, const InVerifica& lavoro, double limite,
                        const std::map<std::string, std::string>& ambiente) {
  struct sigaction gestore {};
  gestore.sa_handler = ferma;
  sigemptyset(&gestore.sa_mask);
  ::sigaction(SIGTERM, &gestore, nullptr);
  auto pid = static_cast<std::int32_t>(::getpid());
  if (auto scaduta = turno(progetto, lavoro, limite)) {
    if (fermata == 0) registra(progetto, lavoro, *scaduta);
    ::_exit(0);
  }
  auto v = esegui(progetto, lavoro, limite, std::max(0.0, lavoro.inizio + limite - adesso()), ambiente);
  Semaforo::lascia(progetto, pid);
  if (fermata == 0) registra(progetto, lavoro, v);
  ::_exit(0);
}

// The pid of the process that runs the verification, as it wrote it in its lock.
std::optional<pid_t> chiVerifica(const std::string& progetto) {
  auto testo = leggiMio(fileBlocco(progetto));
  if (!testo) return std::nullopt;
  auto pid = std::strtol(testo->c_str(), nullptr, 10);
  return pid > 1 ? std::optional<pid_t>(static_cast<pid_t>(pid)) : std::nullopt;
}

}  // namespace

std::string albero(const std::string& progetto) { return cartella(progetto) + "/albero"; }

std::map<std::string, std::string> ambienteVerifica(const std::map<std::string, std::string>& tutto,
                                                    const std::vector<std::string>& nomi) {
  std::map<std::string, std::string> scelto;
  for (const auto& [nome, valore] : tutto) {
    bool sempre = nome == "PATH" || nome == "HOME" || nome == "LANG" || nome == "TMPDIR" || nome == "USER" ||
                  nome == "SHELL" || nome.rfind("LC_", 0) == 0;
    if (sempre || std::find(nomi.begin(), nomi.end(), nome) != nomi.end()) scelto[nome] = valore;
  }
  return scelto;
}

bool avviaVerifica(const std::string& progetto, const InVerifica& lavoro, double limite,
                   const std::map<std::string, std::string>& ambiente) {
  creaCartelle(cartella(progetto), kPrivata);
  ::unlink(fileEsito(progetto).c_str());
  pid_t figlio = ::fork();
  if (figlio < 0) return false;
  if (figlio == 0) {
    // The lock is taken before the parent hears back, so a later pass always sees the run as alive; the
    // grandchild keeps it, detached from the observer and its output, and survives the observer's death.
    int blocco =
        ::open(fileBlocco(progetto).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
    if (blocco < 0) ::_exit(1);
    // The run before may still be on its way out, its result written: it lets the lock go in a moment.
    bool preso = false;
    for (int i = 0; i < 500 && !(preso = ::flock(blocco, LOCK_EX | LOCK_NB) == 0); ++i) ::usleep(10000);
    if (!preso || ::ftruncate(blocco, 0) != 0) ::_exit(1);
    pid_t nipote = ::fork();
    if (nipote != 0) {
      // Whoever must end the run finds it here before the observer hears back, while the lock is held.
      auto chi = std::to_string(nipote) + "\n";
      ::_exit(nipote < 0 || ::pwrite(blocco, chi.data(), chi.size(), 0) < 0 ? 1 : 0);
    }
    ::setsid();
    int nulla = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(nulla, fd);
    corri(progetto, lavoro, limite, ambiente);
  }
  int stato = 0;
  while (::waitpid(figlio, &stato, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(stato) && WEXITSTATUS(stato) == 0;
}

std::optional<Verifica> esitoVerifica(const std::string& progetto, const std::string& commit) {
  auto testo = leggiMio(fileEsito(progetto));
  auto valore = testo ? analizza(*testo) : std::nullopt;
  if (!valore || stringa(*valore, "commit") != commit) return std::nullopt;
  const auto* v = membro(*valore, "verifica");
  if (v == nullptr || !v->is_object()) return std::nullopt;
  return verificaDa(*v);
}

bool verificaViva(const std::string& progetto) {
  int fd = ::open(fileBlocco(progetto).c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  bool viva = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return viva;
}

void fermaVerifica(const std::string& progetto) {
  if (!verificaViva(progetto)) return;
  auto pid = chiVerifica(progetto);
  if (!pid || !verificaViva(progetto)) return;
  ::kill(*pid, SIGTERM);
  // It ends its command's group and lets the semaphore go at once; the next run needs its lock.
  for (int i = 0; i < 300 && verificaViva(progetto); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!verificaViva(progetto)) return;
  // Stuck (a slow checkout): its whole group goes, git children included, and the command's group too.
  auto gruppo = Semaforo::gruppoDi(progetto, static_cast<std::int32_t>(*pid));
  ::kill(-*pid, SIGKILL);
  if (gruppo) ::kill(-*gruppo, SIGKILL);
  for (int i = 0; i < 100 && verificaViva(progetto); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace tesmo::Coda
