/*
 * Checks and trims text as UTF-8 so that what is stored or drawn stays within a byte limit. One
 * helper measures a single character at a time: isValidUtf8() stops at the first broken one, while
 * cutUtf8() skips broken bytes and stops before the limit. placeName() rejects bad input outright,
 * whereas firstLine() shortens it and can report the loss.
 */
#include "online/bounded_text.h"

namespace quillow {

namespace {

// Length of the UTF-8 sequence that starts at text[at], or 0 when it is broken (bad lead byte,
// missing continuation, overlong form, surrogate or beyond U+10FFFF).
size_t sequenceLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    size_t n = 0;
    // Only the second byte has narrower limits: after E0 it must be at least A0, so E0 80 80 is
    // refused as an overlong form.
    unsigned minNext = 0x80, maxNext = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) minNext = 0xA0;
        if (lead == 0xED) maxNext = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) minNext = 0x90;
        if (lead == 0xF4) maxNext = 0x8F;
    } else {
        return 0;
    }
    // Must come before the continuation bytes are read, or a character truncated at the end would
    // be read past the view.
    if (at + n > text.size()) return 0;
    if (byte(at + 1) < minNext || byte(at + 1) > maxNext) return 0;
    for (size_t i = 2; i < n; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return n;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

bool isValidUtf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const size_t n = sequenceLength(text, at);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

std::string cutUtf8(std::string_view text, size_t maxBytes) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t n = sequenceLength(text, at);
        if (n == 0) {
            ++at;
            continue;
        }
        // With maxBytes 4, "abc" followed by a two-byte character gives "abc", since 3 + 2 exceeds
        // 4.
        if (out.size() + n > maxBytes) break;
        out.append(text.substr(at, n));
        at += n;
    }
    return out;
}

std::optional<std::string> placeName(std::string_view text) {
    if (text.empty() || text.size() > kMaxPlaceBytes || !isValidUtf8(text)) return std::nullopt;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    return std::string(text);
}

std::string firstLine(std::string_view text, size_t maxBytes, bool* cut) {
    size_t begin = 0;
    while (begin < text.size() && isSpace(text[begin])) ++begin;
    std::string_view rest = text.substr(begin);
    const size_t lineEnd = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, lineEnd);
    while (!line.empty() && isSpace(line.back())) line.remove_suffix(1);
    std::string out = cutUtf8(line, maxBytes);
    if (cut) {
        // Trailing blank lines do not count as left off; in "Oops\nmore" the word "more" does.
        std::string_view after = lineEnd == std::string_view::npos ? std::string_view() : rest.substr(lineEnd);
        while (!after.empty() && isSpace(after.front())) after.remove_prefix(1);
        *cut = out.size() < line.size() || !after.empty();
    }
    return out;
}

}  // namespace quillow
