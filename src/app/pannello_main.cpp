#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/processo.hpp"
#include "panel/pannello.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit fails the write, which is reported, instead of killing
  // The guard scripts and the agent host's configuration name the tesmo installed beside this program.
  auto tesmo = tesmo::Processo::accanto(argv[0], "tesmo");
  // What escapes is reported once, here, with a status a caller can see; never an abort with a core.
  try {
    return tesmo::Pannello::pannello(std::vector<std::string>(argv, argv + argc), tesmo);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tesmo-pannello: errore inatteso: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tesmo-pannello: errore inatteso.\n");
  }
  return 1;
}
