// The observer's side of a team: each pass it brings the other machines' sessions and reservations into
// this machine's registry and publishes this machine's own, never waiting long on the network.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/dove.hpp"
#include "registry/record.hpp"
#include "team/macchine.hpp"
#include "team/remoto.hpp"

namespace tesmo::Osservatore {

class Sincronia {
 public:
  // One pass over a project whose team is `patto`: a fetch when one is due, this machine's sessions (those
  // of `entrata`) and reservations published when they changed or the heartbeat is due, and the other
  // machines' live sessions and reservations added to `entrata`. `ora` is the time of day, `monotono` a
  // steady clock in seconds. Lines for the observer's output.
  // `pronti`: this machine's ready branches, published with its sessions.
  std::vector<std::string> giro(const std::string& progetto, const Squadra::Patto& patto,
                                const Squadra::Macchina& io, double ora, double monotono,
                                ProgettoRegistro& entrata,
                                const std::vector<Squadra::Dichiarata>& pronti = {});
  // Whether another machine writes as this one: then the team is left alone here.
  bool doppia() const { return doppia_; }

 private:
  void scarica(const std::string& progetto, const Squadra::Patto& patto, double monotono,
               std::vector<std::string>& righe);
  // This machine's document; false when another machine writes it too.
  bool pubblicaSessioni(const std::string& progetto, const Squadra::Patto& patto, const Squadra::Macchina& io,
                        double monotono, const std::vector<Sessione>& sessioni,
                        const std::vector<Squadra::Dichiarata>& pronti, const std::string& scritto);
  // Whether `commit` is this machine's document as it last wrote it (or tried to, the answer lost).
  bool mio(const std::string& commit);
  void prenotazioni(const std::string& progetto, const Squadra::Patto& patto, const Squadra::Macchina& io,
                    double ora, double monotono, const std::map<std::string, Squadra::Documento>& documenti,
                    ProgettoRegistro& entrata, std::vector<std::string>& righe);

  Squadra::Battiti battiti_;
  std::map<std::string, Json> letti_;  // documents read, by commit
  double prossimo_ = 0;                // when the next fetch is due
  double pausa_ = 0;                   // between fetches: grows while the remote does not answer
  bool raggiungibile_ = false;
  bool muto_ = false;      // the remote was said not to answer
  bool adottato_ = false;  // this machine's document as found on the remote taken as the base
  std::string mio_;        // the commit of this machine's document as last written
  // Writes of this machine's document whose answer never came, with their counters.
  std::map<std::string, std::int64_t> tentati_;
  std::int64_t battito_ = 0;
  std::vector<Sessione> pubblicate_;         // as last written, their ages left out
  std::vector<Squadra::Dichiarata> pronti_;  // as last written
  double scritto_ = -1e18;                   // when this machine's document was last written
  bool doppia_ = false;                      // another machine writes as this one: the team is left alone
  std::map<std::string, std::pair<std::string, double>>
      perse_;  // branch -> what its agent is told, until when
};

// Seconds between fetches while the remote answers, and at most while it does not.
inline constexpr double kScarico = 4;
inline constexpr double kScaricoMassimo = 60;

}  // namespace tesmo::Osservatore
