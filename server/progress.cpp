#include "server/progress.h"

#include <algorithm>
#include <array>

namespace quillow::server {

namespace {

using nlohmann::json;

// Completed challenges at which boost levels 1 to 4 unlock (the game's own thresholds).
constexpr std::array<std::int64_t, 4> kRewardThresholds = {3, 12, 24, 48};
constexpr std::int64_t kVideoLives = 10;  // a rewarded video's extra lives, granted when none are left

// The keys a game's end hands to the next game's start unchanged.
constexpr const char* kCarried[] = {"challenge_number", "current_obj_type", "current_obj_pos", "score_total"};

const json& valueOf(const json& profile, const char* key) {
    static const json unset;
    if (!profile.is_object()) return unset;
    const auto it = profile.find(key);
    return it == profile.end() ? unset : *it;
}

std::optional<std::int64_t> wholeNumber(const json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// Numbers compare by value (a whole number may come back from the game as 3 or 3.0).
bool sameValue(const json& a, const json& b) {
    if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
    return a == b;
}

std::int64_t challengeOf(const json& profile) { return wholeNumber(valueOf(profile, "challenge_number")).value_or(1); }

}  // namespace

json freshProgress() {
    return {{"challenge_number", 1},
            {"current_obj_type", "type1"},
            {"current_obj_pos", 1},
            {"score_total", 0},
            {"extraLives", 0}};
}

std::optional<std::string> carriedOver(const json& previousEnd, const json& start) {
    const json& before = previousEnd.is_object() ? previousEnd : freshProgress();
    for (const char* key : kCarried) {
        const json& was = valueOf(before, key);
        const json& is = valueOf(start, key);
        if (!sameValue(was, is))
            return std::string(key) + " is " + (is.is_null() ? "unset" : is.dump()) + " where the last game left " +
                   (was.is_null() ? "nothing" : was.dump());
    }
    const auto livesBefore = wholeNumber(valueOf(before, "extraLives")).value_or(0);
    const auto lives = wholeNumber(valueOf(start, "extraLives"));
    if (!lives) return "extraLives is not a whole number";
    if (*lives == livesBefore) return std::nullopt;
    if (livesBefore == 0 && *lives == kVideoLives) return std::nullopt;  // a rewarded video between the games
    return "extraLives is " + std::to_string(*lives) + " where the last game left " + std::to_string(livesBefore) +
           (livesBefore == 0 ? " (a video grants 10)" : " (a video is only offered once none are left)");
}

int boostLevelAt(std::int64_t challengeNumber) {
    for (int level = 4; level >= 1; --level)
        if (challengeNumber > kRewardThresholds[static_cast<std::size_t>(level - 1)]) return level;
    return 0;
}

ProgressVerdict judgeGame(const ProgressState& account, const json& start, const json& end) {
    ProgressVerdict v;
    v.next = account;
    v.next.games = account.games + 1;
    v.next.profile = end;
    const std::int64_t from = challengeOf(start), to = challengeOf(end);
    if (account.games == 0 && account.adoptsFirstStart) {
        // The account's progress before the server followed it is taken at its word, once.
        v.carried = true;
        v.next.provenChallenge = from;
    } else if (const auto why = carriedOver(account.profile, start)) {
        v.reason = "its start is not where the account's last game ended: " + *why;
        // Its completions are not counted, and a start behind the proven challenge (a backup
        // restored) brings the proof back to it.
        v.next.provenChallenge = std::min(account.provenChallenge, from);
        return v;
    }
    v.carried = true;
    if (boostLevelAt(from) > boostLevelAt(v.next.provenChallenge)) {
        v.reason = "it starts at boost level " + std::to_string(boostLevelAt(from)) + ", and the account's games " +
                   "have earned " + std::to_string(boostLevelAt(v.next.provenChallenge));
    } else {
        v.counts = true;
    }
    v.next.provenChallenge += std::max<std::int64_t>(0, to - from);
    return v;
}

}  // namespace quillow::server
