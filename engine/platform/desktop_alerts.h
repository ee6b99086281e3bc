#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/display/stage.h"
#include "engine/platform/platform.h"

namespace engine {

class Trace;

// Alerts drawn over the game in the stage overlay: a dimmed screen, a panel with the title and
// text, and one button per choice, answered with the mouse or a touch (or press(label)). While
// one shows, touches and taps do not reach the game below. Traced like the scripted alerts.
class DesktopAlerts : public Alerts {
public:
    DesktopAlerts(Stage& stage, Trace& trace) : stage_(stage), trace_(trace) {}
    ~DesktopAlerts() override;
    void showAlert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                   std::function<void(int index)> onClose) override;
    bool press(const std::string& label) override;
    bool isShowing() const override { return !open_.empty(); }
    std::vector<std::string> frontChoices() const override {
        return open_.empty() ? std::vector<std::string>{} : open_.back().buttons;
    }
    // The front alert's button objects, for hit tests (empty when none shows).
    std::vector<ObjectRef> frontButtons() const;

    static constexpr const char* kFont = "system";

private:
    struct Shown {
        std::string title;
        std::vector<std::string> buttons;
        std::function<void(int)> onClose;
        GroupRef view;
        std::vector<ObjectRef> buttonViews;
    };
    void answer(size_t alertIndex, int buttonIndex);
    Stage& stage_;
    Trace& trace_;
    std::vector<Shown> open_;    // oldest first; the last is in front
    std::vector<Shown> closed_;  // kept until the next answer: its button may still be running its listener
    int nextId_ = 1;
};

}  // namespace engine
