// Test helpers: temporary folders, real processes with a time limit, real git repositories.
#pragma once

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

// Runs argv[0] with the input on stdin, in `cwd`, with the environment `env` only.
Uscita lancia(const std::vector<std::string>& argv, const std::string& ingresso, const std::string& cwd,
              const std::map<std::string, std::string>& env, double limite = 60);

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
