#pragma once
#include <functional>
#include <string>

#include "app/context.h"

namespace quillow {

// Posting the mode's record and the player's rank: a small score card saved as an image and the
// platform's share sheet with a fixed message.

// "Can you beat my record?", a line break, then "I'm currently #<rank> in <place> top.", and
// when the score server gave a link to watch the game, a line break and "Watch it: <link>".
std::string shareMessage(int64_t rank, const std::string& locationText, const std::string& watchLink = "");

// The link the score server gives with the player's record of `mode` when it keeps that record's
// verified game and has a public address; "" otherwise (no account, no server, no answer, an
// unverified record, or anything that is not a plain http(s) address). `then` runs once, with it.
void findWatchLink(AppContext& ctx, const std::string& mode, std::function<void(const std::string&)> then);
bool isWatchLink(const std::string& link);

// The card, built into `screen` centred on the content area: a white 1100x200 card with the
// record, the hashtag and a finger at each end.
engine::GroupRef buildShareCard(engine::Group& screen, double contentWidth, double contentHeight, int highscore,
                                const std::string& font);

// Where the card goes: "sharegroup.png" in the documents folder (the profile's folder).
std::string shareCardPath(const AppContext& ctx);

// Saves the card at the device's full resolution. A run that draws nothing (headless without
// screenshots) draws the card off-screen for this one picture.
bool saveShareCard(engine::Engine& eng, const engine::Group& card, const std::string& path);

// Whether the platform has a sheet for this service: Facebook everywhere, Twitter on phones.
bool hasShareSheet(const engine::PlatformInfo& platform, const std::string& service);

// The share step, run once the rank is known: message, card (left nearly invisible in the
// screen), picture, and the sheet of the chosen service; its answer gives the "Success" or
// "Error" alert, a cancel nothing.
void shareScore(AppContext& ctx, engine::Group& screen, const std::string& service, int64_t rank,
                const std::string& locationText, const std::string& watchLink = "");

}  // namespace quillow
