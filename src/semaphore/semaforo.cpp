#include "semaphore/semaforo.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "base/processo.hpp"
#include "base/sveglia.hpp"
#include "base/texto.hpp"

namespace tesmo::Semaforo {

namespace {

bool vivo(std::int32_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Beside the lock file: the process group in which the holder runs its command, {"pid": …, "gruppo": …}.
std::string fileGruppo(const std::string& percorso) { return percorso + ".gruppo"; }

// The command group the holder `pid` recorded, if it recorded one.
std::optional<std::int32_t> gruppoRegistrato(const std::string& percorso, std::int32_t pid) {
  auto testo = leggiMio(fileGruppo(percorso));
  auto valore = testo ? analizza(*testo) : std::nullopt;
  if (!valore || !valore->is_object()) return std::nullopt;
  const auto* chi = membro(*valore, "pid");
  const auto* gruppo = membro(*valore, "gruppo");
  if (chi == nullptr || gruppo == nullptr || !chi->is_number_integer() || !gruppo->is_number_integer())
    return std::nullopt;
  auto g = gruppo->get<std::int64_t>();
  if (chi->get<std::int64_t>() != pid || g <= 1 || g > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(g);
}

// Whether the holder `pid` recorded a command group that still has a live member: a holder killed while its
// command runs still holds the semaphore until the command ends.
bool gruppoVivo(const std::string& percorso, std::int32_t pid) {
  auto g = gruppoRegistrato(percorso, pid);
  return g && Processo::gruppoVivo(static_cast<pid_t>(*g));
}

void togli(const std::string& percorso) {
  ::unlink(percorso.c_str());
  ::unlink(fileGruppo(percorso).c_str());
}

// Judges the lock file; removes it only when `puoTogliere`, that is while every change is held off.
std::optional<Lanterna> giudica(const std::string& percorso, bool puoTogliere) {
  auto testo = leggiMio(percorso);
  // Unreadable, or another user's: no holder of ours, and in the way.
  auto lanterna = testo ? lanternaDa(*testo) : std::nullopt;
  if (lanterna && lanterna->pid > 0 && (vivo(lanterna->pid) || gruppoVivo(percorso, lanterna->pid))) {
    return lanterna;
  }
  if (puoTogliere) togli(percorso);
  return std::nullopt;
}

// Publishes the lock complete: written under a temporary name, then linked to the final one.
bool pubblica(const std::string& percorso, const Lanterna& lanterna) {
  auto temporaneo = temporaneoPer(percorso);
  if (scriviNuovo(temporaneo, compatto(inJson(lanterna)), 0600) != 0) return false;
  bool fatto = ::link(temporaneo.c_str(), percorso.c_str()) == 0;
  ::unlink(temporaneo.c_str());
  return fatto;
}

// The folder of the waiters' tickets, beside the lock file.
std::string cartellaAttesa(const std::string& progetto) {
  auto percorso = file(progetto);
  return percorso.substr(0, percorso.size() - 5) + ".attesa";
}

// A ticket's name: the arrival time in nanoseconds, then the waiter's pid; names sort in arrival order.
struct Biglietto {
  std::string nome;
  std::int32_t pid = 0;
};

std::optional<Biglietto> bigliettoDa(const std::string& nome) {
  if (nome.size() < 22 || nome[20] != '-' || nome.find_first_not_of("0123456789-") != std::string::npos)
    return std::nullopt;
  auto pid = std::strtoll(nome.c_str() + 21, nullptr, 10);
  if (pid <= 0 || pid > INT32_MAX) return std::nullopt;
  return Biglietto{nome, static_cast<std::int32_t>(pid)};
}

// Whether the waiter of a ticket is still there: it holds a lock on its ticket for as long as it waits,
// which goes with it however it ends (killed, a zombie nobody reaped) and whatever its pid becomes.
enum class Attesa { viva, morta, illeggibile };
Attesa attesa(const std::string& percorso) {
  int fd = ::open(percorso.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Attesa::illeggibile;
  bool libero = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return libero ? Attesa::morta : Attesa::viva;
}

// The living waiters' tickets in arrival order; with `togliMorti`, those of waiters that died are removed on
// the way.
std::vector<Biglietto> biglietti(const std::string& cartella, bool togliMorti) {
  std::vector<Biglietto> tutti;
  DIR* d = ::opendir(cartella.c_str());
  if (d == nullptr) return tutti;
  while (const dirent* voce = ::readdir(d)) {
    auto b = bigliettoDa(voce->d_name);
    if (!b) continue;
    auto percorso = cartella + "/" + b->nome;
    switch (attesa(percorso)) {
      case Attesa::viva:
        tutti.push_back(*b);
        break;
      case Attesa::morta:
        if (togliMorti) ::unlink(percorso.c_str());
        break;
      case Attesa::illeggibile:
        break;  // not ours to judge, nor a waiter to count
    }
  }
  ::closedir(d);
  std::sort(tutti.begin(), tutti.end(),
            [](const Biglietto& a, const Biglietto& b) { return a.nome < b.nome; });
  return tutti;
}

// This waiter's ticket, for as long as it waits.
class Posto {
 public:
  Posto(const std::string& cartella, const Lanterna& lanterna) : cartella_(cartella) {
    timespec ora{};
    ::clock_gettime(CLOCK_REALTIME, &ora);
    char nome[48];
    std::snprintf(nome, sizeof nome, "%020lld-%d",
                  static_cast<long long>(ora.tv_sec) * 1000000000LL + ora.tv_nsec, lanterna.pid);
    creaCartelle(cartella, kPrivata);
    // Written and locked under a name no reader takes for a ticket, then renamed: a ticket is never seen
    // without its waiter's lock.
    auto bozza = cartella + "/." + nome;
    fd_ = ::open(bozza.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    auto testo = compatto(inJson(lanterna));
    bool pronto = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0 &&
                  ::write(fd_, testo.data(), testo.size()) == static_cast<ssize_t>(testo.size()) &&
                  ::rename(bozza.c_str(), (cartella + "/" + nome).c_str()) == 0;
    if (pronto) {
      nome_ = nome;
    } else if (fd_ >= 0) {
      ::unlink(bozza.c_str());
    }
  }
  ~Posto() {
    if (!nome_.empty()) ::unlink((cartella_ + "/" + nome_).c_str());
    if (fd_ >= 0) ::close(fd_);
  }
  Posto(const Posto&) = delete;
  Posto& operator=(const Posto&) = delete;

  // The living waiters ahead; none for a ticket that could not be written (that waiter just tries).
  std::size_t davanti() const {
    if (nome_.empty()) return 0;
    std::size_t n = 0;
    // A waiter that died gives up its turn: its ticket goes now.
    for (const auto& b : biglietti(cartella_, true)) n += b.nome < nome_ ? 1 : 0;
    return n;
  }

 private:
  std::string cartella_;
  std::string nome_{};
  int fd_ = -1;
};

}  // namespace

std::string file(const std::string& progetto) {
  char esadecimale[17];
  // Of the composed form: a path read decomposed (HFS+, readdir) names the same project. An ASCII path is its
  // own composed form, so its lock file keeps its name.
  std::snprintf(esadecimale, sizeof esadecimale, "%llx",
                static_cast<unsigned long long>(impronta(nfc(progetto))));
  return Dove::base() + "/semaforo/" + esadecimale + ".json";
}

std::optional<Lanterna> chi(const std::string& progetto) { return giudica(file(progetto), false); }

void sgombra(const std::string& progetto) {
  auto percorso = file(progetto);
  {
    Blocco blocco(percorso);
    giudica(percorso, blocco.preso());
  }
  biglietti(cartellaAttesa(progetto), true);
}

Presa prendi(const std::string& progetto, const std::string& ramo, const std::string& cosa, std::int32_t pid,
             double ora) {
  auto percorso = file(progetto);
  creaCartelle(cartellaDi(percorso), kPrivata);
  Blocco blocco(percorso);
  if (auto holder = giudica(percorso, blocco.preso())) return presa::Occupato{*holder};
  if (blocco.preso()) ::unlink(fileGruppo(percorso).c_str());  // an earlier holder's, whatever is left of it
  if (blocco.preso() && pubblica(percorso, Lanterna{ramo, cosa, ora, pid})) return presa::Presa{};
  if (auto holder = giudica(percorso, blocco.preso())) return presa::Occupato{*holder};
  return presa::Occupato{Lanterna{"", "", ora, 0}};
}

void lascia(const std::string& progetto, std::int32_t pid) {
  auto percorso = file(progetto);
  Blocco blocco(percorso);
  if (!blocco.preso()) return;
  auto testo = leggiMio(percorso);
  if (!testo) return;
  auto lanterna = lanternaDa(*testo);
  if (lanterna && lanterna->pid == pid) togli(percorso);
}

bool gruppo(const std::string& progetto, std::int32_t pid, std::int32_t gruppo) {
  auto percorso = file(progetto);
  Blocco blocco(percorso);
  if (!blocco.preso()) return false;
  auto testo = leggiMio(percorso);
  auto lanterna = testo ? lanternaDa(*testo) : std::nullopt;
  if (!lanterna || lanterna->pid != pid) return false;  // not (or no longer) the holder
  return scriviAtomico(fileGruppo(percorso), compatto(Json{{"pid", pid}, {"gruppo", gruppo}})) == 0;
}

std::optional<std::int32_t> gruppoDi(const std::string& progetto, std::int32_t pid) {
  return gruppoRegistrato(file(progetto), pid);
}

std::chrono::steady_clock::time_point scadenzaTra(double secondi) {
  return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(secondi));
}

bool attendi(const std::string& progetto, const std::string& ramo, const std::string& cosa, std::int32_t pid,
             const Turno& turno) {
  auto cartella = cartellaAttesa(progetto);
  Posto posto(cartella, Lanterna{ramo, cosa, adesso(), pid});
  Sveglia sveglia;
  sveglia.sorveglia(cartellaDi(file(progetto)));
  sveglia.sorveglia(cartella);
  for (;;) {
    if (turno.basta && turno.basta()) return false;
    auto davanti = posto.davanti();
    std::optional<Lanterna> holder;
    if (davanti == 0) {
      auto esito = prendi(progetto, ramo, cosa, pid, adesso());
      if (std::holds_alternative<presa::Presa>(esito)) return true;
      holder = std::get<presa::Occupato>(esito).chi;
    } else {
      holder = chi(progetto);
    }
    if (holder && turno.vista) turno.vista(*holder, davanti);
    auto resta = std::chrono::duration<double>(turno.scadenza - std::chrono::steady_clock::now()).count();
    if (resta <= 0 || (turno.basta && turno.basta())) return false;
    sveglia.aspetta(std::min(turno.pausa, resta));
  }
}

std::vector<Lanterna> inAttesa(const std::string& progetto) {
  auto cartella = cartellaAttesa(progetto);
  std::vector<Lanterna> tutti;
  for (const auto& b : biglietti(cartella, false)) {
    auto testo = leggiMio(cartella + "/" + b.nome);
    auto lanterna = testo ? lanternaDa(*testo) : std::nullopt;
    if (lanterna && lanterna->pid == b.pid) tutti.push_back(*lanterna);
  }
  return tutti;
}

}  // namespace tesmo::Semaforo
