/*
 * Feeds parseJson texts at and past its nesting and size limits, and one cut short, then checks
 * that it returns a value or an error with the expected reason.
 */
#include "engine/core/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Depth 2 gives [[]], with the innermost array empty.
std::string arrays(int depth) {
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// Depth 2 gives {"k":{"k":1}}; the 1 is there because the innermost key needs a value.
std::string objects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"k\":";
    return text + "1" + std::string(static_cast<size_t>(depth), '}');
}

// The depth is read from the bytes before the parser builds anything; brackets inside strings
// (escaped quotes and backslashes included) are text, not nesting.
TEST(JsonText, NestingAndSizeAreRefusedBeforeParsingWithTheirReason) {
    // In the escaped backslash row the outer array adds a level to arrays(32), making 33. A scan
    // that took the quote after the two backslashes as escaped would miss those brackets as string
    // text.
    const struct {
        const char* name;
        std::string text;
        const char* fault;  // null: read
    } cases[] = {
        {"100,000 arrays deep", "{\"a\":" + arrays(100000) + "}", "nested more than 32 levels deep"},
        {"one level past the limit", arrays(33), "nested more than 32"},
        {"at the limit", arrays(32), nullptr},
        {"objects count as arrays do", objects(33), "nested more than 32"},
        {"brackets after an escaped quote are still in the string", "{\"a\":\"\\\"" + std::string(40, '[') + "\"}",
         nullptr},
        {"an escaped backslash ends no string early", "[\"\\\\\"," + arrays(32) + "]", "nested more than 32"},
        {"larger than the limit", "\"" + std::string(engine::JsonLimits::kMaxBytes, 'x') + "\"", "too large"},
        {"cut short", "{\"a\":", "not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto value = engine::parseJson(c.text, error);
        if (!c.fault) {
            EXPECT_TRUE(value) << error;
            continue;
        }
        EXPECT_FALSE(value);
        EXPECT_NE(error.find(c.fault), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(engine::parseJson(arrays(5), error, {1024, 4})) << "a caller's own, tighter limits";
    // Object, array, object is exactly three levels, the limit given here.
    EXPECT_TRUE(engine::parseJson(R"({"a":[1,{"b":"]]]"}]})", error, {1024, 3})) << error;
}

}  // namespace
