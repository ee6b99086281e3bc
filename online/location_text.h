#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillow {

// The results screen's location label (`myLocText`): the player's city, the name of the country
// the server placed them in (or its code when the country table lacks it), or "Your city top"
// before any account exists. Reads `myLocation` and `noCity`.
std::string locationText(const nlohmann::json& box);

// The stored `myLocation` when it is a place name within bounds; none when it is unset or is not
// (a damaged or hostile value is ignored, never drawn).
std::optional<std::string> storedPlace(const nlohmann::json& box);

// `getLocationText`: the label text, and one step of the results screen's first-visit marker
// `firstScreenEntry` (unset -> true -> false, then false for good). The caller must save.
std::string getLocationText(nlohmann::json& box);

// Text size of the label, chosen by the text's length in bytes so long names still fit.
int locationLabelSize(std::string_view text);

}  // namespace quillow
