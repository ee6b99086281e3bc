#pragma once
#include <optional>

#include "engine/platform/map_view.h"

namespace engine {

// The device's own location service, for map views whose place the settings do not name.
// Desktop: a computer has none, so location counts as switched off. Browser: the browser's
// geolocation, asked for the first time a view wants the position (the browser may ask the player
// then), and the nearest city from the page's own server.
LocationAnswer deviceLocation();
// Starts looking up the place at a position: a number to collect the answer by, 0 when the device
// has no lookup.
int startDeviceAddress(double latitude, double longitude);
// The answer of that lookup once it has come.
std::optional<AddressAnswer> takeDeviceAddress(int lookup);

}  // namespace engine
