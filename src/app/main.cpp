#include <csignal>
#include <string>
#include <vector>

#include "app/entrata.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a reader that goes away must not kill a state-file write
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit fails the write, which is reported, instead of killing
  return tesmo::esegui(std::vector<std::string>(argv, argv + argc));
}
