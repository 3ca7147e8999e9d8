// Team mode: machines that share sessions and reservations through the project's git remote. Who this
// machine is, and how a project's team is set up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/esito.hpp"

namespace tesmo::Squadra {

struct Macchina {
  std::string id{};    // 32 lowercase hex digits, made once at random
  std::string nome{};  // what other machines call it: the host's name unless set
  bool operator==(const Macchina&) const = default;
};

// macchina.json in the data directory.
std::string fileMacchina();

// This machine: read from fileMacchina(), made there once when missing (a random id, the host's name or
// `nome` when given). Nothing when the file is broken or cannot be made.
std::optional<Macchina> macchina(const std::string& nome = "");
// This machine as fileMacchina() has it, never made.
std::optional<Macchina> macchinaSalvata();

// The machine as the team of `progetto` knows it: two clones of one repository on one machine are two
// members, each writing only its own. The same id on the same path elsewhere is the same member (a copied
// identity is then found out).
Macchina perProgetto(const Macchina& macchina, const std::string& progetto);

bool idValido(std::string_view id);
// A remote's name git takes as one: letters, digits, ".", "_", "-", not first.
bool remotoValido(std::string_view nome);
// A machine's name as shown: clean text (testoPulito), at most 64 bytes.
bool nomeValido(std::string_view nome);
// A branch name as another machine may hand it over: what git takes as one, in clean text, and nothing a
// shell or a message would read as more than a name.
bool ramoValido(std::string_view ramo);
// A path inside a worktree as another machine may hand it over: relative, clean text, no "." or ".."
// component (a trailing "/" marks a folder).
bool percorsoValido(std::string_view percorso);

inline constexpr std::string_view kSpazio = "refs/tesmo/v1";  // where the team's documents live on the remote
// Where they live on a host that refuses refs outside branches.
inline constexpr std::string_view kSpazioRami = "refs/heads/tesmo-squadra/v1";
inline constexpr std::string_view kSpecchio = "refs/tesmo-specchio";  // the local copy of them

// A project's team, as squadra.json in the data directory keeps it.
struct Patto {
  std::string remoto = "origin";
  std::string spazio{kSpazio};  // kSpazio or kSpazioRami: what the remote took when the team was switched on
  double silenzio = 1800;       // seconds without a heartbeat after which a machine's reservations lapse
  int precedenza = 5;  // 0 to 9: who takes the team's queue first when no one holds it (a build server high)
  bool operator==(const Patto&) const = default;
};

std::string filePatti();

// The project's team when its settings have the team flag on; nothing otherwise.
std::optional<Patto> patto(const std::string& progetto);
// The team as stored for the project, whatever the flag says.
Patto pattoSalvato(const std::string& progetto);
Fatto registra(const std::string& progetto, const Patto& patto);

}  // namespace tesmo::Squadra
