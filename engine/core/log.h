#pragma once
#include <string>

namespace engine {

// Diagnostics on stderr. Silent in the release build (QUILLOW_RELEASE) and when switched off.
void logInfo(const std::string& msg);
void logWarn(const std::string& msg);
void setLogEnabled(bool on);

}  // namespace engine
