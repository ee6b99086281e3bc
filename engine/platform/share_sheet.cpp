/*
 * Shares a message by opening a service's web page with the message in its address, and lets a
 * test answer the last sheet it recorded.
 */
#include "engine/platform/share_sheet.h"

#include <map>

#include "engine/core/trace.h"
#include "engine/net/encoding.h"
#include "engine/platform/platform.h"

namespace engine {

namespace {

// Each service's web page that takes a prepared message.
const std::map<std::string, std::string>& sharePages() {
    // Each address ends in an open query parameter, because sharePage() appends the escaped
    // message at the very end.
    static const std::map<std::string, std::string> pages = {
        {"facebook", "https://www.facebook.com/sharer/sharer.php?u=https%3A%2F%2Fquillow.game&quote="},
        {"twitter", "https://twitter.com/intent/tweet?text="},
    };
    return pages;
}

}  // namespace

std::string DesktopShareSheet::sharePage(const std::string& service, const std::string& message) {
    const auto it = sharePages().find(service);
    return it == sharePages().end() ? "" : it->second + urlEscape(message);
}

void DesktopShareSheet::show(const std::string& service, const std::string& message,
                             const std::vector<std::string>& images, ResultFn onResult) {
    trace_.emit("share", {{"service", service}, {"message", message}, {"images", images}});
    const std::string page = sharePage(service, message);
    if (!page.empty()) urls_.openURL(page);
    const std::string action = page.empty() ? "failed" : "sent";
    // The zero delay moves the result out of show() and into the timers' run. The sheet itself is
    // not captured, so the callback does not depend on its lifetime.
    timers_.performWithDelay(0, [onResult = std::move(onResult), action] {
        if (onResult) onResult(action);
    });
}

bool ScriptedShareSheet::answer(const std::string& action) {
    if (shown.empty() || !shown.back().onResult) return false;
    // Taken out and cleared before the call, so a second answer() returns false and the callback
    // may show another sheet.
    auto fn = std::move(shown.back().onResult);
    shown.back().onResult = nullptr;
    fn(action);
    return true;
}

}  // namespace engine
