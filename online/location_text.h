#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quillow {

// The results screen's location label (`myLocText`) for the stored `myLocation` and `noCity`:
// the player's city, the name of the country the server placed them in (or its code when the
// country table lacks it), or "Your city top" before any account exists (either unset). A
// location that is not a place name within bounds counts as unset (never drawn).
std::string locationText(const std::optional<std::string>& myLocation, std::optional<bool> noCity);

// Text size of the label, chosen by the text's length in bytes so long names still fit.
int locationLabelSize(std::string_view text);

}  // namespace quillow
