// The observer's side of the team's one queue: which machine runs it (a lease on the remote), what that
// machine merges (every machine's ready work), and what every machine shows and withdraws of it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/dove.hpp"
#include "base/git.hpp"
#include "observer/team/documento.hpp"
#include "queue/coda.hpp"
#include "team/capo.hpp"
#include "team/macchine.hpp"
#include "team/remoto.hpp"

namespace tesmo::Osservatore {

class Capitano {
 public:
  // Before the observer's pass: the lease kept, taken or left (`coda`: this observer merges at all), and
  // what the pass's queue step works on: the team's ready work when this machine runs the queue, else the
  // view of the machine that does.
  Coda::InSquadra prima(const std::string& progetto, const Squadra::Patto& patto, const Squadra::Macchina& io,
                        double monotono, bool coda, const std::string& tronco,
                        const std::vector<Git::Ramo>& rami, std::vector<std::string>& righe);
  // After it: the runner publishes the collection and the queue's state; every machine withdraws here what
  // the queue withdrew, and follows the remote's collection.
  void dopo(const std::string& progetto, const Squadra::Patto& patto, const Squadra::Macchina& io,
            double monotono, const std::optional<Coda::Esito>& esito, std::vector<std::string>& righe);
  // This machine's ready branches for its document, their commits pushed first so that the runner has them.
  std::vector<Squadra::Dichiarata> mie(const std::string& progetto, const Squadra::Patto& patto,
                                       const Squadra::Macchina& io, const std::vector<Git::Ramo>& rami);
  bool capo() const { return capo_; }
  // This machine's ready branches as last published.
  const std::vector<Squadra::Dichiarata>& pubblicate() const { return mie_; }
  // How this machine's agents are told to run tesmo, quoted.
  void eseguibile(std::string come) { eseguibile_ = std::move(come); }

 private:
  void lease(const std::string& progetto, const Squadra::Patto& patto, const Squadra::Macchina& io,
             double monotono, bool coda, const std::map<std::string, Squadra::Documento>& documenti,
             std::vector<std::string>& righe);
  void adotta(const std::string& progetto, const std::map<std::string, Squadra::Documento>& documenti);
  void pubblica(const std::string& progetto, const Squadra::Patto& patto, const Squadra::Macchina& io,
                const Coda::Esito& esito, const std::string& qui, std::vector<std::string>& righe);
  // The document `nome` as the remote has it now, when it is still this machine's (`io`) own write.
  std::optional<Squadra::Documento> ancoraMio(const std::string& progetto, const Squadra::Patto& patto,
                                              const char* nome, const std::string& io);
  Coda::DiSquadra lavoro(const std::string& progetto, const Squadra::Macchina& io,
                         const std::map<std::string, Squadra::Documento>& documenti,
                         const std::vector<Git::Ramo>& rami);
  Fatto ritira(const std::string& progetto, const std::string& io, const std::string& alias, double quando,
               bool libera);
  void lascia(const std::string& progetto, const std::string& chi, std::vector<std::string>& righe);

  Squadra::Battiti battiti_;
  std::map<std::string, Json> letti_;
  bool capo_ = false;
  bool daAdottare_ = true;      // taken over: the queue's state and collection come from the remote first
  double rinnovato_ = -1e18;    // when the lease was last written
  std::string mioCapo_;         // the lease's commit as last written here
  std::string mioStato_;        // the state document's commit as last written here
  Json pubblicato_;             // the state document as last written here
  std::string raccoltaRemota_;  // the remote's tesmo/raccolta as last seen or set from here
  double tronco_ = -1e18;       // when the remote's trunk was last fetched
  std::string capoVisto_;       // who ran the queue, as last told
  std::map<std::string, Origine> voci_;
  std::vector<Ritiro> ritiri_;
  std::vector<Ritiro> ritiriVisti_;  // the withdrawals the runner published, as last read here
  std::vector<Squadra::Dichiarata> mie_;
  std::int64_t battito_ = 0;
  std::string eseguibile_ = "\"tesmo\"";
};

}  // namespace tesmo::Osservatore
