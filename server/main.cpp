// quillow-server: the game's score server.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "server/config.h"
#include "server/http_server.h"

int main(int argc, char** argv) {
    using namespace quillow::server;
    auto parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.config) {
        (parsed.exitCode == 0 ? std::cout : std::cerr) << parsed.message << (parsed.exitCode ? "\n" : "");
        return parsed.exitCode;
    }
    ServerConfig config = *parsed.config;
    if (!config.verifierChosen) {
        // The game binary installed beside the server replays the recordings sent with scores.
        std::error_code ec;
        const auto game = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "quillow";
        if (!ec && ::access(game.c_str(), X_OK) == 0) config.verifierBinary = game.string();
    }
    try {
        // Signals are taken by sigwait below, not by the server's threads.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        signal(SIGPIPE, SIG_IGN);

        HttpServer server(config);
        std::string keyFile = loadOrCreateKeys(config, server.port());
        server.setCredentials(config.appId, config.apiKey);
        server.start();
        if (!config.quiet) {
            std::clog << "quillow-server listening on " << serverAddress(config.bind, server.port()) << " ("
                      << (config.databaseUrl.empty() ? "SQLite in " + config.dataDir : std::string("PostgreSQL"))
                      << ")\n"
                      << "app id and API key: see " << keyFile << std::endl;
        }
        int received = 0;
        sigwait(&signals, &received);
        if (!config.quiet) std::clog << "quillow-server stopping" << std::endl;
        server.stop();
    } catch (const std::exception& e) {
        std::cerr << "quillow-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
