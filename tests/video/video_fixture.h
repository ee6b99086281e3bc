#pragma once
#include "engine/net/connectivity.h"
#include "tests/scenes/results_fixture.h"
#include "video/rewarded_video.h"

// The results screen of a player with an online account and no extra lives, with the video
// network and the share sheet scripted, and a connection.
class VideoTest : public ResultsTest {
protected:
    void showScreen(const nlohmann::json& box = {{"extraLives", 0}}, bool scriptedVideo = true) {
        makeEngine();
        if (scriptedVideo) {
            auto v = std::make_unique<engine::ScriptedVideoNetwork>();
            network = v.get();
            eng->video = std::move(v);
        }
        auto s = std::make_unique<engine::ScriptedShareSheet>();
        sheet = s.get();
        eng->shareSheet = std::move(s);
        showResults(150, {{"created", true}, {"highscore", 420}}, box);
        setOnline(true);
    }
    void setOnline(bool online) { ctx->video->connectivity = std::make_unique<engine::FixedConnectivity>(online); }

    // Presses "Get free lives" and waits for its action (shrink, grow, 150 ms).
    void pressFreeLives() {
        tapCentre(*screen().getFreeLivesText);
        eng->runFor(500);
    }
    // The offer, answered "OK": a video is asked for.
    void acceptOffer() {
        pressFreeLives();
        ASSERT_TRUE(eng->alerts->press("OK"));
        eng->runFor(20);
    }
    void fire(const std::string& type, bool isError = false) {
        ASSERT_TRUE(network->fire(type, isError));
        eng->runFor(20);
    }
    int storedExtraLives() { return ctx->store->load().value("extraLives", -1); }
    std::vector<std::string> alertTitles() const {
        std::vector<std::string> titles;
        for (const auto& l : eng->trace.lines())
            if (l["event"] == "alert") titles.push_back(l.value("title", ""));
        return titles;
    }

    engine::ScriptedVideoNetwork* network = nullptr;
    engine::ScriptedShareSheet* sheet = nullptr;
};
