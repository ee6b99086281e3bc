#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/assert.h"
#include "engine/engine.h"
#include "tests/engine/headless_config.h"

namespace engine {
namespace {

// What the test handler throws: the check that failed.
struct BrokenInvariant {
    std::string check;
};

void throwBroken(const char* check, const char*, int) { throw BrokenInvariant{check}; }

// The test's handler while it lives, the one before after it.
struct TestHandler {
    AssertHandler before = setAssertHandler(throwBroken);
    ~TestHandler() { setAssertHandler(before); }
};

// Programmer errors the composer, scopes and timers catch as broken invariants: each reaches the
// handler with its check, and the engine goes on working once the handler has returned control.
TEST(Invariants, ABrokenInvariantReachesTheHandlerThatTestsSet) {
#ifdef QUILLOW_RELEASE
    GTEST_SKIP() << "the release build checks no invariants";
#endif
    Engine eng(test::headlessConfig());
    Scope scope(eng);
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        const char* check;
    };
    const std::vector<Case> cases = {
        {"a timer due after NaN ms",
         [&] { eng.timers.performWithDelay(std::numeric_limits<double>::quiet_NaN(), [] {}); },
         "std::isfinite(delayMs)"},
        {"a timer repeating -1 times",
         [&] {
             eng.timers.performWithDelay(
                 10, [] {}, -1);
         },
         "iterations >= 0"},
        {"a scope's timer with nothing to run", [&] { scope.after(10, nullptr); }, "fn"},
        {"a scope's tween of no object", [&] { scope.tween(nullptr, fadeTo(0, 100)); }, "obj"},
        {"a scene without a factory", [&] { eng.composer.registerScene("empty", nullptr); }, "f"},
    };
    TestHandler handler;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.breakIt();
            ADD_FAILURE() << "the handler was not called";
        } catch (const BrokenInvariant& b) {
            EXPECT_EQ(b.check, c.check);
        }
    }
    int ran = 0;
    scope.after(10, [&] { ++ran; });
    eng.runFor(50);
    EXPECT_EQ(ran, 1);
}

// Without a handler of its own a broken invariant stops the process, naming the check.
TEST(InvariantsDeathTest, TheDefaultHandlerAbortsWithTheCheck) {
#ifdef QUILLOW_RELEASE
    GTEST_SKIP() << "the release build checks no invariants";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Engine eng(test::headlessConfig());
            eng.timers.performWithDelay(
                10, [] {}, -2);
        },
        "assertion failed: iterations >= 0");
}

}  // namespace
}  // namespace engine
