#include "engine/core/system_events.h"

#include <utility>

namespace engine {

int SystemEvents::addListener(std::function<void(const std::string& type)> fn) {
    listeners_.push_back({nextId_, std::move(fn)});
    return nextId_++;
}

void SystemEvents::removeListener(int id) {
    for (auto& l : listeners_) {
        if (l.id == id) l.fn = nullptr;  // erased after the delivery in progress
    }
}

void SystemEvents::queue(const std::string& type) { queued_.push_back(type); }

void SystemEvents::deliver() {
    auto events = std::exchange(queued_, {});
    for (const auto& type : events) {
        trace_.emit("system", {{"type", type}});
        // Listeners added by a listener hear the next event, not this one.
        const size_t n = listeners_.size();
        for (size_t i = 0; i < n && i < listeners_.size(); ++i) {
            auto fn = listeners_[i].fn;
            if (fn) fn(type);
        }
    }
    std::erase_if(listeners_, [](const Listener& l) { return !l.fn; });
}

}  // namespace engine
