// What reading the agents' spend costs: a cold pass over a gigabyte of transcripts, idle passes over fifty
// sessions (bytes read counted), and tesmo-pannello guarda's CPU on a tmux screen.
#pragma once

#include <string>

namespace tesmo::banco {

void spesa(const std::string& pannello, const std::string& lavoro, int giri);

}  // namespace tesmo::banco
