/*
 * Brings a test to the results screen in a chosen state and gives it the means to look at and
 * touch that screen. showResults comes first: it fills the profile in ctx->box, opens the "retry"
 * scene and leaves the trace holding what happened since. The lookups then walk the scene's
 * display tree, the account helpers compare memory with the store, and the touch helpers queue
 * input that takes effect as the engine runs.
 */
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "scenes/retry.h"
#include "tests/app/app_fixture.h"

// The results screen after a game, on the virtual clock, with the sounds it plays loaded.
class ResultsTest : public AppTest {
protected:
    // Starts the app, applies the profile changes, stores the score of the game just played and
    // shows the results screen.
    void showResults(int score, const nlohmann::json& account = nlohmann::json::object(),
                     const nlohmann::json& box = nlohmann::json::object()) {
        // A test may build the engine itself beforehand, to set the clock, the model or the
        // settings.
        if (!eng) makeEngine();
        startApp();
        ctx->buttonSound = eng->audio.loadSound("button.mp3");
        ctx->applauseSound = eng->audio.loadSound("applause.wav");
        ctx->dingSound = eng->audio.loadSound("ding.wav");
        // The box goes in before the account, because a currentGameMode in it decides which mode's
        // account is filled next.
        for (auto& [k, v] : box.items()) ctx->box[k] = v;
        auto& acc = ctx->box["createdAccount"][quillow::modeKey(ctx->currentGameMode())];
        for (auto& [k, v] : account.items()) acc[k] = v;
        ctx->box["current_score"] = score;
        // Clears the events of the start-up, so lastEvent and soundPlayed see those from the
        // results screen on.
        eng->trace.clearMemory();
        eng->composer.gotoScene("retry");
        eng->runFor(20);
    }

    quillow::RetryScene& screen() {
        auto* s = dynamic_cast<quillow::RetryScene*>(eng->composer.scene("retry"));
        EXPECT_NE(s, nullptr) << "the results screen is built";
        return *s;
    }

    // Every object of that name in the screen, front-most last.
    static void collect(const engine::Group& g, const std::string& name, std::vector<engine::ObjectRef>& out) {
        // A group is listed before its own children, and siblings in drawing order; callers index
        // the result on that basis.
        for (const auto& c : g.children()) {
            if (c->name == name) out.push_back(c);
            if (c->kind == engine::DisplayObject::Kind::Group)
                collect(static_cast<const engine::Group&>(*c), name, out);
        }
    }
    engine::ObjectRef find(const std::string& name) {
        std::vector<engine::ObjectRef> all;
        collect(*screen().view, name, all);
        return all.empty() ? nullptr : all.front();
    }
    std::string textOf(const std::string& name) {
        auto o = find(name);
        if (!o || o->kind != engine::DisplayObject::Kind::Text) return "<no text " + name + ">";
        return static_cast<engine::Text&>(*o).text();
    }
    // Reads the object's own flag; a hidden parent group does not make this false.
    bool visible(const std::string& name) {
        auto o = find(name);
        return o && o->isVisible;
    }
    const nlohmann::json& account() { return ctx->box["createdAccount"][quillow::modeKey(ctx->currentGameMode())]; }
    // Read back from the store, so a value that was changed in memory but not saved fails the
    // test.
    nlohmann::json savedAccount() {
        auto stored = ctx->store->load();
        return stored["createdAccount"][quillow::modeKey(ctx->currentGameMode())];
    }

    // A finger that touches the object's centre and lifts at (x, y).
    void press(const engine::DisplayObject& o, double x, double y) {
        const auto b = o.contentBounds();
        const double cx = (b.xMin + b.xMax) / 2, cy = (b.yMin + b.yMax) / 2;
        eng->input.queueTouch({7, engine::Phase::Began, cx, cy, cx, cy});
        // Lets the touch begin in a frame of its own before it moves. The release below is only
        // queued, so the caller has to run the engine.
        eng->runFor(20);
        eng->input.queueTouch({7, engine::Phase::Moved, x, y, cx, cy});
        eng->input.queueTouch({7, engine::Phase::Ended, x, y, cx, cy});
    }
    void tapCentre(const engine::DisplayObject& o) {
        const auto b = o.contentBounds();
        press(o, (b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
    }

    const nlohmann::json* lastEvent(const std::string& name) const {
        // Later matches replace earlier ones, and null means there was none. The pointer leads
        // into the trace, so use it before the engine runs on.
        const nlohmann::json* found = nullptr;
        for (const auto& l : eng->trace.lines())
            if (l["event"] == name) found = &l;
        return found;
    }
    bool soundPlayed(const std::string& file) const {
        for (const auto& l : eng->trace.lines())
            if (l["event"] == "sound" && l.value("file", "") == file) return true;
        return false;
    }
};
