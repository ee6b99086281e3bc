#pragma once
#include <memory>

#include "engine/core/timers.h"
#include "engine/platform/platform.h"
#include "engine/platform/share_sheet.h"
#include "engine/platform/video_network.h"

namespace engine {

class Trace;

// The browser's own platform services.
// Pages open in a new tab of the browser.
std::unique_ptr<UrlOpener> makeWebUrlOpener(Trace& trace);
// The browser's share sheet (the Web Share API) where it has one, with the card attached when it
// takes files; otherwise the message goes to the clipboard and the page says so briefly.
std::unique_ptr<ShareSheet> makeWebShareSheet(Timers& timers, Trace& trace);
// A browser has no video network: every request fails as one with no video to give.
std::unique_ptr<VideoNetwork> makeWebVideoNetwork(Timers& timers, Trace& trace);

}  // namespace engine
