#pragma once
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace engine {

// A list of callbacks told about one kind of event, in the order they were added. An observer may
// add or remove observers (itself included) while it is told: one removed is not told again, one
// added is told from the next event on.
template <typename Event>
class Observers {
public:
    using Fn = std::function<void(const Event&)>;

    int add(Fn fn) {
        entries_.push_back(std::make_shared<Entry>(Entry{nextId_, std::move(fn), true}));
        return nextId_++;
    }
    void remove(int id) {
        std::erase_if(entries_, [id](const auto& e) {
            if (e->id != id) return false;
            e->alive = false;
            return true;
        });
    }
    void notify(const Event& e) const {
        const auto entries = entries_;  // the list may change under the loop
        for (const auto& entry : entries)
            if (entry->alive) entry->fn(e);
    }
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        int id;
        Fn fn;
        bool alive;
    };
    std::vector<std::shared_ptr<Entry>> entries_;
    int nextId_ = 1;
};

}  // namespace engine
