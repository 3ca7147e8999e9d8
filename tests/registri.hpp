// Registry records for unit tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "registry/registro.hpp"

namespace tesmo::prova {

// A session whose working folder is its root.
inline Sessione sessione(std::string ramo, std::string radice, StatoSessione stato,
                         std::vector<std::string> file = {}, std::vector<std::string> sporchi = {},
                         std::int64_t eta = 0) {
  Sessione s;
  s.ramo = std::move(ramo);
  s.radice = std::move(radice);
  s.cartella = s.radice;
  s.stato = stato;
  s.file = std::move(file);
  s.sporchi = std::move(sporchi);
  s.eta = eta;
  return s;
}

}  // namespace tesmo::prova
