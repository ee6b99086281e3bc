/*
 * Turns leaderboard calls into JSON records whose "action" field names the operation, and sends
 * them through Halvern::run to one cloud function. Score searches with a filter build a query and
 * go through sendScores; the other calls fill their record themselves, and both paths end in send.
 * init() has to come first, and since only a pointer to the client is kept, the client must
 * outlive the calls made here.
 */
#include "online/mod_leaderboard.h"

#include <stdexcept>
#include <utility>

namespace quillow {

using nlohmann::json;

namespace {

// Anything that is not a JSON object, null included, becomes an empty one, since adding a field by
// name to an array or a string throws.
json optionsRecord(const json& options) { return options.is_object() ? options : json::object(); }

}  // namespace

void Leaderboard::send(const json& record, Callback callback) {
    if (!client_) throw std::logic_error("leaderboard: init() must run before the first call");
    client_->run("leaderboard", record, std::move(callback));
}

// The call's own fields are written after the options are copied, so a "query" or "action" in the
// options is overwritten while their other fields go through.
void Leaderboard::sendScores(const json& options, json query, Callback callback) {
    json record = optionsRecord(options);
    record["query"] = std::move(query);
    record["action"] = "getScores";
    send(record, std::move(callback));
}

void Leaderboard::addUser(const std::string& username, const std::string& password, Callback callback) {
    send({{"action", "addUser"}, {"username", username}, {"password", password}}, std::move(callback));
}

void Leaderboard::getUser(const std::string& username, const std::string& password, Callback callback) {
    send({{"action", "getUser"}, {"username", username}, {"password", password}}, std::move(callback));
}

void Leaderboard::getObjectCount(const json& options, Callback callback) {
    json record = optionsRecord(options);
    record["action"] = "getObjectCount";
    send(record, std::move(callback));
}

void Leaderboard::addScore(const std::string& objectId, const json& score, Callback callback) {
    // Without a client the platform stays empty instead of following a null pointer, and send then
    // throws its own error.
    const std::string platform = client_ ? client_->getPlatform() : std::string();
    send({{"action", "addScore"}, {"objectId", objectId}, {"score", score}, {"platform", platform}},
         std::move(callback));
}

void Leaderboard::getScores(const json& options, Callback callback) {
    json record = optionsRecord(options);
    // Replaces a "limit_fields" given in the options; a "query" there is kept, unlike in
    // sendScores.
    record["limit_fields"] = {{"userId", 0}, {"objectId", 0}};
    record["action"] = "getScores";
    send(record, std::move(callback));
}

void Leaderboard::getScoresByUsername(const std::string& username, const json& options, Callback callback) {
    sendScores(options, {{"username", username}}, std::move(callback));
}

void Leaderboard::getScoresByUserId(const std::string& userId, const json& options, Callback callback) {
    sendScores(options, {{"userId", userId}}, std::move(callback));
}

void Leaderboard::getScoresByPlatform(const std::string& platform, const json& options, Callback callback) {
    sendScores(options, {{"platform", platform}}, std::move(callback));
}

void Leaderboard::getScoresByCountry(const std::string& countryCode, const json& options, Callback callback) {
    sendScores(options, {{"country", countryCode}}, std::move(callback));
}

void Leaderboard::getScoresGreater(const json& scoreLimit, const json& options, Callback callback) {
    // A limit of 20 gives the query {"score": {"$gt": 20}}, which a score of 20 itself does not
    // meet.
    sendScores(options, {{"score", {{"$gt", scoreLimit}}}}, std::move(callback));
}

void Leaderboard::getScoresLess(const json& scoreLimit, const json& options, Callback callback) {
    sendScores(options, {{"score", {{"$lt", scoreLimit}}}}, std::move(callback));
}

void Leaderboard::getScoresEqual(const json& scoreLimit, const json& options, Callback callback) {
    sendScores(options, {{"score", scoreLimit}}, std::move(callback));
}

}  // namespace quillow
