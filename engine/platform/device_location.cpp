/*
 * Reports location as denied and starts no address lookup, so there is never an answer to collect.
 */
#include "engine/platform/device_location.h"

namespace engine {

LocationAnswer deviceLocation() {
    return LocationAnswer{"denied", "Location is not configured on this computer", 0, 0};
}

int startDeviceAddress(double, double) { return 0; }

std::optional<AddressAnswer> takeDeviceAddress(int) { return std::nullopt; }

}  // namespace engine
