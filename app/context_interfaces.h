#pragma once
#include <cstdint>
#include <optional>
#include <string>

// What the app context is handed by those that implement it (each sets itself in and out).

namespace quillow {

// The challenges screen's back operation (the Android back key), while that screen is current.
class ScreenBack {
public:
    virtual void goBack() = 0;

protected:
    ~ScreenBack() = default;
};

// Keeps the colour-blind marks when the player toggles them (the desktop preferences).
class ColourMarksKeeper {
public:
    virtual void keepColourMarks(bool on) = 0;

protected:
    ~ColourMarksKeeper() = default;
};

// The recordings kept in the data folder: the encoded best game of `mode`, when it is a readable
// recording of a game that scored `score`.
class BestRecordings {
public:
    virtual std::optional<std::string> bestRecording(const std::string& mode, int64_t score) const = 0;

protected:
    ~BestRecordings() = default;
};

}  // namespace quillow
