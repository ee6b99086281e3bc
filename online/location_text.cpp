/*
 * Chooses the wording and size of the location label. A missing flag or a name that placeName
 * rejects gives the fallback text, and a true noCity makes the place a code to look up in the
 * country table.
 */
#include "online/location_text.h"

#include <array>
#include <utility>

#include "online/bounded_text.h"
#include "online/country_codes.h"

namespace quillow {

namespace {

// {longest text in bytes, size}; anything longer takes kLongestSize.
constexpr std::array<std::pair<size_t, int>, 5> kLabelSizes = {{{10, 60}, {15, 50}, {20, 40}, {25, 35}, {35, 30}}};
constexpr int kLongestSize = 24;

}  // namespace

std::string locationText(const std::optional<std::string>& myLocation, std::optional<bool> noCity) {
    const auto place = myLocation ? placeName(*myLocation) : std::nullopt;
    if (!place || !noCity) return "Your city top";
    if (!*noCity) return *place;
    const auto name = countryName(*place);
    return name ? std::string(*name) : *place;
}

int locationLabelSize(std::string_view text) {
    // The rows ascend, so the first one that fits wins: 12 bytes give size 50, and 36 bytes fall
    // through to 24.
    for (const auto& [maxBytes, size] : kLabelSizes)
        if (text.size() <= maxBytes) return size;
    return kLongestSize;
}

}  // namespace quillow
