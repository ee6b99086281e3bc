/*
 * Routes each message by build: to stderr while enabled, or, in release, warnings alone to a file
 * that is opened lazily. The path, handle and failure flag sit in one shared object, and both
 * writing and changing the path take its lock, so threads cannot interleave on them.
 */
#include "engine/core/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace engine {

namespace {
#ifdef QUILLOW_RELEASE
constexpr bool kRelease = true;
#else
constexpr bool kRelease = false;
#endif
constexpr std::uintmax_t kLogFileLimit = 1 << 20;

std::atomic<bool> enabled{!kRelease};

struct LogFile {
    std::mutex lock;
    std::string path;
    std::FILE* file = nullptr;
    bool failed = false;
    ~LogFile() {
        if (file) std::fclose(file);
    }
};

LogFile& logFile() {
    static LogFile f;
    return f;
}

void writeToFile(const char* level, const std::string& msg) {
    auto& f = logFile();
    std::lock_guard<std::mutex> hold(f.lock);
    if (f.path.empty() || f.failed) return;
    if (!f.file) {
        std::error_code ec;
        // A missing file makes file_size set ec and return the largest value, so ec must be tested
        // too; it then opens for append, which creates it. Size is checked only on opening.
        const bool tooBig = std::filesystem::file_size(f.path, ec) > kLogFileLimit && !ec;
        f.file = std::fopen(f.path.c_str(), tooBig ? "w" : "a");
        if (!f.file) {
            // Later warnings return early instead of retrying the open, until setLogFile() clears
            // the flag.
            f.failed = true;  // nowhere to say so: the release build prints nothing
            return;
        }
    }
    char when[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(f.file, "%s [%s] %s\n", when, level, msg.c_str());
    // Flushed per line so that a later crash does not lose the warning in the stdio buffer.
    std::fflush(f.file);
}

void write(const char* level, const std::string& msg) {
    if (!kRelease) {
        if (enabled) std::fprintf(stderr, "[quillow %s] %s\n", level, msg.c_str());
    } else if (std::string(level) == "warn") {
        writeToFile(level, msg);
    }
}
}  // namespace

void logInfo(const std::string& msg) { write("info", msg); }
void logWarn(const std::string& msg) { write("warn", msg); }

void setLogEnabled(bool on) {
    if (!kRelease) enabled = on;
}

void setLogFile(const std::string& path) {
    auto& f = logFile();
    std::lock_guard<std::mutex> hold(f.lock);
    // The old handle is closed under the lock, so no writer can be using it; the next warning
    // opens the new path.
    if (f.file) std::fclose(f.file);
    f.file = nullptr;
    f.failed = false;
    f.path = path;
}

}  // namespace engine
