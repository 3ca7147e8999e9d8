// Test helpers: temporary folders, real processes with a time limit, waits on conditions, real git
// repositories.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tesmo::prova {

// Built with the portable fallbacks (TESMO_PORTABILE): no change notifications (every tree counts as
// changed, nothing is spared), and zombies of other processes not told from live ones.
#ifdef TESMO_PORTABILE
inline constexpr bool kPortabile = true;
#else
inline constexpr bool kPortabile = false;
#endif

// A fresh folder, removed at the end unless the test failed (then its path is printed).
class Cartella {
 public:
  Cartella();
  ~Cartella();
  Cartella(const Cartella&) = delete;
  Cartella& operator=(const Cartella&) = delete;
  const std::string& percorso() const { return percorso_; }
  std::string operator/(const std::string& nome) const { return percorso_ + "/" + nome; }

 private:
  std::string percorso_;
};

struct Uscita {
  int stato = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  bool scaduto = false;
};

// How a test starts a program: the one place where tests spawn processes.
struct Avvio {
  std::vector<std::string> argomenti{};           // argomenti[0] is the program's path
  std::string cartella{};                         // where it runs; empty: the test's own folder
  std::map<std::string, std::string> ambiente{};  // its whole environment
  std::string uscita{};      // a file for both stdout and stderr; empty: pipes, read by riga() and finisci()
  bool senzaErrori = false;  // stderr to /dev/null (with pipes)
  int segnaleDiFine = SIGKILL;  // sent by the destructor when the program still runs; then it is waited for
};

// A program running beside the test: its stdin a pipe, its output a file or pipes.
class Figlio {
 public:
  explicit Figlio(const Avvio& avvio);
  ~Figlio();
  Figlio(const Figlio&) = delete;
  Figlio& operator=(const Figlio&) = delete;

  bool avviato() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void segnale(int quale) const;
  // Writes all of `testo` to stdin, waiting at most `millisecondi` each time the program does not read.
  bool scrivi(const std::string& testo, int millisecondi = 30000);
  void chiudiIngresso();
  // The next line of stdout; "<nessuna risposta>" when none comes within the limit, "<fine>" at its end.
  std::string riga(int millisecondi = 10000);
  // Waits for the end; its exit status, or 128 + signal.
  int attendi();
  // Writes `ingresso`, closes stdin, reads stdout and stderr to their end and waits: at most `limite`
  // seconds, then the program is killed and the result is marked scaduto.
  Uscita finisci(const std::string& ingresso, double limite);

 private:
  pid_t pid_ = -1;
  int ingresso_ = -1, out_ = -1, err_ = -1;
  int segnaleDiFine_ = SIGKILL;
  std::string daLeggere_;
};

// Runs argv[0] with the input on stdin, in `cwd`, with the environment `env` only.
Uscita lancia(const std::vector<std::string>& argv, const std::string& ingresso, const std::string& cwd,
              const std::map<std::string, std::string>& env, double limite = 60);

// Asks `fatto` again and again, more slowly as time goes (10 ms to 200 ms apart), until it holds or `limite`
// seconds have passed: whether it held. What a test asserts is that something happens, never how soon.
bool aspetta(const std::function<bool()>& fatto, double limite = 90);

// Whether no process is left in the process group `gruppo`.
bool gruppoFinito(pid_t gruppo);

// An environment isolated from the machine's: HOME and git identity in `casa`.
std::map<std::string, std::string> ambiente(const std::string& casa);

void scrivi(const std::string& percorso, const std::string& contenuto);
std::string leggi(const std::string& percorso);
bool esiste(const std::string& percorso);

// Runs git in `cwd` with the isolated environment; fails the test when git fails.
std::string git(const std::string& cwd, const std::vector<std::string>& argomenti, const std::string& casa);

// A repository at `cartella` with one commit on main.
void nuovoRepo(const std::string& cartella, const std::string& casa);

// A commit of `file` with `contenuto` in `cwd`.
void commit(const std::string& cwd, const std::string& file, const std::string& contenuto,
            const std::string& casa);

}  // namespace tesmo::prova
