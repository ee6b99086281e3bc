/*
 * Refuses oversized or too deeply nested JSON before any value is built from it. parseJson checks
 * the size first, then has jsonNesting scan the bytes, and runs the real parser last.
 */
#include "engine/core/json_text.h"

namespace engine {

int jsonNesting(std::string_view text, int stopAbove) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;  // the escaped character, a quote included
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                // Leaves at the first level past the cap: with stopAbove 2, "[[[[" returns 3 at
                // the third bracket.
                if (++depth > deepest && (deepest = depth) > stopAbove) return deepest;
                break;
            case ']':
            case '}':
                // Bracket kinds are not matched up: "[}" counts as depth 1 and is left for the
                // parser to refuse.
                --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

std::optional<nlohmann::json> parseJson(std::string_view text, std::string& error, const JsonLimits& limits) {
    if (text.size() > limits.maxBytes)
        return error = "too large (" + std::to_string(text.size()) + " bytes; at most " +
                       std::to_string(limits.maxBytes) + ")",
               std::nullopt;
    if (jsonNesting(text, limits.maxDepth) > limits.maxDepth)
        return error = "nested more than " + std::to_string(limits.maxDepth) + " levels deep", std::nullopt;
    // The false turns exceptions off, so malformed text comes back as a discarded value.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return error = "not JSON", std::nullopt;
    return value;
}

}  // namespace engine
