#include "engine/core/log.h"

#include <atomic>
#include <cstdio>

namespace engine {

namespace {
#ifdef QUILLOW_RELEASE
std::atomic<bool> enabled{false};
#else
std::atomic<bool> enabled{true};
#endif

void write(const char* level, const std::string& msg) {
#ifndef QUILLOW_RELEASE
    if (enabled) std::fprintf(stderr, "[quillow %s] %s\n", level, msg.c_str());
#else
    (void)level;
    (void)msg;
#endif
}
}  // namespace

void logInfo(const std::string& msg) { write("info", msg); }
void logWarn(const std::string& msg) { write("warn", msg); }

void setLogEnabled(bool on) {
#ifndef QUILLOW_RELEASE
    enabled = on;
#else
    (void)on;
#endif
}

}  // namespace engine
