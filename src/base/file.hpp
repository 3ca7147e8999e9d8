// The one seam through which the tool reads and replaces files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesmo {

// The whole file, or nothing when it is missing or unreadable.
std::optional<std::string> leggiFile(const std::string& percorso);

// Everything before the last "/" ("." when there is none).
std::string cartellaDi(const std::string& percorso);

// Creates the folder and its missing parents; 0 or the errno of the failure.
int creaCartelle(const std::string& cartella);

// Replaces the file whole: a temporary file in the same folder, then rename. 0 or an errno.
int scriviAtomico(const std::string& percorso, std::string_view contenuto, unsigned modo = 0644);

// A temporary name beside `percorso`, unique to this process. Temporary files of killed writers are
// cleared by the next scriviAtomico of the same file.
std::string temporaneoPer(const std::string& percorso);

// Creates the file exclusively and writes it whole with mode `modo`; 0 or an errno (nothing is left on failure).
int scriviNuovo(const std::string& percorso, std::string_view contenuto, unsigned modo = 0644);

bool eCartella(const std::string& percorso);

// An exclusive advisory lock on `percorso` + ".lock", a companion file that is never removed.
// Waits at most `attesa` seconds; without the lock the holder simply works unlocked.
class Blocco {
 public:
  explicit Blocco(const std::string& percorso, double attesa = 5.0);
  ~Blocco();
  Blocco(const Blocco&) = delete;
  Blocco& operator=(const Blocco&) = delete;
  bool preso() const { return preso_; }

 private:
  int fd_ = -1;
  bool preso_ = false;
};

}  // namespace tesmo
