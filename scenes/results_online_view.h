#pragma once
#include <cstdint>
#include <string>

namespace engine {
class Scope;
}  // namespace engine

namespace quillow {

// What the online step may do to the results screen; the screen implements it. Nothing else of
// the screen is reachable from the step.
class ResultsOnlineView {
public:
    virtual ~ResultsOnlineView() = default;
    virtual engine::Scope& visitScope() = 0;  // the visit's timers and tweens, cancelled when it hides
    virtual void mapCentre(double& x, double& y) const = 0;
    virtual void showPlace(const std::string& label) = 0;     // the location label's text
    virtual void keepPlaceText(const std::string& text) = 0;  // what the share message names
    virtual void showError(const std::string& text) = 0;
    virtual void clearError() = 0;
    virtual void hideSpinner() = 0;
    virtual void fadeSpinnerIn() = 0;
    virtual void removeSpinner() = 0;                 // fades out and goes, with its turning
    virtual void showPosition(int64_t position) = 0;  // "#N" under the label, once a visit
    virtual void hidePosition() = 0;
};

}  // namespace quillow
