#include "semaphore/semaforo.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/json.hpp"
#include "base/processo.hpp"
#include "base/texto.hpp"

namespace tesmo::Semaforo {

namespace {

bool vivo(std::int32_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Beside the lock file: the process group in which the holder runs its command, {"pid": …, "gruppo": …}.
std::string fileGruppo(const std::string& percorso) { return percorso + ".gruppo"; }

// Whether the holder `pid` recorded a command group that still has a live member: a holder killed while its
// command runs still holds the semaphore until the command ends.
bool gruppoVivo(const std::string& percorso, std::int32_t pid) {
  auto testo = leggiMio(fileGruppo(percorso));
  auto valore = testo ? analizza(*testo) : std::nullopt;
  if (!valore || !valore->is_object()) return false;
  const auto* chi = membro(*valore, "pid");
  const auto* gruppo = membro(*valore, "gruppo");
  if (chi == nullptr || gruppo == nullptr || !chi->is_number_integer() || !gruppo->is_number_integer())
    return false;
  auto g = gruppo->get<std::int64_t>();
  if (chi->get<std::int64_t>() != pid || g <= 1 || g > INT32_MAX) return false;
  return Processo::gruppoVivo(static_cast<pid_t>(g));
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

}  // namespace

std::string file(const std::string& progetto) {
  char esadecimale[17];
  std::snprintf(esadecimale, sizeof esadecimale, "%llx", static_cast<unsigned long long>(impronta(progetto)));
  return Dove::base() + "/semaforo/" + esadecimale + ".json";
}

std::optional<Lanterna> chi(const std::string& progetto) {
  auto percorso = file(progetto);
  Blocco blocco(percorso);
  return giudica(percorso, blocco.preso());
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

}  // namespace tesmo::Semaforo
