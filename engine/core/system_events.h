#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/core/trace.h"

namespace engine {

// What the platform tells the app about itself, as a phone does: "applicationSuspend" when the
// window is minimised or hidden, "applicationResume" when it is back. Queued as they happen and
// delivered in the input step of the next frame, in order, each traced as `system`.
class SystemEvents {
public:
    explicit SystemEvents(Trace& trace) : trace_(trace) {}
    int addListener(std::function<void(const std::string& type)> fn);
    void removeListener(int id);  // safe from inside a delivery
    void queue(const std::string& type);
    void deliver();  // frame step

private:
    struct Listener {
        int id;
        std::function<void(const std::string&)> fn;
    };
    Trace& trace_;
    std::vector<Listener> listeners_;
    std::vector<std::string> queued_;
    int nextId_ = 1;
};

}  // namespace engine
