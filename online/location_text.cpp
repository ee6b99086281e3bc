#include "online/location_text.h"

#include <array>
#include <utility>

#include "online/bounded_text.h"
#include "online/countryCodes.h"

namespace quillow {

namespace {

using nlohmann::json;

// {longest text in bytes, size}; anything longer takes kLongestSize.
constexpr std::array<std::pair<size_t, int>, 5> kLabelSizes = {{{10, 60}, {15, 50}, {20, 40}, {25, 35}, {35, 30}}};
constexpr int kLongestSize = 24;

}  // namespace

std::optional<std::string> storedPlace(const json& box) {
    const auto location = box.find("myLocation");
    if (location == box.end() || !location->is_string()) return std::nullopt;
    return placeName(location->get_ref<const std::string&>());
}

std::string locationText(const json& box) {
    const auto place = storedPlace(box);
    const auto noCity = box.find("noCity");
    if (!place || noCity == box.end() || !noCity->is_boolean()) return "Your city top";
    if (!noCity->get<bool>()) return *place;
    const auto name = countryName(*place);
    return name ? std::string(*name) : *place;
}

std::string getLocationText(json& box) {
    const auto marker = box.find("firstScreenEntry");
    box["firstScreenEntry"] = marker == box.end() || !marker->is_boolean();  // unset -> true; true, false -> false
    return locationText(box);
}

int locationLabelSize(std::string_view text) {
    for (const auto& [maxBytes, size] : kLabelSizes)
        if (text.size() <= maxBytes) return size;
    return kLongestSize;
}

}  // namespace quillow
