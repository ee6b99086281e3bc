#pragma once
#include <string>

namespace engine {

// Whether a sound file of the game's is still on its way. The browser build starts the game before
// its sounds have come: each has a stand-in that holds the real file's headers (so its length is
// known from the start) but not its samples, and the page fetches the real files afterwards. On
// the desktop every file is there from the start.
bool soundFileArriving(const std::string& file);  // as the game names it: "music/cute.mp3"

}  // namespace engine
