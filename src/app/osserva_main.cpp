#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "observer/osservatore.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // The guard scripts call the tesmo installed beside this program.
  char buffer[PATH_MAX];
  std::string proprio = ::realpath("/proc/self/exe", buffer) ? buffer : (::realpath(argv[0], buffer) ? buffer : argv[0]);
  auto barra = proprio.find_last_of('/');
  std::string agente = (barra == std::string::npos ? std::string(".") : proprio.substr(0, barra)) + "/tesmo";
  return tesmo::Osservatore::osservatore(std::vector<std::string>(argv, argv + argc), agente);
}
