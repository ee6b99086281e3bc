#pragma once
#include <functional>

namespace engine {

// Calls `turn` once a displayed frame (about 60 times a second) until it returns false. `turn`
// owns whatever it works on: on the desktop this call returns after the last turn; in the browser
// the page's animation frames call it, and this call never returns to its caller; asked for from
// inside a turn, the new turns take over once that turn is done.
void runTurns(std::function<bool()> turn);

}  // namespace engine
