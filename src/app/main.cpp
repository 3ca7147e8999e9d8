#include <csignal>
#include <string>
#include <vector>

#include "app/entrata.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a reader that goes away must not kill a state-file write
  return tesmo::esegui(std::vector<std::string>(argv, argv + argc));
}
