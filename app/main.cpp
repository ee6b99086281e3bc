#include <SDL.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/app_runner.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    quillow::RunOptions opts;
    std::string error;
    if (!quillow::parseArgs(args, opts, error)) {
        std::cerr << "quillow: " << error << "\n" << quillow::usage();
        return 2;
    }
    const int code = quillow::runQuillow(opts, error);
    SDL_Quit();
    if (code != 0) std::cerr << "quillow: " << error << "\n";
    return code;
}
