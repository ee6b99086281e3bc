/*
 * Address requests wait in a pending list until poll() hands each answer to its callback, so a
 * callback does not run inside the request that caused it. Both services build the same view class
 * and give it two functions, one for location and one for addresses. Those functions hold a plain
 * pointer to their service, so it must outlive the calls made on its views. Entries refer to their
 * view weakly and are dropped once it is gone.
 */
#include "engine/platform/map_view.h"

#include <utility>

#include "engine/platform/device_location.h"

namespace engine {

void QueuedMapService::queue(const std::shared_ptr<MapView>& view, MapView::AddressCallback onAnswer,
                             AddressAnswer answer) {
    pending_.push_back({view, std::move(onAnswer), std::move(answer)});
}

void QueuedMapService::queueDeviceLookup(const std::shared_ptr<MapView>& view, MapView::AddressCallback onAnswer,
                                         double latitude, double longitude) {
    const int lookup = startDeviceAddress(latitude, longitude);
    // Zero means no lookup was started. The error still goes through the queue, so the caller
    // hears it from poll() like a real answer.
    if (lookup == 0)
        return queue(view, std::move(onAnswer), AddressAnswer{true, "No address lookup on this device", "", ""});
    pending_.push_back({view, std::move(onAnswer), AddressAnswer{}, lookup});
}

void QueuedMapService::poll() {
    // The list is taken out first because a callback may ask for another address. That request
    // lands in pending_ for the next poll and does not disturb this loop.
    auto due = std::move(pending_);
    pending_.clear();
    for (auto& p : due) {
        if (p.deviceLookup != 0) {
            auto answer = takeDeviceAddress(p.deviceLookup);
            if (!answer) {
                if (!p.view.expired()) pending_.push_back(std::move(p));  // still on its way
                continue;
            }
            p.answer = std::move(*answer);
        }
        // Checked right before the call, since an earlier callback in this pass may have released
        // the view.
        if (!p.view.expired() && p.onAnswer) p.onAnswer(p.answer);
    }
}

namespace {

// A view whose answers come from its service's functions.
class FunctionMapView : public MapView, public std::enable_shared_from_this<FunctionMapView> {
public:
    using Locate = std::function<LocationAnswer()>;
    using Lookup = std::function<void(const std::shared_ptr<MapView>&, double, double, AddressCallback)>;
    FunctionMapView(Locate locate, Lookup lookup) : locate_(std::move(locate)), lookup_(std::move(lookup)) {}
    LocationAnswer getUserLocation() override { return locate_(); }
    void setRegion(double latitude, double longitude, double, double, bool) override {
        regionLatitude = latitude;
        regionLongitude = longitude;
    }
    void nearestAddress(double latitude, double longitude, AddressCallback onAnswer) override {
        // This needs a view already owned by a shared_ptr, as make_shared provides in
        // newMapView().
        lookup_(shared_from_this(), latitude, longitude, std::move(onAnswer));
    }

private:
    Locate locate_;
    Lookup lookup_;
};

std::shared_ptr<MapView> place(std::shared_ptr<MapView> v, double x, double y, double width, double height) {
    v->x = x;
    v->y = y;
    v->width = width;
    v->height = height;
    return v;
}

}  // namespace

std::shared_ptr<MapView> SettingsMapService::newMapView(double x, double y, double width, double height) {
    auto locate = [this] {
        // One setting is enough: country "FR" without a city gives the nominal fix and an answer
        // with an empty city.
        if (city_.empty() && countryCode_.empty()) return deviceLocation();
        return LocationAnswer{std::nullopt, "", kLatitude, kLongitude};
    };
    auto lookup = [this](const std::shared_ptr<MapView>& v, double latitude, double longitude,
                         MapView::AddressCallback cb) {
        if (city_.empty() && countryCode_.empty()) return queueDeviceLookup(v, std::move(cb), latitude, longitude);
        queue(v, std::move(cb), AddressAnswer{false, "", city_, countryCode_});
    };
    return place(std::make_shared<FunctionMapView>(locate, lookup), x, y, width, height);
}

std::shared_ptr<MapView> ScriptedMapService::newMapView(double x, double y, double width, double height) {
    ++viewsMade;
    auto locate = [this] {
        // With two locations, calls 1, 2 and 3 read indexes 0, 1 and 1. The call is counted even
        // when the list is empty.
        const size_t i = static_cast<size_t>(locationCalls++);
        if (locations.empty()) return LocationAnswer{};
        return locations[i < locations.size() ? i : locations.size() - 1];
    };
    auto lookup = [this](const std::shared_ptr<MapView>& v, double, double, MapView::AddressCallback cb) {
        ++addressCalls;
        queue(v, std::move(cb), address);
    };
    auto v = place(std::make_shared<FunctionMapView>(locate, lookup), x, y, width, height);
    lastView = v;
    return v;
}

}  // namespace engine
