/*
 * Turns the command line into run options, answers help and version requests itself and otherwise
 * runs the game; the exit code is 2 for bad arguments.
 */
#include <SDL.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/app_runner.h"
#include "app/build_info.h"
#include "app/data_folders.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    quillow::RunOptions opts;
    std::string error;
    if (!quillow::parseArgs(args, opts, error)) {
        std::cerr << "quillow: " << error << " (see --help)\n" << quillow::usage();
        return 2;
    }
    if (opts.help) {
        std::cout << quillow::helpText(opts.dataDir.empty() ? quillow::describePlayerDataFolder() : opts.dataDir);
        return 0;
    }
    if (opts.version) {
        std::cout << "quillow " << quillow::kVersion << "\n";
        return 0;
    }
    const int code = quillow::runQuillow(opts, error);
    // The result is held in code so that SDL is shut down after a failed run too.
    SDL_Quit();
    if (code != 0) std::cerr << "quillow: " << error << "\n";
    return code;
}
