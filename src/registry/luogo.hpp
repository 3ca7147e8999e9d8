// Where a path lies among the registry's projects: every reader's way from a folder to its project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "registry/registro.hpp"

namespace tesmo {

// The project a path belongs to, and the session whose working tree holds it.
struct Luogo {
  std::string percorso{};
  std::optional<Sessione> sessione{};
  bool operator==(const Luogo&) const = default;
};

// The same by reference into the registry: a session's file lists are its bulk and are not copied for it.
// Both pointers are null outside every project.
struct Posto {
  const std::string* chiave = nullptr;
  const Sessione* sessione = nullptr;
};

// The project of `percorso`: the longest matching session root, project key or extra folder.
Posto posto(const std::string& percorso, const Registro& registro);
std::optional<Luogo> luogoDi(const std::string& percorso, const Registro& registro);

// The choice of project for a light registry read: the project of `percorso`, and of its sessions' file
// lists the entries `tieni` accepts (all without it), no more than `primi` of each.
LetturaRegistro::Scelta sceltaPer(const std::string& percorso, LetturaRegistro::Filtro tieni = {},
                                  std::size_t primi = SIZE_MAX);

}  // namespace tesmo
