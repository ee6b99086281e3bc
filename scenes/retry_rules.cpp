/*
 * Turns a finished game and the stored profile into what the results screen records and shows. A
 * game goes through `scoreBookkeeping` first: it updates the account's scores and flags, and its
 * return value goes on to `celebrationFor`, which reads those same flags, so the two must run in
 * that order. The remaining functions work out labels, links, layout and the count-up from their
 * arguments and the profile.
 */
#include "scenes/retry_rules.h"

#include <algorithm>

#include "app/modes.h"
#include "engine/net/encoding.h"
#include "online/bounded_text.h"
#include "online/location_text.h"

namespace quillow {

namespace {

namespace field = accountField;

void bestScore(Account account, int score) {
    const auto best = account.get(field::highscore);
    if (!best) {  // first game of the mode
        account.set(field::highscore, score);
        account.set(field::already_displayed_highscore, false);
        return;
    }
    // A tie is not a new best: with 50 stored, another 50 takes the else branch. That branch
    // leaves the upload flag alone, so a best score still waiting to be sent stays pending.
    if (score > *best) {
        account.set(field::highscore, score);
        account.set(field::need_to_upload_highscore, true);
        account.set(field::already_displayed_highscore, false);
    } else {
        account.set(field::already_displayed_highscore, true);
    }
}

// A stored day other than today (a later day, or an earlier one after New Year) starts a new daily best.
void dayChange(Account account, int today) {
    const auto day = account.get(field::currentDay);
    if (!day) {
        account.set(field::currentDay, today);
        return;
    }
    // The best is reset to 0 rather than unset, so the day's first score above 0 counts as a daily
    // record.
    if (*day != today) {
        account.set(field::currentDay, today);
        account.set(field::dailyBest, 0);
    }
}

bool dailyBest(Account account, int score) {
    const auto best = account.get(field::dailyBest);
    // With nothing stored yet the score is kept but not reported as a record.
    if (!best) {
        account.set(field::dailyBest, score);
        return false;
    }
    if (score <= *best) return false;
    account.set(field::dailyBest, score);
    return true;
}

}  // namespace

bool scoreBookkeeping(Account account, int currentScore, int today) {
    bestScore(account, currentScore);
    // Must come before the daily comparison: otherwise today's 30 would be measured against
    // yesterday's 80, and the reset would then wipe the result.
    dayChange(account, today);
    return dailyBest(account, currentScore);
}

int countVisit(Profile profile) {
    const int seen = profile.get(keys::scene_viewed).value_or(0);
    // Stored 12 gives 13, and 13 gives 1. A negative or larger stored value also restarts at 1.
    const int visit = seen >= 0 && seen < kVisitCycle ? seen + 1 : 1;
    profile.set(keys::scene_viewed, visit);
    return visit;
}

std::optional<std::string> storedPlace(ProfileView profile) {
    const auto location = profile.get(keys::myLocation);
    return location ? placeName(*location) : std::nullopt;
}

std::string locationText(ProfileView profile) {
    return locationText(profile.get(keys::myLocation), profile.get(keys::noCity));
}

std::string getLocationText(Profile profile) {
    // unset -> true; true, false -> false
    profile.set(keys::firstScreenEntry, !profile.get(keys::firstScreenEntry).has_value());
    return locationText(profile);
}

Celebration celebrationFor(AccountView account, bool newDailyRecord) {
    const bool pending = account.value(field::need_to_upload_highscore);
    const bool shown = account.value(field::already_displayed_highscore);
    if (pending && !shown) return Celebration::Highscore;
    // A pending best score that was already shown rules out the daily celebration too.
    if (newDailyRecord && !pending) return Celebration::DailyBest;
    return Celebration::None;
}

const char* celebrationName(Celebration c) {
    switch (c) {
        case Celebration::Highscore:
            return "highscore";
        case Celebration::DailyBest:
            return "dailyBest";
        case Celebration::None:
            break;
    }
    return "none";
}

bool insidePressBounds(const engine::Bounds& b, double x, double y) {
    // A button from x 100 to 220 gets a margin of 20, so x from 80 to 240 counts, edges included.
    const double dx = (b.xMax - b.xMin) / 6, dy = (b.yMax - b.yMin) / 6;
    return x >= b.xMin - dx && x <= b.xMax + dx && y >= b.yMin - dy && y <= b.yMax + dy;
}

double columnOffset(const engine::PlatformInfo& p) {
    // Taking the longer side makes the result the same in portrait and landscape.
    const int longSide = std::max(p.pixelWidth, p.pixelHeight);
    return longSide <= 960 || p.model == "iPad" ? 310 : 400;
}

std::string storePageUrl(const engine::PlatformInfo& p, const std::string& storeId) {
    // The identifier comes from a settings file: escaped, so it can only ever name an app.
    const std::string id = engine::urlEscape(storeId);
    if (p.isAndroid()) return "market://details?id=" + id;
    if (p.isIOS()) return "itms-apps://itunes.apple.com/app/id" + id;
    return "";  // the desktop has no app store
}

std::string ratingPageUrl(const engine::PlatformInfo& p, const std::string& storeId, const std::string& projectPage) {
    const std::string store = storePageUrl(p, storeId);
    return store.empty() ? projectPage : store;
}

int countUpValue(int finalScore, int step) {
    step = std::clamp(step, 0, kCountUpSteps);
    // Widened before multiplying, since a large score times 40 can overflow an int. Division drops
    // the fraction: 99 at step 1 gives 2, and step 40 gives exactly 99.
    return static_cast<int>(static_cast<long long>(finalScore) * step / kCountUpSteps);
}

}  // namespace quillow
