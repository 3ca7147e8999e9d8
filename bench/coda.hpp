// The merge queue's and the semaphore's flow, measured with the real observer, git and tesmo fai.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tesmo::banco {

// Starts a program with its output thrown away, without waiting for it.
pid_t inFondo(std::vector<std::string> argv, std::vector<std::string> ambiente);

// Drain times of ready branches against the verification time they need, then tesmo fai's handoff.
void coda(const std::string& tesmo, const std::string& osserva, const std::string& lavoro);

}  // namespace tesmo::banco
