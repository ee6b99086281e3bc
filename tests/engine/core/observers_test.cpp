#include "engine/core/observers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine {
namespace {

// Observers told in the order they came, and a list changed from inside a notification: one
// removed is not told again, even later in the same round; one added is told from the next event.
TEST(Observers, ChangesWhileTellingTakeEffectAtOnceForRemovalsAndNextTimeForAdditions) {
    Observers<int> list;
    std::vector<std::string> told;
    int second = 0, added = 0;
    list.add([&](const int& e) {
        told.push_back("first " + std::to_string(e));
        if (e == 1) {
            list.remove(second);
            added = list.add([&](const int& n) { told.push_back("added " + std::to_string(n)); });
        }
    });
    second = list.add([&](const int& e) { told.push_back("second " + std::to_string(e)); });
    list.notify(0);
    list.notify(1);
    list.notify(2);
    list.remove(added);
    list.notify(3);
    EXPECT_EQ(told, (std::vector<std::string>{"first 0", "second 0", "first 1", "first 2", "added 2", "first 3"}));
    EXPECT_EQ(list.size(), 1u);
}

}  // namespace
}  // namespace engine
