#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// Every JSON text the game reads from a file, a recording or a server goes through here. The
// parser itself keeps its own stack, but copying, comparing or printing a value recurses once per
// level, so a text nested a hundred thousand deep would end the game the first time it is copied
// or saved. The depth is checked on the bytes, before anything is built from them.
struct JsonLimits {
    // Far more than any file of the game needs (a profile is four deep, settings two).
    static constexpr int kMaxDepth = 32;
    static constexpr size_t kMaxBytes = 1 << 20;

    size_t maxBytes = kMaxBytes;
    int maxDepth = kMaxDepth;
};

// How deep arrays and objects nest in `text` (brackets inside strings do not count). The scan stops
// once `stopAbove` is passed and answers stopAbove + 1.
int jsonNesting(std::string_view text, int stopAbove);

// Parses `text` within `limits`. On failure: nullopt, and `error` says what, for example
// "nested more than 32 levels deep" or "not JSON".
std::optional<nlohmann::json> parseJson(std::string_view text, std::string& error, const JsonLimits& limits = {});

}  // namespace engine
