/*
 * Keeps headless alerts on a stack until a script presses a button by its label, and sends page
 * addresses to the trace or to the desktop's browser. showAlert() pushes onto open_ and press()
 * looks only at the last one pushed, so an older alert waits until the newer ones are answered.
 * Both page openers trace the address as it was given; the desktop one may then rewrite a store
 * link as a web address before handing it to SDL.
 */
#include "engine/platform/scripted_alerts.h"

#include <SDL.h>

#include <algorithm>

#include "engine/core/log.h"
#include "engine/core/trace.h"

namespace engine {

namespace {
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

void tracePage(Trace& trace, const std::string& url) {
    trace.emit(isStorePage(url) ? "store-page" : "url", {{"url", url}});
}
}  // namespace

void ScriptedAlerts::showAlert(const std::string& title, const std::string& text,
                               const std::vector<std::string>& buttons, std::function<void(int index)> onClose) {
    trace_.emit("alert", {{"title", title}, {"text", text}, {"buttons", buttons}});
    open_.push_back({title, text, buttons, std::move(onClose)});
}

bool ScriptedAlerts::press(const std::string& label) {
    if (open_.empty()) return false;
    const auto& buttons = open_.back().buttons;
    const auto it = std::find(buttons.begin(), buttons.end(), label);
    if (it == buttons.end()) return false;
    // Indexes are 1-based: pressing "No" among "Yes" and "No" gives 1 + 1 = 2. With equal labels
    // the first one wins.
    const int index = static_cast<int>(it - buttons.begin()) + 1;
    // Closed before its callback runs: the callback may show the next alert.
    Shown closed = std::move(open_.back());
    open_.pop_back();
    trace_.emit("alert-press", {{"title", closed.title}, {"button", label}, {"index", index}});
    if (closed.onClose) closed.onClose(index);
    return true;
}

// Only the start of the address counts, so a play.google.com page outside /store/ is traced as an
// ordinary "url".
bool isStorePage(const std::string& url) {
    static const char* prefixes[] = {"itms-apps://",
                                     "itms://",
                                     "market://",
                                     "https://apps.apple.com/",
                                     "https://itunes.apple.com/",
                                     "https://play.google.com/store/"};
    return std::any_of(std::begin(prefixes), std::end(prefixes), [&](const char* p) { return startsWith(url, p); });
}

void HeadlessUrlOpener::openURL(const std::string& url) { tracePage(trace_, url); }

void DesktopUrlOpener::openURL(const std::string& url) {
    tracePage(trace_, url);
    // Only web pages go to the browser; a store scheme has no handler on a desktop, so its web
    // page is opened instead.
    std::string page = url;
    if (startsWith(url, "market://details?id="))
        page = "https://play.google.com/store/apps/details?id=" + url.substr(20);
    if (startsWith(url, "itms-apps://")) page = "https://" + url.substr(12);
    if (!startsWith(page, "https://") && !startsWith(page, "http://")) {
        logWarn("not opening a page that is not on the web: " + url);
        return;
    }
    if (SDL_OpenURL(page.c_str()) != 0) logWarn(std::string("could not open the browser: ") + SDL_GetError());
}

}  // namespace engine
