#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/context.h"

namespace quillow {

struct StartupOptions {
    std::string dataDir;                            // where the box file lives
    std::optional<nlohmann::json> profileOverride;  // start from this box instead of the stored one
    bool boxInMemory = false;                       // saves write nothing (a replay's player)
};

// The start-up steps, in order. Each completes before the next.
void startUp(AppContext& ctx, const StartupOptions& opts);

// The steps one by one (tests run parts of the sequence).
void openProfileBox(AppContext& ctx, const StartupOptions& opts);  // 1
void applyPlatformSettings(AppContext& ctx);                       // 2
void loadChallengeTables(AppContext& ctx);                         // 3
void createBackendClient(AppContext& ctx);                         // 3
void switchOffDiagnosticsInRelease();                              // 4
void loadSharedSounds(AppContext& ctx);                            // 5
void seedRandomGenerator(AppContext& ctx);                         // 6
void preparePlaylist(AppContext& ctx);                             // 7
void fillProfileDefaults(AppContext& ctx);                         // 8
// 9: ctx.saveBox()
void setUpVideoNetwork(AppContext& ctx);  // 10
void registerBackKey(AppContext& ctx);    // 11
void showFirstScene(AppContext& ctx);     // 12

}  // namespace quillow
