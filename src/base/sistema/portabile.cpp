// The portable build: every mechanism through the POSIX fallbacks, so that they are exercised on a system
// that has better ones.
#include "base/sistema.hpp"

namespace tesmo::Sistema {

int attesaFiglio(pid_t pid) { return Posix::attesaFiglio(pid); }
int attendi(int lettura, int attesa, int ms) { return Posix::attendi(lettura, attesa, ms); }
int tubo(int estremi[2]) { return Posix::tubo(estremi); }
void chiudiDa(int primo) { Posix::chiudiDa(primo); }
bool gruppoVivo(pid_t gruppo) { return Posix::gruppoVivo(gruppo); }
std::string eseguibile(const std::string& argomento0) { return Posix::eseguibile(argomento0); }
std::int64_t modificato(const struct stat& info) { return Posix::modificato(info); }
std::int64_t cambiato(const struct stat& info) { return Posix::cambiato(info); }
int durevole(int fd) { return Posix::durevole(fd); }
void* mappaTutto(int fd, std::size_t lunghezza, off_t inizio) {
  return Posix::mappaTutto(fd, lunghezza, inizio);
}
std::from_chars_result numero(const char* inizio, const char* fine, double& valore) {
  return Posix::numero(inizio, fine, valore);
}
int svegliaApri() { return Posix::svegliaApri(); }
int svegliaGuarda(int fd, const std::string& cartella, bool soloArrivi) {
  return Posix::svegliaGuarda(fd, cartella, soloArrivi);
}
void svegliaTogli(int fd, int id) { Posix::svegliaTogli(fd, id); }
bool svegliaAttendi(int fd, int ms) { return Posix::svegliaAttendi(fd, ms); }
int sentinellaApri() { return Posix::sentinellaApri(); }
std::size_t sentinellaQuota() { return Posix::sentinellaQuota(); }
bool sentinellaPerFile() { return Posix::sentinellaPerFile(); }
int sentinellaGuarda(int fd, const std::string& percorso, bool cartella) {
  return Posix::sentinellaGuarda(fd, percorso, cartella);
}
void sentinellaTogli(int fd, int id) { Posix::sentinellaTogli(fd, id); }
void sentinellaLeggi(int fd, const std::function<void(const Cambio&)>& cambio) {
  Posix::sentinellaLeggi(fd, cambio);
}

}  // namespace tesmo::Sistema
