/*
 * Turns the command line and scenario scripts into checked values, and prints help from the table
 * that drives the parsing. parseArgs looks each argument up in kFlags and lets the matching row's
 * apply function test the value and store it in RunOptions. parseScript cuts a script into lines,
 * and parseLine fills one ScriptLine from each, using kKinds to pick the command. Both report a
 * failure by returning false with a message in error. They differ in what a failure leaves behind:
 * parseScript keeps the caller's list as it was, while parseArgs has already stored the options
 * before the bad one.
 */
#include "app/scenario.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "app/config.h"
#include "app/recording_limits.h"

namespace quillow {

namespace {

// Accepts the text only when strtod uses it up to the terminator, so "12" passes and "12ms" fails.
// The isfinite test refuses "inf", "nan" and values such as 1e999 that overflow to infinity. out
// may be overwritten even when the result is false, so callers must look at the result first.
bool parseNumber(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end && *end == '\0' && std::isfinite(out);
}

// Game times on the command line and in scripts: up to a day of play, so that a mistyped
// exponent (1e300) is an error rather than a run that never ends.
constexpr double kMaxGameMs = 24 * 60 * 60 * 1000.0;
// Spells out kMaxGameMs for error messages (24 * 60 * 60 * 1000 = 86400000); the two must be
// changed together.
constexpr const char* kGameMsRange = "from 0 to 86400000 (a day)";

// The range is tested after parseNumber has filled out, so the order of the conditions matters. A
// number outside the range stays in out although the result is false.
bool parseGameMs(const std::string& s, double& out) { return parseNumber(s, out) && out >= 0 && out <= kMaxGameMs; }

// Takes digits alone, so a sign, a blank or a decimal point is refused. The limit of 15 characters
// keeps the value within a long long, which means atoll cannot overflow; leading zeros count
// towards it. out is left alone on failure.
bool parseWhole(const std::string& s, long long& out) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 15) return false;
    out = std::atoll(s.c_str());
    return true;
}

// Compared letter for letter, so "win" is refused. The --platform help and its error message
// repeat these names and must follow a change here.
const char* const kPlatforms[] = {"Win", "Android", "iPhone OS"};

bool knownPlatform(const std::string& p) {
    for (const char* k : kPlatforms)
        if (p == k) return true;
    return false;
}

// The command line, one row per option: its name, the name of its value (null for a switch), its
// line of help, and what it sets. The help text is made from this table.
using FlagFn = bool (*)(const std::string& value, RunOptions& o, std::string& error);

// One row of kFlags. Adding an option means adding a row: parseArgs, usage and helpText pick it up
// from there.
struct Flag {
    const char* name;
    const char* argument;
    // A null help keeps the option out of both printed texts while parseArgs still accepts it, as
    // with -h.
    const char* help;
    // Gets an empty value for a switch. On a bad value it must set error and return false; the
    // rows do both in one statement with the comma operator, as in "return e = message, false".
    FlagFn apply;
};

const Flag kFlags[] = {
    {"--help", nullptr, "show this text and exit",
     [](const std::string&, RunOptions& o, std::string&) { return o.help = true; }},
    {"-h", nullptr, nullptr, [](const std::string&, RunOptions& o, std::string&) { return o.help = true; }},
    {"--version", nullptr, "show the version and exit",
     [](const std::string&, RunOptions& o, std::string&) { return o.version = true; }},
    {"--assets", "DIR", "the game's images, sounds and fonts (default: found, see below)",
     [](const std::string& v, RunOptions& o, std::string&) {
         o.assetsDir = v;
         return true;
     }},
    {"--data-dir", "DIR", "the player's data folder (default: see below)",
     [](const std::string& v, RunOptions& o, std::string& e) {
         // An empty value would mean the player's own folder: a script that lost its variable
         // must not play, and save, there.
         if (v.empty()) return e = "--data-dir needs a folder (it was given an empty one)", false;
         o.dataDir = v;
         return true;
     }},
    {"--settings", "FILE", "settings file (default: settings.json in the data folder)",
     [](const std::string& v, RunOptions& o, std::string&) {
         o.settingsFile = v;
         return true;
     }},
    {"--headless", nullptr, "run without a window or sound, on a virtual clock",
     [](const std::string&, RunOptions& o, std::string&) { return o.headless = true; }},
    {"--autoplay", nullptr, "the built-in player plays the game",
     [](const std::string&, RunOptions& o, std::string&) { return o.autoplay = true; }},
    {"--run-ms", "MS", "stop after this much game time (default: until the window closes)",
     [](const std::string& v, RunOptions& o, std::string& e) {
         // Zero is accepted and differs from the default of -1, which stands for running until
         // quit.
         if (!parseGameMs(v, o.runMs))
             return e = std::string("--run-ms needs a number of milliseconds ") + kGameMsRange, false;
         return true;
     }},
    {"--seed", "N", "start the clock at these Unix seconds (fixes the random draws)",
     [](const std::string& v, RunOptions& o, std::string& e) {
         // Left unset because parseWhole fills it on success, and the || below reads it only in
         // that case.
         long long n;
         // Every game a run records must be one its readers take (app/recording_limits.h).
         if (!parseWhole(v, n) || n > recording_limits::kMaxSeedOption)
             return e = "--seed needs a whole number of Unix seconds from 0 to 100000000000", false;
         o.seed = n;
         return true;
     }},
    {"--platform", "NAME", "Win (default), Android or \"iPhone OS\": play as that platform",
     [](const std::string& v, RunOptions& o, std::string& e) {
         if (!knownPlatform(v)) return e = "--platform must be \"Win\", \"Android\" or \"iPhone OS\"", false;
         o.platform = v;
         return true;
     }},
    {"--model", "NAME", "device model to report (default: the platform's usual one)",
     [](const std::string& v, RunOptions& o, std::string&) {
         o.model = v;
         return true;
     }},
    {"--device", "WxH", "device size in pixels (default: fits the screen)",
     [](const std::string& v, RunOptions& o, std::string& e) {
         if (!parseDeviceSize(v, o.deviceA, o.deviceB)) return e = "--device needs WIDTHxHEIGHT in pixels", false;
         return true;
     }},
    {"--profile", "FILE", "start from this profile instead of the saved one",
     [](const std::string& v, RunOptions& o, std::string&) {
         o.profileFile = v;
         return true;
     }},
    {"--script", "FILE", "timed input lines to play (docs/scenario.md)",
     [](const std::string& v, RunOptions& o, std::string&) {
         o.scriptFile = v;
         return true;
     }},
    {"--trace", "FILE", "write the game's events as JSON Lines",
     [](const std::string& v, RunOptions& o, std::string&) {
         o.traceFile = v;
         return true;
     }},
    {"--screenshot", "MS:FILE", "save the frame at this game time as a PNG (repeatable)",
     [](const std::string& v, RunOptions& o, std::string& e) {
         // The first colon is the separator, so the file name may hold more of them:
         // "1500:a:b.png" gives 1500 ms and the file "a:b.png".
         const auto colon = v.find(':');
         RunOptions::Shot shot;
         // The missing colon has to be ruled out first, since the later conditions use its
         // position. The last condition refuses "1500:", which names no file.
         if (colon == std::string::npos || !parseGameMs(v.substr(0, colon), shot.ms) || colon + 1 >= v.size())
             return e = std::string("--screenshot needs MS:FILE, MS ") + kGameMsRange, false;
         shot.file = v.substr(colon + 1);
         // Each use of the option adds a shot, in command-line order; the times are not sorted
         // here.
         o.screenshots.push_back(shot);
         return true;
     }},
    {"--autoplay-pass", "PERCENT", "the built-in player plays and lets this share of the blocks pass",
     [](const std::string& v, RunOptions& o, std::string& e) {
         if (!parseNumber(v, o.autoplayPass) || o.autoplayPass < 0 || o.autoplayPass > 100)
             return e = "--autoplay-pass needs a percentage from 0 to 100", false;
         // Giving a share switches the built-in player on, so --autoplay need not be given as
         // well.
         o.autoplay = true;
         return true;
     }},
    {"--replay", "FILE", "watch a recorded game in a window (Space, arrows, +/-) or, with --headless, trace it",
     [](const std::string& v, RunOptions& o, std::string&) {
         o.replayFile = v;
         return true;
     }},
    {"--watch-best", nullptr, "watch your best game of the selected mode (the data folder's replays/)",
     [](const std::string&, RunOptions& o, std::string&) { return o.watchBest = true; }},
    {"--watch", "OBJECTID", "watch a record's verified game, fetched from the score server of the settings",
     [](const std::string& v, RunOptions& o, std::string&) {
         o.watchId = v;
         return true;
     }},
    {"--verify", "FILE", "replay a recorded game headless and print its outcome as one JSON line",
     [](const std::string& v, RunOptions& o, std::string&) {
         o.verifyFile = v;
         // Verifying implies a headless run, whether or not --headless is given; --verify-stream
         // sets both flags likewise.
         o.headless = true;
         return true;
     }},
    {"--verify-stream", nullptr,
     "verify recordings from standard input (each: its length in bytes, a newline, the bytes), one line each",
     [](const std::string&, RunOptions& o, std::string&) { return o.verifyStream = o.headless = true; }},
    {"--verify-cpu", "SECONDS", "CPU time each verification may take (default 20)",
     [](const std::string& v, RunOptions& o, std::string& e) {
         long long n;
         if (!parseWhole(v, n) || n < 1 || n > 3600)
             return e = "--verify-cpu needs whole seconds from 1 to 3600", false;
         // The check above holds n to 3600 at most, so narrowing it to int loses nothing.
         o.verifyCpuSeconds = static_cast<int>(n);
         return true;
     }},
};

// Command words of a script, matched in lower case exactly as written. A new kind needs a row here
// and a case in parseLine.
const std::map<std::string, ScriptLine::Kind> kKinds = {
    {"touch", ScriptLine::Kind::Touch},
    {"tap", ScriptLine::Kind::Tap},
    {"key", ScriptLine::Kind::Key},
    {"alert", ScriptLine::Kind::Alert},
    {"screenshot", ScriptLine::Kind::Screenshot},
    {"profile", ScriptLine::Kind::Profile},
};

// Splits on any run of white space, so no word is empty and the carriage return of a CRLF line
// disappears.
std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    return w;
}

// Everything after the first `n` words, trimmed.
std::string restAfter(const std::string& line, int n) {
    // Each round of the loop steps over blanks and then over one word, leaving pos on the blank
    // after it. For "500 alert  OK go" and n = 2, pos goes 0, 3, 9 and the result starts at 11:
    // "OK go". A line that ends with its nth word gives an empty string.
    size_t pos = 0;
    for (int i = 0; i < n; ++i) {
        pos = line.find_first_not_of(" \t", pos);
        pos = line.find_first_of(" \t", pos);
        if (pos == std::string::npos) return "";
    }
    const auto b = line.find_first_not_of(" \t", pos);
    if (b == std::string::npos) return "";
    // The carriage return is in this set so that a label from a CRLF file does not end in one.
    const auto e = line.find_last_not_of(" \t\r");
    return line.substr(b, e - b + 1);
}

bool isOneOf(const std::string& s, std::initializer_list<const char*> options) {
    for (const char* o : options)
        if (s == o) return true;
    return false;
}

// Fills one parsed line from its words; returns the fault, empty when fine.
std::string parseLine(const std::string& raw, ScriptLine& l) {
    // On a fault l may be partly filled; parseScript then drops it with the rest of the script.
    const auto w = words(raw);
    // Makes sure that w[0] and w[1] exist before they are read.
    if (w.size() < 2) return "expected \"<ms> <command> ...\"";
    if (!parseGameMs(w[0], l.ms)) return "time \"" + w[0] + "\" is not a number of milliseconds " + kGameMsRange;
    auto kind = kKinds.find(w[1]);
    if (kind == kKinds.end()) return "unknown command \"" + w[1] + "\"";
    l.kind = kind->second;
    // Reads two neighbouring words without checking that they exist, so each case must test the
    // word count before calling it.
    auto coords = [&](size_t at) { return parseNumber(w[at], l.x) && parseNumber(w[at + 1], l.y); };
    switch (l.kind) {
        case ScriptLine::Kind::Touch: {
            long long id;
            // The count includes the time and the command: "1500 touch 0 began 10 20" is six
            // words, with x and y at 4 and 5.
            if (w.size() != 6) return "touch needs <id> <phase> <x> <y>";
            // The limit is tested while id is still a long long, ahead of the cast to int below.
            if (!parseWhole(w[2], id) || id > recording_limits::kMaxTouchId)
                return "touch id \"" + w[2] + "\" is not a whole number from 0 to 2147483647";
            if (!isOneOf(w[3], {"began", "moved", "ended", "cancelled"}))
                return "touch phase must be began, moved, ended or cancelled";
            if (!coords(4)) return "touch needs numeric x and y";
            l.touchId = static_cast<int>(id);
            l.phase = w[3];
            return "";
        }
        case ScriptLine::Kind::Tap:
            // The count is tested first because coords(2) reads words 2 and 3.
            if (w.size() != 4 || !coords(2)) return "tap needs numeric <x> <y>";
            return "";
        case ScriptLine::Kind::Key:
            // A name may be more than one word ("left shift", "keypad enter").
            if (w.size() < 4) return "key needs <name> <phase>";
            if (!isOneOf(w.back(), {"down", "up"})) return "key phase must be down or up";
            l.text = w[2];
            // Joins the words between the command and the phase with single spaces. "900 key left
            // shift down" has five words, so the loop adds only w[3] and the name becomes "left
            // shift"; the condition i + 1 < size keeps the phase out.
            for (size_t i = 3; i + 1 < w.size(); ++i) l.text += " " + w[i];
            l.phase = w.back();
            return "";
        case ScriptLine::Kind::Alert:
            // Cut from the raw line rather than from the words, so that spacing inside the label
            // survives.
            l.text = restAfter(raw, 2);
            return l.text.empty() ? "alert needs a button label" : "";
        case ScriptLine::Kind::Screenshot:
        case ScriptLine::Kind::Profile:
            // The exact count means that a file name with a blank in it is refused.
            if (w.size() != 3) return w[1] + " needs one file name";
            l.text = w[2];
            return "";
    }
    // Each present kind returns inside the switch; this line answers for a kind that has a row in
    // kKinds but no case.
    return "unreadable line";
}

}  // namespace

// Wraps the options at 100 columns without splitting one from the name of its value.
std::string usage() {
    std::string line = "Usage: quillow", out;
    for (const auto& f : kFlags) {
        if (!f.help) continue;
        const std::string item = std::string(" [") + f.name + (f.argument ? std::string(" ") + f.argument : "") + "]";
        // Tested before the item is added, so the full line goes out first and the item opens the
        // next one.
        if (line.size() + item.size() > 100) {
            out += line + "\n";
            line = "              ";
        }
        line += item;
    }
    return out + line + "\n";
}

std::string helpText(const std::string& dataFolder) {
    std::string out =
        "Usage: quillow [OPTION]...\n"
        "Quillow, a casual physics arcade game: slide a finger in from the left or right and push\n"
        "the rising blocks onto the line.\n\n";
    for (const auto& f : kFlags) {
        if (!f.help) continue;
        std::string head = std::string("  ") + f.name + (f.argument ? std::string(" ") + f.argument : "");
        // The -h row has no help and is skipped above, so its name is shown here, beside --help.
        if (std::string(f.name) == "--help") head = "  -h, --help";
        // Pads the option to column 28: "  --screenshot MS:FILE" is 22 characters and gets 6
        // blanks. A head of 28 or more gets one blank, which also keeps the unsigned subtraction
        // from wrapping round.
        out += head + std::string(head.size() < 28 ? 28 - head.size() : 1, ' ') + f.help + "\n";
    }
    out +=
        "\nFiles:\n"
        "  data folder   " +
        dataFolder +
        "\n"
        "                the profile (scores.json), the window's place and size (desktop.json),\n"
        "                the log of warnings (quillow.log) and your settings (settings.json);\n"
        "                without settings.json there is no score server and the game plays\n"
        "                offline (settings.sample.json, in the package's documentation, is an\n"
        "                example to copy); replays/ keeps the last and the best game of each\n"
        "                mode (watch one with --replay)\n"
        "  asset folder  --assets DIR, else $QUILLOW_ASSETS, else <bin>/../share/quillow beside\n"
        "                the program, else the source tree it was built from\n"
        "\nKeys: hold Left/A and Right/D for the fingers, click or tap to start, F11 or Alt+Enter\n"
        "for full screen, M for the colour mode's colour marks. Gamepad: left stick or trigger\n"
        "and right stick or trigger for the fingers, A to start and choose, B for the back key,\n"
        "the d-pad to move between buttons.\n";
    return out;
}

// Handles arguments from left to right, so a repeated option overwrites its earlier value, except
// --screenshot, which adds. --help does not end the parsing: a wrong option after it still fails
// the command line.
bool parseArgs(const std::vector<std::string>& args, RunOptions& out, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const Flag* flag = nullptr;
        for (const auto& f : kFlags)
            if (args[i] == f.name) flag = &f;
        // Names must match whole, so the form "--run-ms=500" ends up here; a value has to be a
        // separate argument.
        if (!flag) return error = "unknown option \"" + args[i] + "\"", false;
        std::string value;
        if (flag->argument) {
            if (i + 1 >= args.size()) return error = std::string(flag->name) + " needs a value", false;
            // Moves i past the value, so the loop does not read it as an option. Whatever comes
            // next is taken, even if it starts with dashes.
            value = args[++i];
        }
        if (!flag->apply(value, out, error)) return false;
    }
    return true;
}

// Keeps the lines in file order and does not compare their times. A script with nothing but blanks
// and comments succeeds with an empty list.
bool parseScript(const std::string& text, std::vector<ScriptLine>& out, std::string& error) {
    std::istringstream in(text);
    std::vector<ScriptLine> lines;
    int number = 0;
    for (std::string raw; std::getline(in, raw);) {
        // Counted before blank lines and comments are skipped, so the number in a message matches
        // the one in an editor.
        ++number;
        const auto first = raw.find_first_not_of(" \t\r");
        // A # opens a comment only as the first visible character; further along it belongs to the
        // line, for example to a button label.
        if (first == std::string::npos || raw[first] == '#') continue;
        ScriptLine l;
        l.lineNumber = number;
        const std::string fault = parseLine(raw, l);
        if (!fault.empty()) {
            error = "script line " + std::to_string(number) + ": " + fault;
            return false;
        }
        lines.push_back(l);
    }
    // Replaces the caller's list, and only once the last line has parsed.
    out = std::move(lines);
    return true;
}

}  // namespace quillow
