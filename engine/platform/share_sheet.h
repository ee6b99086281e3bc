#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/core/timers.h"

namespace engine {

class Trace;
class UrlOpener;

// A social share sheet: a service ("facebook", "twitter"), a message and attached image files.
// The result comes back once, from the game loop: "sent", "cancelled" or "failed".
class ShareSheet {
public:
    using ResultFn = std::function<void(const std::string& action)>;
    virtual ~ShareSheet() = default;
    virtual void show(const std::string& service, const std::string& message, const std::vector<std::string>& images,
                      ResultFn onResult) = 0;
};

// Desktop: the service's web share page with the message, through the page opener (the browser in
// a window, only the trace headless); the card stays in the documents folder for attaching by
// hand. Traced as "share". An unknown service fails.
class DesktopShareSheet : public ShareSheet {
public:
    DesktopShareSheet(UrlOpener& urls, Timers& timers, Trace& trace) : urls_(urls), timers_(timers), trace_(trace) {}
    void show(const std::string& service, const std::string& message, const std::vector<std::string>& images,
              ResultFn onResult) override;
    // The web page that shares this message on that service; empty for an unknown service.
    static std::string sharePage(const std::string& service, const std::string& message);

private:
    UrlOpener& urls_;
    Timers& timers_;
    Trace& trace_;
};

// Tests: every sheet is kept, and the test answers the last one.
class ScriptedShareSheet : public ShareSheet {
public:
    struct Shown {
        std::string service, message;
        std::vector<std::string> images;
        ResultFn onResult;
    };
    void show(const std::string& service, const std::string& message, const std::vector<std::string>& images,
              ResultFn onResult) override {
        shown.push_back({service, message, images, std::move(onResult)});
    }
    // Answers the last sheet shown; false when none waits.
    bool answer(const std::string& action);
    std::vector<Shown> shown;
};

}  // namespace engine
