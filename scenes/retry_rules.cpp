#include "scenes/retry_rules.h"

#include <algorithm>

#include "app/modes.h"
#include "engine/net/encoding.h"

namespace quillow {

namespace {

bool isNumber(const nlohmann::json& j, const char* key) { return j.contains(key) && j[key].is_number(); }
int number(const nlohmann::json& j, const char* key) { return j[key].get<int>(); }
bool flag(const nlohmann::json& j, const char* key) {
    return j.contains(key) && j[key].is_boolean() && j[key].get<bool>();
}

void bestScore(nlohmann::json& account, int score) {
    if (!isNumber(account, "highscore")) {  // first game of the mode
        account["highscore"] = score;
        account["already_displayed_highscore"] = false;
        return;
    }
    if (score > number(account, "highscore")) {
        account["highscore"] = score;
        account["need_to_upload_highscore"] = true;
        account["already_displayed_highscore"] = false;
    } else {
        account["already_displayed_highscore"] = true;
    }
}

// A stored day other than today (a later day, or an earlier one after New Year) starts a new daily best.
void dayChange(nlohmann::json& account, int today) {
    if (!isNumber(account, "currentDay")) {
        account["currentDay"] = today;
        return;
    }
    if (number(account, "currentDay") != today) {
        account["currentDay"] = today;
        account["dailyBest"] = 0;
    }
}

bool dailyBest(nlohmann::json& account, int score) {
    if (!isNumber(account, "dailyBest")) {
        account["dailyBest"] = score;
        return false;
    }
    if (score <= number(account, "dailyBest")) return false;
    account["dailyBest"] = score;
    return true;
}

}  // namespace

std::string modeKey(const std::string& gameMode) { return quillow::gameMode(gameMode).accountKey; }

nlohmann::json& modeAccount(nlohmann::json& box, const std::string& gameMode) {
    auto& accounts = box["createdAccount"];
    if (!accounts.is_object()) accounts = nlohmann::json::object();
    auto& account = accounts[modeKey(gameMode)];
    if (!account.is_object()) account = nlohmann::json::object();
    return account;
}

bool scoreBookkeeping(nlohmann::json& account, int currentScore, int today) {
    bestScore(account, currentScore);
    dayChange(account, today);
    return dailyBest(account, currentScore);
}

int countVisit(nlohmann::json& box) {
    const auto it = box.find("scene_viewed");
    int visit = it != box.end() && it->is_number() ? it->get<int>() + 1 : 1;
    if (visit > kVisitCycle || visit < 1) visit = 1;
    box["scene_viewed"] = visit;
    return visit;
}

Celebration celebrationFor(const nlohmann::json& account, bool newDailyRecord) {
    const bool pending = flag(account, "need_to_upload_highscore");
    const bool shown = flag(account, "already_displayed_highscore");
    if (pending && !shown) return Celebration::Highscore;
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
    const double dx = (b.xMax - b.xMin) / 6, dy = (b.yMax - b.yMin) / 6;
    return x >= b.xMin - dx && x <= b.xMax + dx && y >= b.yMin - dy && y <= b.yMax + dy;
}

double columnOffset(const engine::PlatformInfo& p) {
    const int longSide = std::max(p.pixelWidth, p.pixelHeight);
    return longSide <= 960 || p.model == "iPad" ? 310 : 400;
}

std::string storePageUrl(const engine::PlatformInfo& p, const std::string& storeId) {
    // The identifier comes from a settings file: escaped, so it can only ever name an app.
    const std::string id = engine::urlEscape(storeId);
    if (p.isAndroid()) return "market://details?id=" + id;
    if (p.isIOS()) return "itms-apps://itunes.apple.com/app/id" + id;
    return "https://apps.apple.com/app/id" + id;
}

int countUpValue(int finalScore, int step) {
    step = std::clamp(step, 0, kCountUpSteps);
    return static_cast<int>(static_cast<long long>(finalScore) * step / kCountUpSteps);
}

}  // namespace quillow
