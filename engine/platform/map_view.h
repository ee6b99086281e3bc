#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// One answer to "where is the device?". An error code means location is switched off or refused;
// a position of exactly 0, 0 means there is no fix yet.
struct LocationAnswer {
    std::optional<std::string> errorCode;
    std::string errorMessage;
    double latitude = 0, longitude = 0;
};

// The nearest address of a position. `city` is empty when the place has none.
struct AddressAnswer {
    bool isError = false;
    std::string errorMessage;
    std::string city;
    std::string countryCode;
};

// A native map view: reports the device's location, moves its region and looks up addresses.
// Address answers come back on the game thread from the service's poll(), never from inside
// nearestAddress(), and never once the view is gone.
class MapView {
public:
    using AddressCallback = std::function<void(const AddressAnswer&)>;
    virtual ~MapView() = default;
    virtual LocationAnswer getUserLocation() = 0;
    virtual void setRegion(double latitude, double longitude, double latitudeSpan, double longitudeSpan,
                           bool animate) = 0;
    virtual void nearestAddress(double latitude, double longitude, AddressCallback onAnswer) = 0;

    double x = 0, y = 0, width = 0, height = 0;
    bool isVisible = true;
    double alpha = 1;
    double regionLatitude = 0, regionLongitude = 0;
};

class MapService {
public:
    virtual ~MapService() = default;
    virtual std::shared_ptr<MapView> newMapView(double x, double y, double width, double height) = 0;
    virtual void poll() = 0;  // delivers the address answers that are due (once a frame)
};

// Shared by the implementations below: views that queue their address answers for poll().
class QueuedMapService : public MapService {
public:
    void poll() override;

protected:
    struct Pending {
        std::weak_ptr<MapView> view;
        MapView::AddressCallback onAnswer;
        AddressAnswer answer;
        int deviceLookup = 0;  // the answer is the device's lookup's, once it has come
    };
    void queue(const std::shared_ptr<MapView>& view, MapView::AddressCallback onAnswer, AddressAnswer answer);
    // Looks the position up with the device's own service; its answer is delivered when it comes.
    void queueDeviceLookup(const std::shared_ptr<MapView>& view, MapView::AddressCallback onAnswer, double latitude,
                           double longitude);

private:
    std::vector<Pending> pending_;
};

// The place from the settings file: with a city or a country code set the device reports a fix and
// the address lookup names that place. With neither, the device's own location service answers
// (device_location.h: none on a desktop computer, where location then counts as switched off).
class SettingsMapService : public QueuedMapService {
public:
    SettingsMapService(std::string city, std::string countryCode)
        : city_(std::move(city)), countryCode_(std::move(countryCode)) {}
    std::shared_ptr<MapView> newMapView(double x, double y, double width, double height) override;

    // The nominal fix reported for a configured place (any non-zero point serves: the lookup
    // answers with the configured place whatever the position).
    static constexpr double kLatitude = 1, kLongitude = 1;

private:
    std::string city_, countryCode_;
};

// Tests: location answers played in order (the last one repeats) and one address answer.
class ScriptedMapService : public QueuedMapService {
public:
    std::vector<LocationAnswer> locations{LocationAnswer{std::nullopt, "", 48.85, 2.35}};
    AddressAnswer address;
    int locationCalls = 0, addressCalls = 0, viewsMade = 0;
    std::weak_ptr<MapView> lastView;
    std::shared_ptr<MapView> newMapView(double x, double y, double width, double height) override;
};

// The platform's activity indicator (the spinning wheel of the status bar).
class ActivityIndicator {
public:
    virtual ~ActivityIndicator() = default;
    virtual void setActive(bool on) { active_ = on; }
    bool active() const { return active_; }

private:
    bool active_ = false;
};

}  // namespace engine
