#pragma once
#include <optional>
#include <string>
#include <vector>

namespace quillow {

// How one run of the game binary is set up (command-line flags).
struct RunOptions {
    bool help = false, version = false;  // print and exit
    bool headless = false;
    std::string assetsDir;          // empty: found (see findAssetFolder)
    std::string dataDir;            // empty: SDL's per-user preference folder
    std::string settingsFile;       // empty: settings.json in the data folder, else the sample
    std::optional<long long> seed;  // wall clock at start, Unix seconds
    std::string platform = "Win";
    std::string model;             // empty: the platform's usual model
    int deviceA = 0, deviceB = 0;  // device pixel size; 0 = choose
    std::string profileFile;
    std::string scriptFile;
    double runMs = -1;  // < 0: until quit
    std::string traceFile;
    struct Shot {
        double ms;
        std::string file;
    };
    std::vector<Shot> screenshots;
    bool autoplay = false;      // the built-in player plays the game
    double autoplayPass = 0;    // percent of blocks the built-in player lets pass
    std::string replayFile;     // play this recording (in a window, or headless with a trace)
    bool watchBest = false;     // watch the kept best game of the selected mode
    std::string watchId;        // watch this record's verified game, fetched from the score server
    std::string verifyFile;     // replay this recording headless and print the outcome
    bool verifyStream = false;  // verify recordings read from standard input, one after another
    int verifyCpuSeconds = 20;  // CPU time one verification may take
};

// Parses argv (without the program name). On failure returns false with a message naming the flag.
bool parseArgs(const std::vector<std::string>& args, RunOptions& out, std::string& error);
std::string usage();  // one line per few options, for a wrong command line
// The --help text: every option with its line, and where the player's files live.
std::string helpText(const std::string& dataFolder);

// One timed line of a scenario script.
struct ScriptLine {
    enum class Kind { Touch, Tap, Key, Alert, Screenshot, Profile };
    double ms = 0;
    Kind kind = Kind::Tap;
    int touchId = 0;
    std::string phase;  // touch: began/moved/ended/cancelled; key: down/up
    double x = 0, y = 0;
    std::string text;  // key name, alert button label, or file
    int lineNumber = 0;
};

// Parses a whole script. A malformed line fails the whole script, naming the line and the fault.
bool parseScript(const std::string& text, std::vector<ScriptLine>& out, std::string& error);

}  // namespace quillow
