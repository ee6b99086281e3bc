#pragma once
#include <string>
#include <vector>

#include "engine/platform/platform.h"

namespace engine {

class Trace;

// Alerts for headless runs: each one is written to the trace ("alert" with title, text and
// buttons) and waits until the script presses one of its buttons by label.
class ScriptedAlerts : public Alerts {
public:
    explicit ScriptedAlerts(Trace& trace) : trace_(trace) {}
    void showAlert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                   std::function<void(int index)> onClose) override;
    bool press(const std::string& label) override;
    bool isShowing() const override { return !open_.empty(); }
    std::vector<std::string> frontChoices() const override {
        return open_.empty() ? std::vector<std::string>{} : open_.back().buttons;
    }
    struct Shown {
        std::string title, text;
        std::vector<std::string> buttons;
        std::function<void(int)> onClose;
    };
    const std::vector<Shown>& showing() const { return open_; }  // oldest first; the last is in front

private:
    Trace& trace_;
    std::vector<Shown> open_;
};

// Headless page opener: the page is only named in the trace ("store-page" for the app stores'
// pages, "url" for any other page).
class HeadlessUrlOpener : public UrlOpener {
public:
    explicit HeadlessUrlOpener(Trace& trace) : trace_(trace) {}
    void openURL(const std::string& url) override;

private:
    Trace& trace_;
};

// Desktop page opener: the system's browser (web and store links only), plus the trace event.
class DesktopUrlOpener : public UrlOpener {
public:
    explicit DesktopUrlOpener(Trace& trace) : trace_(trace) {}
    void openURL(const std::string& url) override;

private:
    Trace& trace_;
};

// True for the app stores' own links ("itms-apps://", "market://", their web pages).
bool isStorePage(const std::string& url);

}  // namespace engine
