#include "base/processo.hpp"

#include <unistd.h>

#include "base/sistema.hpp"

namespace tesmo::Processo {

const char* shell() { return ::access("/bin/zsh", X_OK) == 0 ? "/bin/zsh" : "/bin/sh"; }

std::vector<std::string> conShell(const std::string& comando) { return {shell(), "-c", comando}; }

bool gruppoVivo(pid_t gruppo) { return Sistema::gruppoVivo(gruppo); }

std::string proprio(const std::string& argomento0) { return Sistema::eseguibile(argomento0); }

std::string accanto(const std::string& argomento0, const std::string& nome) {
  // Beside the program's own path, which is absolute; when it cannot be known, found on PATH by name.
  auto qui = proprio(argomento0);
  auto barra = qui.find_last_of('/');
  return barra == std::string::npos ? nome : qui.substr(0, barra) + "/" + nome;
}

}  // namespace tesmo::Processo
