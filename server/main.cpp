// quillow-server: the game's score server.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "server/config.h"
#include "server/http_server.h"

// Runs the score server from command line to shutdown. Settings left open are first filled in from
// the executable's location; the server is then built, given its credentials and started, and the
// main thread sleeps until SIGINT or SIGTERM ends it. The signal mask has to be set before the
// server exists, and the credentials before it starts. An exception during setup or serving calls
// in the try block ends the process with exit code 1.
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
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) config.verifierBinary = findVerifier(self.parent_path().string());
        if (config.verifierBinary.empty()) {
            // Said whatever --quiet says: without a verifier any score a client claims is kept.
            std::cerr << "quillow-server: WARNING: no game binary found to verify recordings (looked beside "
                      << (ec ? std::string("the server") : self.parent_path().string())
                      << ", in ../games and one folder up): every score is stored UNVERIFIED. "
                         "Give --verifier FILE, or --verifier off to say that is meant."
                      << std::endl;
        }
    } else if (config.verifierBinary.empty() && !config.quiet) {
        std::clog << "quillow-server: --verifier off: scores are stored unverified" << std::endl;
    }
    if (config.citiesPath.empty()) {
        // The package installs the city table under share/ beside bin/.
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        // Two steps up from the executable: /usr/bin/quillow-server gives
        // /usr/share/quillow/cities.json.
        const auto table = exe.parent_path().parent_path() / "share/quillow/cities.json";
        // ec still holds the readlink result when tested, and is then reused so that a missing
        // table doesn't throw; citiesPath just stays empty.
        if (!ec && std::filesystem::is_regular_file(table, ec)) config.citiesPath = table.string();
    }
    try {
        // Signals are taken by sigwait below, not by the server's threads.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        // Threads inherit the mask of the thread that creates them, so this must precede the
        // server. An unblocked thread could otherwise take the signal and end the process without
        // stop().
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        // Writing to a connection the client has closed would otherwise kill the process.
        signal(SIGPIPE, SIG_IGN);

        HttpServer server(config);
        std::string keyFile = loadOrCreateKeys(config, server.port());
        // The constructor took config by value, so later changes to this copy don't reach the
        // server by themselves.
        server.setCredentials(config.appId, config.apiKey);
        server.start();
        if (!config.quiet) {
            std::clog << "quillow-server listening on " << serverAddress(config.bind, server.port()) << " ("
                      << (config.databaseUrl.empty() ? "SQLite in " + config.dataDir : std::string("PostgreSQL"))
                      << ")\n"
                      << "app id and API key: see " << keyFile << "\n";
            if (!config.verifierBinary.empty()) std::clog << "recordings replayed by " << config.verifierBinary << "\n";
            if (!config.webDir.empty()) std::clog << "serving the browser build in " << config.webDir << " at /\n";
            if (config.citiesPath.empty()) std::clog << "no city table (--cities): nearestCity answers 501\n";
            std::clog << std::flush;
        }
        int received = 0;
        // A signal that came during startup is still pending and is taken here at once.
        sigwait(&signals, &received);
        if (!config.quiet) std::clog << "quillow-server stopping" << std::endl;
        server.stop();
    } catch (const std::exception& e) {
        std::cerr << "quillow-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
