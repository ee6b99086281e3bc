// The browser's location: geolocation for the position, our server's nearest-city lookup for the
// place (the page holds the server's app id and key, and asks it).
#include <emscripten.h>

#include <nlohmann/json.hpp>

#include "engine/platform/device_location.h"

// clang-format off
// 0 no fix yet (asked now if never asked), 1 a fix in latitude/longitude, -1 refused, -2 failed.
EM_JS(int, quillow_geo_locate, (double* latitude, double* longitude), {
    var G = Module.quillowGeo || (Module.quillowGeo = {state: 0});
    if (G.state === 0) {
        if (!navigator.geolocation) { G.state = -2; return G.state; }
        G.state = 0.5;
        navigator.geolocation.getCurrentPosition(function(p) {
            G.state = 1; G.latitude = p.coords.latitude; G.longitude = p.coords.longitude;
        }, function(e) {
            G.state = e && e.code === 1 ? -1 : -2;
        }, {enableHighAccuracy: false, timeout: 15000, maximumAge: 600000});
    }
    if (G.state === 1) { HEAPF64[latitude >> 3] = G.latitude; HEAPF64[longitude >> 3] = G.longitude; return 1; }
    return G.state < 0 ? G.state : 0;
});

EM_JS(void, quillow_city_start, (int id, double latitude, double longitude), {
    var C = Module.quillowCity || (Module.quillowCity = {answers: {}});
    var done = function(a) { C.answers[id] = JSON.stringify(a); };
    var look = window.quillow && window.quillow.nearestCity;
    if (!look) return done({});
    look(latitude, longitude).then(done, function() { done({}); });
});

EM_JS(char*, quillow_city_take, (int id), {
    var C = Module.quillowCity;
    if (!C || !(id in C.answers)) return 0;
    var text = C.answers[id];
    delete C.answers[id];
    var size = lengthBytesUTF8(text) + 1;
    var m = _malloc(size);
    stringToUTF8(text, m, size);
    return m;
});
// clang-format on

namespace engine {

LocationAnswer deviceLocation() {
    double latitude = 0, longitude = 0;
    switch (quillow_geo_locate(&latitude, &longitude)) {
        case 1:
            return LocationAnswer{std::nullopt, "", latitude, longitude};
        case -1:
            return LocationAnswer{"denied", "Location was not allowed in this browser", 0, 0};
        case -2:
            return LocationAnswer{"unavailable", "This browser could not find its location", 0, 0};
        default:
            return LocationAnswer{};  // no fix yet
    }
}

int startDeviceAddress(double latitude, double longitude) {
    static int next = 0;
    const int id = ++next;
    quillow_city_start(id, latitude, longitude);
    return id;
}

// No answer, or a place without a city: no city (the server then places the player by country).
std::optional<AddressAnswer> takeDeviceAddress(int lookup) {
    char* text = quillow_city_take(lookup);
    if (!text) return std::nullopt;
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    std::free(text);
    AddressAnswer a;
    if (j.is_object()) {
        const auto city = j.find("city"), country = j.find("country");
        if (city != j.end() && city->is_string()) a.city = city->get<std::string>();
        if (country != j.end() && country->is_string()) a.countryCode = country->get<std::string>();
    }
    return a;
}

}  // namespace engine
