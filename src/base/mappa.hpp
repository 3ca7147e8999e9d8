// A file read by mapping it instead of copying it: the registry is read whole on every hook call, and on
// this kind of machine copying megabytes into fresh memory costs more than everything else the hook does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/file.hpp"

namespace tesmo {

class FileMappato {
 public:
  // Missing or unreadable: nothing. Files that cannot be mapped (empty, not regular) are read instead.
  static std::optional<FileMappato> apri(const std::string& percorso);
  // The bytes from `inizio` to `fine` of a file already open; nothing when they are not all there.
  static std::optional<FileMappato> tratto(const Aperto& aperto, std::size_t inizio, std::size_t fine);

  FileMappato(FileMappato&& altro) noexcept;
  FileMappato& operator=(FileMappato&&) = delete;
  FileMappato(const FileMappato&) = delete;
  ~FileMappato();

  std::string_view testo() const {
    return mappa_ ? std::string_view(mappa_, lunghezza_) : std::string_view(copia_);
  }

  // Whether the file was cut short while mapped. Its missing bytes then read as zero bytes, which no JSON
  // holds, so a decode fails on them; this says so even where the decode had not reached them yet.
  bool troncato() const;

  // The version of the file that was opened.
  const Identita& identita() const { return identita_; }

 private:
  FileMappato() = default;
  const char* mappa_ = nullptr;
  std::size_t lunghezza_ = 0;
  int posto_ = -1;  // the mapping's slot
  std::string copia_;
  Identita identita_{};
};

}  // namespace tesmo
