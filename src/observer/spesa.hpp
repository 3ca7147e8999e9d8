// The observer's share of what the agents spend: the transcripts of the registry's folders read each pass,
// priced, and put into the registry (each project's spesaOggi, each session's spesa) and into spesa.json.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/sentinella.hpp"
#include "observer/trascrizioni.hpp"
#include "registry/registro.hpp"
#include "registry/spesa.hpp"

namespace tesmo {

// Puts the spend of each folder where it belongs: a project's spesaOggi is what was spent in any of its
// folders (the longest that holds the line's cwd, as every reader finds a path), a session's spesa what was
// spent in its working tree. Gives the projects' summary for the day.
Spesa::Riepilogo attribuisci(Registro& registro, const std::map<std::string, Spesa::Voce>& perCartella,
                             std::int64_t giorno);

// The folders whose transcripts count for the registry's projects: each key, session folder and extra folder.
std::vector<std::string> cartelleDi(const Registro& registro);

class Conti {
 public:
  Conti(std::shared_ptr<Sentinella::Budget> budget, Spesa::Listino spedito);

  // The price table shipped with the program: share/tesmo/prezzi.json beside its bin folder (or beside the
  // program itself, in a build tree). Empty when there is none.
  static Spesa::Listino listinoSpedito(const std::string& argomento0);

  // One pass: the transcripts read, the registry filled, spesa.json written when it changed. The lines to
  // print: a model without a price, once.
  std::vector<std::string> giro(Registro& registro);

  const Trascrizioni& trascrizioni() const { return trascrizioni_; }

 private:
  Trascrizioni trascrizioni_;
  Spesa::Listino spedito_;
  std::optional<Spesa::Riepilogo> scritto_;
  std::set<std::string> senzaPrezzoDetti_;
};

}  // namespace tesmo
