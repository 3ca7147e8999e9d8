#include "queue/verifica.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/file.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "base/processo.hpp"
#include "base/texto.hpp"
#include "semaphore/semaforo.hpp"

namespace tesmo::Coda {

namespace {

constexpr double kAttesaAlbero = 600;  // checking out a large tree can take minutes

std::string fileBlocco(const std::string& progetto) { return cartella(progetto) + "/verifica.lock"; }
std::string fileEsito(const std::string& progetto) { return cartella(progetto) + "/esito.json"; }
std::string fileUscita(const std::string& progetto) { return cartella(progetto) + "/uscita.txt"; }

// The last bytes of the output, from a character boundary on.
std::string coda(const std::string& percorso) {
  auto testo = leggiFine(percorso, kCodaUscita + 1).value_or("");
  if (testo.size() <= kCodaUscita) return comeUtf8(testo);
  std::size_t inizio = testo.size() - kCodaUscita;
  while (inizio < testo.size() && (static_cast<unsigned char>(testo[inizio]) & 0xC0) == 0x80) ++inizio;
  return comeUtf8(std::string_view(testo).substr(inizio));
}

// The merge commit in the queue's own tree: created on first use, then moved, ignored files (builds) kept.
std::optional<std::string> preparaAlbero(const std::string& progetto, const std::string& commit) {
  auto qui = albero(progetto);
  if (::access((qui + "/.git").c_str(), F_OK) == 0) {
    auto via = Git::run(qui, {"checkout", "-q", "--detach", "--force", commit}, kAttesaAlbero);
    if (via.ok) via = Git::run(qui, {"clean", "-q", "-d", "--force"}, kAttesaAlbero);
    if (via.ok) return std::nullopt;
    return via.out;
  }
  Git::run(progetto, {"worktree", "prune"}, kAttesaAlbero);
  auto nuovo =
      Git::run(progetto, {"worktree", "add", "-q", "--detach", "--force", qui, commit}, kAttesaAlbero);
  if (nuovo.ok) return std::nullopt;
  return nuovo.out;
}

Verifica esegui(const std::string& progetto, const InVerifica& lavoro, double limite) {
  Verifica v{lavoro.comando, "", adesso(), ""};
  if (auto errore = preparaAlbero(progetto, lavoro.commit)) {
    v.esito = "non partita";
    v.uscita = *errore;
    return v;
  }
  int fd = ::open(fileUscita(progetto).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  int nulla = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto pid = Processo::lancia({.comando = lavoro.comando,
                               .cartella = albero(progetto),
                               .uscita = fd,
                               .ingresso = nulla,
                               .gruppo = true});
  if (fd >= 0) ::close(fd);
  if (nulla >= 0) ::close(nulla);
  if (!pid) {
    v.esito = "non partita";
    return v;
  }
  auto stato = Processo::aspetta(*pid, limite);
  ::kill(-*pid, SIGKILL);  // nothing of the command outlives it, on time or not
  if (!stato) {
    Processo::aspetta(*pid);
    v.esito = "scaduta (limite " + std::to_string(static_cast<long long>(limite)) + " s)";
  } else {
    v.esito = *stato == 0 ? std::string(kRiuscita) : "fallita (stato " + std::to_string(*stato) + ")";
  }
  v.uscita = coda(fileUscita(progetto));
  return v;
}

// The body of the background process: waits for the semaphore, runs, records the result.
[[noreturn]] void corri(const std::string& progetto, const InVerifica& lavoro, double limite) {
  auto pid = static_cast<std::int32_t>(::getpid());
  while (!std::holds_alternative<presa::Presa>(
      Semaforo::prendi(progetto, "tesmo/raccolta", lavoro.comando, pid, adesso()))) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  auto v = esegui(progetto, lavoro, limite);
  Semaforo::lascia(progetto, pid);
  Json esito = {
      {"commit", lavoro.commit},
      {"verifica", {{"comando", v.comando}, {"esito", v.esito}, {"quando", v.quando}, {"uscita", v.uscita}}}};
  scriviAtomico(fileEsito(progetto), esito.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  ::_exit(0);
}

}  // namespace

std::string albero(const std::string& progetto) { return cartella(progetto) + "/albero"; }

bool avviaVerifica(const std::string& progetto, const InVerifica& lavoro, double limite) {
  creaCartelle(cartella(progetto));
  ::unlink(fileEsito(progetto).c_str());
  pid_t figlio = ::fork();
  if (figlio < 0) return false;
  if (figlio == 0) {
    // The lock is taken before the parent hears back, so a later pass always sees the run as alive; the
    // grandchild keeps it, detached from the observer and its output, and survives the observer's death.
    int blocco = ::open(fileBlocco(progetto).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (blocco < 0 || ::flock(blocco, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
    pid_t nipote = ::fork();
    if (nipote != 0) ::_exit(nipote < 0 ? 1 : 0);
    ::setsid();
    int nulla = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(nulla, fd);
    corri(progetto, lavoro, limite);
  }
  int stato = 0;
  while (::waitpid(figlio, &stato, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(stato) && WEXITSTATUS(stato) == 0;
}

std::optional<Verifica> esitoVerifica(const std::string& progetto, const std::string& commit) {
  auto testo = leggiFile(fileEsito(progetto));
  auto valore = testo ? analizza(*testo) : std::nullopt;
  if (!valore || stringa(*valore, "commit") != commit) return std::nullopt;
  const auto* v = membro(*valore, "verifica");
  if (v == nullptr || !v->is_object()) return std::nullopt;
  auto numero = membro(*v, "quando");
  return Verifica{stringa(*v, "comando").value_or(""), stringa(*v, "esito").value_or(""),
                  numero != nullptr && numero->is_number() ? numero->get<double>() : 0,
                  stringa(*v, "uscita").value_or("")};
}

bool verificaViva(const std::string& progetto) {
  int fd = ::open(fileBlocco(progetto).c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool viva = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return viva;
}

}  // namespace tesmo::Coda
