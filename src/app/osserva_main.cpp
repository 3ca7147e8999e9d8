#include <csignal>
#include <string>
#include <vector>

#include "base/processo.hpp"
#include "observer/osservatore.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // The guard scripts call the tesmo installed beside this program.
  auto agente = tesmo::Processo::accanto(argv[0], "tesmo");
  return tesmo::Osservatore::osservatore(std::vector<std::string>(argv, argv + argc), agente);
}
