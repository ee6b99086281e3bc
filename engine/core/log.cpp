/*
 * Routes each log line to the open captures and then, by build type, to stderr or the log file.
 * The public functions go through write, which adds to the shared capture text before any
 * filtering by level or by the enabled flag. The capture and the log file are process-wide, each
 * behind its own mutex. setLogFile just stores the path; the first warning after it opens the
 * file.
 */
#include "engine/core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// One text shared by all LogCapture objects; `open` counts those alive, and lines are collected
// while it is above 0.
struct Capture {
    std::mutex lock;
    int open = 0;
    std::string text;
};

// A function-local static is built on first use, so logging also works during the start-up of
// other static objects.
Capture& capture() {
    static Capture c;
    return c;
}

LogFile& logFile() {
    static LogFile f;
    return f;
}

// Appends to a regular file only: a FIFO or a device in the log's place neither blocks nor takes it.
std::FILE* openLogFile(const std::string& path, bool startAfresh) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_APPEND, 0644);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Emptied here rather than with O_TRUNC, so nothing is truncated until the descriptor is known
    // to be a regular file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (startAfresh && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "a");
    // fdopen owns the descriptor only when it succeeds; on failure it must be closed here.
    if (!file) ::close(fd);
    return file;
}

void writeToFile(const char* level, const std::string& msg) {
    auto& f = logFile();
    std::lock_guard<std::mutex> hold(f.lock);
    if (f.path.empty()) return;
    if (f.failed) {
        std::fprintf(stderr, "[quillow %s] %s\n", level, msg.c_str());
        return;
    }
    if (!f.file) {
        std::error_code ec;
        // file_size returns the largest possible value on error, so without the ec test a file
        // that does not exist yet would count as too big.
        const bool tooBig = std::filesystem::file_size(f.path, ec) > kLogFileLimit && !ec;
        f.file = openLogFile(f.path, tooBig);
        if (!f.file) {
            // The data folder cannot be written: the warnings go where a terminal may show them.
            f.failed = true;
            // `failed` stays set until setLogFile is called again, so this notice appears once and
            // later warnings go straight to stderr.
            std::fprintf(stderr, "[quillow warn] cannot write the log file %s; warnings follow here\n", f.path.c_str());
            std::fprintf(stderr, "[quillow %s] %s\n", level, msg.c_str());
            return;
        }
    }
    char when[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(f.file, "%s [%s] %s\n", when, level, msg.c_str());
    // Flushed after each line, so a warning already written survives a crash of the game.
    std::fflush(f.file);
}

void write(const char* level, const std::string& msg) {
    {
        // The inner block releases the capture lock before any output, so the two mutexes are
        // never held together.
        auto& c = capture();
        std::lock_guard<std::mutex> hold(c.lock);
        if (c.open > 0) c.text += std::string("[quillow ") + level + "] " + msg + "\n";
    }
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
    // Closes the old file and clears `failed`, which gives the new path a fresh try. An empty path
    // turns file logging off.
    if (f.file) std::fclose(f.file);
    f.file = nullptr;
    f.failed = false;
    f.path = path;
}

LogCapture::LogCapture() {
    auto& c = capture();
    std::lock_guard<std::mutex> hold(c.lock);
    // Only the first of overlapping captures clears the text; one opened inside another also sees
    // the lines collected before it.
    if (c.open++ == 0) c.text.clear();
}

LogCapture::~LogCapture() {
    auto& c = capture();
    std::lock_guard<std::mutex> hold(c.lock);
    --c.open;
}

std::string LogCapture::text() const {
    auto& c = capture();
    std::lock_guard<std::mutex> hold(c.lock);
    return c.text;
}

size_t LogCapture::count(const std::string& needle) const {
    // Works on a copy, so other threads can go on logging during the search.
    const std::string all = text();
    size_t n = 0;
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++n;
    return n;
}

}  // namespace engine
