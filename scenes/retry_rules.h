#pragma once
#include <optional>
#include <string>

#include "app/profile.h"
#include "engine/display/display.h"
#include "engine/platform/platform.h"

// The results screen's rules that need no screen: score bookkeeping, the visit counter, which
// celebration shows, the press bounds of its buttons, its column layout and the store page.

namespace quillow {

// Best score and daily best of the mode after a game of `currentScore` on day `today` (1..366).
// Returns whether the game set a new daily record. The caller saves.
bool scoreBookkeeping(Account account, int currentScore, int today);

// `scene_viewed`: 1 when unset, else one more, back to 1 after 13. Returns the visit. The caller saves.
inline constexpr int kVisitCycle = 13;
int countVisit(Profile profile);

// The stored `myLocation` when it is a place name within bounds; none when it is unset or is not
// (a damaged or hostile value is ignored, never drawn).
std::optional<std::string> storedPlace(ProfileView profile);
// The location label of the stored place (see `locationText` of the online module).
std::string locationText(ProfileView profile);
// `getLocationText`: the label text, and one step of the results screen's first-visit marker
// `firstScreenEntry` (unset -> true -> false, then false for good). The caller must save.
std::string getLocationText(Profile profile);

enum class Celebration { None, Highscore, DailyBest };
Celebration celebrationFor(AccountView account, bool newDailyRecord);
const char* celebrationName(Celebration c);  // "none", "highscore", "dailyBest"

// A release at (x, y) presses a button whose full-size bounds are b: the bounds widened by a
// sixth of the width on the left and right and a sixth of the height above and below.
bool insidePressBounds(const engine::Bounds& b, double x, double y);

// Distance of the two columns from the centre: 400, or 310 on short screens and tablets.
double columnOffset(const engine::PlatformInfo& p);

// The app's rating page in the platform's store for the store identifier of the settings; empty
// on a platform with no store (the desktop).
std::string storePageUrl(const engine::PlatformInfo& p, const std::string& storeId);
// What the rate buttons open: the store's page, else the game's own page of the settings, else
// nothing (empty: the buttons are not shown).
std::string ratingPageUrl(const engine::PlatformInfo& p, const std::string& storeId, const std::string& projectPage);

// The score line's running value after `step` of the count-up's 40 steps.
inline constexpr int kCountUpSteps = 40;  // 2400 ms at 60 frames a second
int countUpValue(int finalScore, int step);

}  // namespace quillow
