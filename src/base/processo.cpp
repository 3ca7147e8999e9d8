#include "base/processo.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/file.hpp"

namespace tesmo::Processo {

const char* shell() { return ::access("/bin/zsh", X_OK) == 0 ? "/bin/zsh" : "/bin/sh"; }

std::vector<std::string> conShell(const std::string& comando) { return {shell(), "-c", comando}; }

bool gruppoVivo(pid_t gruppo) {
  if (gruppo <= 1 || (::kill(-gruppo, 0) != 0 && errno != EPERM)) return false;
  // Members that have ended but are not reaped yet still receive the probe: look at their states.
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return true;
  bool visto = false;
  bool vivo = false;
  while (auto* voce = ::readdir(proc)) {
    if (voce->d_name[0] < '1' || voce->d_name[0] > '9') continue;
    auto stat = leggiFile(std::string("/proc/") + voce->d_name + "/stat", 4096);
    if (!stat) continue;
    visto = true;
    auto chiusa = stat->rfind(')');  // the command name may hold anything, parentheses too
    if (chiusa == std::string::npos) continue;
    char stato = 0;
    long genitore = 0, suoGruppo = 0;
    if (std::sscanf(stat->c_str() + chiusa + 1, " %c %ld %ld", &stato, &genitore, &suoGruppo) != 3) continue;
    if (suoGruppo == gruppo && stato != 'Z' && stato != 'X') {
      vivo = true;
      break;
    }
  }
  ::closedir(proc);
  return vivo || !visto;
}

std::string accanto(const std::string& argomento0, const std::string& nome) {
  char buffer[PATH_MAX];
  std::string proprio = ::realpath("/proc/self/exe", buffer)     ? buffer
                        : ::realpath(argomento0.c_str(), buffer) ? buffer
                                                                 : argomento0;
  auto barra = proprio.find_last_of('/');
  return (barra == std::string::npos ? std::string(".") : proprio.substr(0, barra)) + "/" + nome;
}

}  // namespace tesmo::Processo
