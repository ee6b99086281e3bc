#pragma once
// A game played by the bot in this process and recorded, as the game would upload it.
#include <string>

#include "app/recording.h"

namespace quillow::test {

const Recording& botGame();  // the standard mode
const Recording& colourModeBotGame();
// The game binary next to the tests, which replays recordings (`quillow --verify`).
std::string gameBinary();
// Standard Base64, as the game sends a recording.
std::string base64(const std::string& bytes);

}  // namespace quillow::test
