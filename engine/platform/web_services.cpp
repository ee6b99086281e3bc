/*
 * Gives the game the browser's page opener, share sheet and video network. Opening a page is a
 * single call into the browser, but sharing is answered later: the page stores the outcome under
 * the request's id, and a repeating timer collects it and calls the game back. The video network
 * has nothing to show and ends its requests with an error from a timer. The sheet and the network
 * must outlive their running timers, whose functions use them.
 */
#include "engine/platform/web_services.h"

#include <emscripten.h>

#include <nlohmann/json.hpp>

#include "engine/core/trace.h"

// clang-format off
EM_JS(void, quillow_open_url, (const char* url), {
    window.open(UTF8ToString(url), "_blank", "noopener");
});

// Starts sharing; the outcome ("sent", "cancelled" or "failed") is read with quillow_share_take.
EM_JS(void, quillow_share_start, (int id, const char* request), {
    var S = Module.quillowShare || (Module.quillowShare = {answers: {}});
    var r = JSON.parse(UTF8ToString(request));
    function answer(a) { S.answers[id] = a; }
    var files = [];
    try {
        // Paths are read from Emscripten's file system, and "docs/card.png" is attached as
        // "card.png". One unreadable file empties the whole list, so the message is then shared
        // without images.
        files = r.images.map(function(p) {
            return new File([FS.readFile(p)], p.split("/").pop(), {type: "image/png"});
        });
    } catch (e) { files = []; }
    var data = {text: r.message};
    if (files.length && navigator.canShare && navigator.canShare({files: files})) data.files = files;
    if (navigator.share) {
        // Browsers reject with "AbortError" when the player dismisses the sheet, which is why that
        // case is not a failure.
        navigator.share(data).then(function() { answer("sent"); }, function(e) {
            answer(e && e.name === "AbortError" ? "cancelled" : "failed");
        });
        // The clipboard is used only where the browser has no share call; a cancelled or failed
        // share does not fall through to it.
        return;
    }
    // No share sheet: the message goes to the clipboard, and the page says so.
    var say = function(t) { if (window.quillow && window.quillow.notice) window.quillow.notice(t); };
    var copy = navigator.clipboard && navigator.clipboard.writeText ? navigator.clipboard.writeText(r.message)
                                                                    : Promise.reject(new Error("no clipboard"));
    copy.then(function() { say("Copied to the clipboard"); answer("sent"); },
              function() { say("Could not copy the message"); answer("failed"); });
});

// Returns 0 while no outcome is stored, then 1 for sent, 2 for cancelled and 3 for anything else.
// Reading removes the entry, so an outcome is taken once.
EM_JS(int, quillow_share_take, (int id), {
    var S = Module.quillowShare;
    if (!S || !(id in S.answers)) return 0;
    var a = S.answers[id];
    delete S.answers[id];
    return a === "sent" ? 1 : a === "cancelled" ? 2 : 3;
});
// clang-format on

namespace engine {

namespace {

class WebUrlOpener : public UrlOpener {
public:
    explicit WebUrlOpener(Trace& trace) : trace_(trace) {}
    void openURL(const std::string& url) override {
        trace_.emit("open-url", {{"url", url}});
        quillow_open_url(url.c_str());
    }

private:
    Trace& trace_;
};

class WebShareSheet : public ShareSheet {
public:
    WebShareSheet(Timers& timers, Trace& trace) : timers_(timers), trace_(trace) {}
    void show(const std::string& service, const std::string& message, const std::vector<std::string>& images,
              ResultFn onResult) override {
        trace_.emit("share", {{"service", service}, {"message", message}, {"images", images}});
        const int id = ++next_;
        // The text passed here is a temporary that dies with this statement; the script decodes it
        // before returning.
        quillow_share_start(id, nlohmann::json{{"message", message}, {"images", images}}.dump().c_str());
        // The sheet answers when the player is done with it: looked for on the game loop.
        auto waiting = std::make_shared<std::weak_ptr<Timer>>();
        *waiting = timers_.performWithDelay(
            50,
            [this, id, waiting, onResult = std::move(onResult)] {
                // The timer's function finds its own timer through `waiting`, which is filled in
                // after the timer is made. The reference is weak so that the timer does not keep
                // itself alive.
                const int a = quillow_share_take(id);
                if (a == 0) return;
                // Cancelled before the callback, as the timer would otherwise go on looking for an
                // answer already taken.
                if (const TimerRef t = waiting->lock()) timers_.cancel(t);
                if (onResult) onResult(a == 1 ? "sent" : a == 2 ? "cancelled" : "failed");
            },
            0);
    }

private:
    Timers& timers_;
    Trace& trace_;
    int next_ = 0;
};

// As a desktop without a video app id: each request ends, after the usual wait, with the network's
// "adStart" error.
class NoVideoNetwork : public VideoNetwork {
public:
    NoVideoNetwork(Timers& timers, Trace& trace) : timers_(timers), trace_(trace) {}
    // The app id is ignored, so requests fail even when one is given.
    void init(const std::string&, Listener listener) override { listener_ = std::move(listener); }
    void show(bool) override {
        trace_.emit("video-request");
        timers_.performWithDelay(DesktopVideoNetwork::kLoadMs, [this] {
            // The same trace events as the desktop network's failed request, so both leave the
            // same record.
            trace_.emit("video", {{"type", "adStart"}, {"isError", true}});
            if (listener_) listener_(VideoEvent{"adStart", true});
        });
    }
    bool isShowing() const override { return false; }

private:
    Timers& timers_;
    Trace& trace_;
    Listener listener_;
};

}  // namespace

std::unique_ptr<UrlOpener> makeWebUrlOpener(Trace& trace) { return std::make_unique<WebUrlOpener>(trace); }

std::unique_ptr<ShareSheet> makeWebShareSheet(Timers& timers, Trace& trace) {
    return std::make_unique<WebShareSheet>(timers, trace);
}

std::unique_ptr<VideoNetwork> makeWebVideoNetwork(Timers& timers, Trace& trace) {
    return std::make_unique<NoVideoNetwork>(timers, trace);
}

}  // namespace engine
