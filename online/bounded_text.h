#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quillow {

// Texts that come from the server or the location service are shown and stored only within
// bounds: one that is not valid UTF-8 or runs far beyond any real name would stall every screen
// that draws it.

// The longest place name (city or country) that is kept, in bytes.
constexpr size_t kMaxPlaceBytes = 64;
// The longest error text shown to the player, in bytes.
constexpr size_t kMaxErrorTextBytes = 200;

bool isValidUtf8(std::string_view text);

// At most maxBytes of valid UTF-8 text, cut before a character that would not fit whole.
// Input that is not valid UTF-8 loses its broken bytes.
std::string cutUtf8(std::string_view text, size_t maxBytes);

// A place name as it may be stored: 1 to kMaxPlaceBytes of valid UTF-8 without control
// characters; none otherwise.
std::optional<std::string> placeName(std::string_view text);

// The first line of text, trimmed and cut to maxBytes; `cut` tells whether anything was left off.
std::string firstLine(std::string_view text, size_t maxBytes, bool* cut = nullptr);

}  // namespace quillow
