/*
 * Checks the desktop's own video advert and share sheet straight through the engine, with no app
 * on top. The fixture's engine draws nothing and keeps its trace in memory, and the registered
 * listener gathers the video events in order. Answers to show() come only as the engine runs, so
 * each test asks first, runs the clock forward and then compares what arrived.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/engine.h"

namespace {

struct Services : ::testing::Test {
    Services() {
        engine::EngineConfig cfg;
        cfg.render = false;
        eng = std::make_unique<engine::Engine>(cfg);
        eng->trace.keepInMemory(true);
    }
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        // A failed event keeps its type and gains a "!": "adStart!" is an adStart with isError
        // set.
        for (const auto& e : seen) out.push_back(e.type + (e.isError ? "!" : ""));
        return out;
    }
    void listen(const std::string& appId) {
        eng->video->init(appId, [this](const engine::VideoEvent& e) { seen.push_back(e); });
    }
    std::unique_ptr<engine::Engine> eng;
    std::vector<engine::VideoEvent> seen;
};

using Events = std::vector<std::string>;

}  // namespace

TEST_F(Services, DesktopAdvertShowsCountsDownAndEnds) {
    listen("app");
    eng->video->show(true);
    EXPECT_TRUE(seen.empty()) << "never from inside show()";
    eng->runFor(engine::DesktopVideoNetwork::kLoadMs + 20);
    EXPECT_EQ(events(), Events{"adStart"});
    ASSERT_TRUE(eng->video->isShowing());
    EXPECT_TRUE(eng->input.backKeyDisabled);
    eng->input.queueKey({"back", "down"});
    eng->runFor(20);
    EXPECT_TRUE(eng->input.lastKeyHandled()) << "the back key does nothing while it shows";

    eng->runFor(engine::DesktopVideoNetwork::kCountdownSeconds * 1000.0);
    EXPECT_EQ(events(), (Events{"adStart", "adView", "adEnd"}));
    EXPECT_FALSE(eng->video->isShowing());
    EXPECT_FALSE(eng->input.backKeyDisabled);
    EXPECT_TRUE(eng->stage.overlay->children().empty());
}

TEST_F(Services, DesktopAdvertClosesEarlyAndRefusesWithoutAnId) {
    listen("app");
    eng->video->show(false);
    eng->video->show(false);  // one at a time
    eng->runFor(engine::DesktopVideoNetwork::kLoadMs + 20);
    // The refused second request gets a failed adStart of its own, after the first one's success,
    // and leaves the running advert alone.
    EXPECT_EQ(events(), (Events{"adStart", "adStart!"}));
    EXPECT_FALSE(eng->input.backKeyDisabled);
    ASSERT_TRUE(static_cast<engine::DesktopVideoNetwork&>(*eng->video).close());
    // No time is run after close(), so both events must have arrived by the time it returns.
    EXPECT_EQ(events(), (Events{"adStart", "adStart!", "adView", "adEnd"}));

    seen.clear();
    listen("");
    eng->video->show(true);
    eng->runFor(engine::DesktopVideoNetwork::kLoadMs + 20);
    EXPECT_EQ(events(), Events{"adStart!"});
}

TEST_F(Services, DesktopShareSheetOpensTheServicesPageWithTheMessage) {
    std::vector<std::string> results;
    eng->shareSheet->show("twitter", "Beat #3 & me?", {"/tmp/card.png"},
                          [&](const std::string& a) { results.push_back(a); });
    eng->shareSheet->show("myspace", "hello", {}, [&](const std::string& a) { results.push_back(a); });
    EXPECT_TRUE(results.empty());
    eng->runFor(20);
    EXPECT_EQ(results, (std::vector<std::string>{"sent", "failed"}));
    std::vector<std::string> urls;
    for (const auto& l : eng->trace.lines())
        if (l["event"] == "url") urls.push_back(l.value("url", ""));
    // Only the known service opens a page. A raw "#" or "&" would cut the query short, so they go
    // out as %23 and %26, and a space as %20.
    EXPECT_EQ(urls, std::vector<std::string>{"https://twitter.com/intent/tweet?text=Beat%20%233%20%26%20me%3F"});
    EXPECT_EQ(engine::DesktopShareSheet::sharePage("facebook", "a b").rfind("https://www.facebook.com/sharer/", 0), 0u);
}
