#pragma once
#include <string>

namespace engine {

// Diagnostics. Debug and test builds print them on stderr. The release build (QUILLOW_RELEASE)
// prints nothing: its warnings go to the log file, when one is set, and its info lines nowhere.
void logInfo(const std::string& msg);
void logWarn(const std::string& msg);
void setLogEnabled(bool on);
// The release build's log file (opened when the first warning comes; one line per warning, with
// the time). A file grown past a megabyte is started afresh.
void setLogFile(const std::string& path);

// Collects every line logged (info and warnings, "[quillow warn] ..." one a line) while it lives,
// in every build type and whether or not the log is enabled: how tests read what was said.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text() const;
    size_t count(const std::string& needle) const;  // lines that hold it
};

}  // namespace engine
