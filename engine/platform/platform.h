#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

// What the game may ask about the device. Settable for emulation and tests.
struct PlatformInfo {
    std::string platformName = "Win";  // "Win", "Android", "iPhone OS"
    std::string model = "Desktop";
    int pixelWidth = 1200, pixelHeight = 800;  // device pixels (any order)
    bool isAndroid() const { return platformName == "Android"; }
    bool isIOS() const { return platformName == "iPhone OS"; }
    bool isDesktop() const { return platformName == "Win"; }
};

// Native alerts: a title, a text and buttons; the callback gets the 1-based index pressed.
// Desktop: drawn over the game and answered with the mouse. Headless: answered by the script.
class Alerts {
public:
    virtual ~Alerts() = default;
    virtual void showAlert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                           std::function<void(int index)> onClose) = 0;
    // Presses the button with this label on the front alert; false when there is none.
    virtual bool press(const std::string& label) = 0;
    virtual bool isShowing() const = 0;
    // The front alert's button labels in order (empty when none shows).
    virtual std::vector<std::string> frontChoices() const { return {}; }
    // The keyboard's answers: Escape takes the first choice (the one that declines, as the game
    // orders them), Return the last. False when no alert shows.
    bool dismiss() {
        const auto c = frontChoices();
        return !c.empty() && press(c.front());
    }
    bool confirm() {
        const auto c = frontChoices();
        return !c.empty() && press(c.back());
    }
};

// Opens a web page or store page (desktop: the browser; headless: only the trace).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void openURL(const std::string& url) = 0;
};

}  // namespace engine
