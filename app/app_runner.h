#pragma once
#include <string>

#include "app/scenario.h"

namespace quillow {

// One run of the game: reads the script, the profile and the settings, starts the engine, runs the
// start-up steps and plays until the run time ends or the window closes. Returns the exit code;
// every fault that stops the run before it starts is described in `error`.
int runQuillow(const RunOptions& opts, std::string& error);

}  // namespace quillow
