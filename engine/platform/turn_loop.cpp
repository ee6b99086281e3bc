// The desktop's turns: real time, the thread asleep between them.
#include "engine/platform/turn_loop.h"

#include <chrono>
#include <thread>

namespace engine {

void runTurns(std::function<bool()> turn) {
    using clock = std::chrono::steady_clock;
    const auto frame = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / 60));
    auto next = clock::now();
    while (turn()) {
        next += frame;
        const auto now = clock::now();
        if (next < now - 4 * frame) next = now;  // after a stall: no burst of turns
        std::this_thread::sleep_until(next);
    }
}

}  // namespace engine
