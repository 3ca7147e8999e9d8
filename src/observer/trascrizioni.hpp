// The agent host's transcripts of the watched folders, read as they grow: only the bytes appended since the
// last pass, only the lines that speak of usage, and nothing at all where no notification reported a change.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/sentinella.hpp"
#include "registry/spesa.hpp"

namespace tesmo {

class Trascrizioni {
 public:
  // `budget`: the share of folder watches these take from, with the observer's worktrees.
  explicit Trascrizioni(std::shared_ptr<Sentinella::Budget> budget = nullptr);

  // Where the host keeps its data: $CLAUDE_CONFIG_DIR when set, and ~/.claude.
  static std::vector<std::string> radiciOspite();

  // Reads what was appended to the transcripts of these working folders (under each of `radici`) into the
  // day `oggi`'s conto. A file that shrank or is another file now is read again from its start; a file last
  // written before `oggi` began is passed over to its end, since it holds no line of today.
  void leggi(const std::vector<std::string>& cartelle, const std::vector<std::string>& radici,
             std::int64_t oggi);

  const Spesa::Conto& conto() const { return conto_; }
  // Bytes read from transcripts since this reader was made.
  std::uint64_t byteLetti() const { return letti_; }

 private:
  struct File {
    std::uint64_t dispositivo = 0, inode = 0, fatti = 0;  // `fatti`: bytes taken in, up to the last line end
    std::string resto{};                                  // a last line not ended yet
    bool scarta = false;      // inside a line too long to keep: dropped up to its line feed
    std::string ultimoCwd{};  // the folder its last usage line named, for its subagents
  };
  void leggiCartella(const std::string& cartella, std::int64_t oggi);
  void leggiFile(const std::string& percorso, std::int64_t oggi, const std::string& cwdPadre);
  void riga(std::string_view testo, std::int64_t oggi, File& file, const std::string& cwdPadre);

  Sentinella sentinella_;
  std::map<std::string, File> file_;
  std::vector<std::string> sorvegliate_;
  Spesa::Conto conto_;
  std::uint64_t letti_ = 0;
  unsigned giri_ = 0;
  std::string blocco_;
};

}  // namespace tesmo
