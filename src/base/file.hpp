// The one seam through which the tool reads and replaces files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tesmo {

// How large a file of each kind may be before it counts as unreadable.
inline constexpr std::size_t kLimiteStato = std::size_t{64} << 20;       // state, settings, rules, scripts
inline constexpr std::size_t kLimiteRegistro = std::size_t{1024} << 20;  // the registry snapshot

// The whole file, or nothing when it is missing, unreadable, not a regular file (a FIFO, a device, a
// folder: never waited on) or larger than `limite`.
std::optional<std::string> leggiFile(const std::string& percorso, std::size_t limite = kLimiteStato);

// As leggiFile, for the tool's own state files: one of another user (planted before the data directory was
// closed to others, which its own check sees to) is not trusted and reads as missing.
std::optional<std::string> leggiMio(const std::string& percorso, std::size_t limite = kLimiteStato);

// The last `quanti` bytes of a regular file (all of it when shorter), or nothing as for leggiFile.
std::optional<std::string> leggiFine(const std::string& percorso, std::size_t quanti);

// Which version of a file is there: a file replaced by renaming another into its place, or written again,
// changes at least one of these.
struct Identita {
  std::uint64_t dispositivo = 0, inode = 0, dimensione = 0;
  std::int64_t modificato = 0, cambiato = 0;  // nanoseconds since the epoch
  bool operator==(const Identita&) const = default;
};

// The identity of the file at `percorso` (links followed), or nothing.
std::optional<Identita> identitaDi(const std::string& percorso);

// Whether a file last changed at `modificato` (ns) has stayed still past a clock tick. File times advance
// in ticks of a few milliseconds, so a file written again in place within the tick of its last change may
// keep its identity: only a still file's identity stands for its content.
bool fermo(std::int64_t modificato);

// A descriptor of the regular file at `percorso` opened for reading without waiting on it, with its size;
// nothing when it is missing or not a regular file.
struct Aperto {
  int fd = -1;
  std::size_t dimensione = 0;
  Identita identita{};
  bool mio = false;  // this user's
};
std::optional<Aperto> apriRegolare(const std::string& percorso);

// Up to `quanti` bytes of the open file from byte `da` into `uscita` (replacing it): how many were read,
// 0 at the end of the file or on a read error.
std::size_t leggiTratto(int fd, std::uint64_t da, std::size_t quanti, std::string& uscita);
// Closes a descriptor apriRegolare gave.
void chiudi(int fd);

// Everything before the last "/" ("." when there is none).
std::string cartellaDi(const std::string& percorso);

// Creates the folder and its missing parents with `modo` (less the umask); 0 or the errno of the failure.
// The data directory's folders are made with kPrivata: only their owner may look in or write.
inline constexpr unsigned kPrivata = 0700;
int creaCartelle(const std::string& cartella, unsigned modo = 0777);

// Replaces the file whole: a temporary file in the same folder, then rename. 0 or an errno.
// Flushed to disk (the file, then its folder) unless `durevole` is false: for a file rebuilt every few
// seconds, a lost write costs nothing.
int scriviAtomico(const std::string& percorso, std::string_view contenuto, unsigned modo = 0600,
                  bool durevole = true);

// As scriviAtomico without the flush, but `prima(identita)` runs once the new file is whole and before the
// rename puts it in place: all of its identity but the change time (which the rename moves) holds there.
int scriviAtomicoDopo(const std::string& percorso, std::string_view contenuto, unsigned modo,
                      const std::function<void(const Identita&)>& prima);

// The owner a file is to be given, set on the new file's descriptor before it is published: a path
// changed after the rename (a link swapped in by the folder's owner) never receives it.
struct Proprietario {
  unsigned utente = 0;
  unsigned gruppo = 0;
};
int scriviAtomico(const std::string& percorso, std::string_view contenuto, unsigned modo, bool durevole,
                  std::optional<Proprietario> proprietario);

// A temporary name beside `percorso`, unique to this process. Temporary files of killed writers are
// cleared by the next scriviAtomico of the same file.
std::string temporaneoPer(const std::string& percorso);

// Creates the file exclusively and writes it whole with mode `modo`; 0 or an errno (nothing is left on
// failure).
int scriviNuovo(const std::string& percorso, std::string_view contenuto, unsigned modo = 0600,
                bool durevole = true, std::optional<Proprietario> proprietario = std::nullopt);

bool eCartella(const std::string& percorso);

// The absolute path, cleaned lexically, with its symbolic links resolved: the longest part of it that exists
// resolved, the rest (not created yet) added as written. As cleaned when no part of it resolves.
std::string reale(const std::string& percorso);

// The lines read from a descriptor one at a time, in chunks: a line longer than `massimo` bytes is read
// through to its line feed and dropped as it comes, so no line costs more memory than `massimo`.
class Righe {
 public:
  Righe(int fd, std::size_t massimo) : fd_(fd), massimo_(massimo) {}
  struct Riga {
    std::string testo{};       // without its line feed; empty when too long
    bool troppoLunga = false;  // longer than `massimo`: dropped
  };
  // The next line (the last one may lack its line feed); nothing at the end of input or on a read error.
  std::optional<Riga> prossima();

 private:
  int fd_ = -1;
  std::size_t massimo_ = 0;
  std::string blocco_ = std::string(std::size_t{64} << 10, '\0');
  std::size_t inizio_ = 0, fine_ = 0;  // the part of blocco_ read but not yet handed out
};

// An exclusive advisory lock on `percorso` + ".lock", a companion file that is never removed.
// Waits at most `attesa` seconds; without the lock the holder simply works unlocked. A companion that is a
// link, or belongs to another user, is never locked through: another user must not be able to block us.
class Blocco {
 public:
  explicit Blocco(const std::string& percorso, double attesa = 5.0);
  ~Blocco();
  Blocco(const Blocco&) = delete;
  Blocco& operator=(const Blocco&) = delete;
  bool preso() const { return preso_; }
  // Why the companion could not be opened at all (not held by anyone: unusable); empty when it was opened.
  const std::string& inutilizzabile() const { return inutilizzabile_; }

 private:
  int fd_ = -1;
  bool preso_ = false;
  std::string inutilizzabile_{};
};

}  // namespace tesmo
