#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "online/mod_halvern.h"

namespace quillow {

// The server's cloud function "leaderboard": every call sends one record to code/leaderboard and
// reports through the callback. Options records (null or empty when none) get the call's own
// fields added before they are sent.
class Leaderboard {
public:
    using Callback = Halvern::Callback;

    void init(Halvern& client) { client_ = &client; }
    Halvern* client() const { return client_; }

    void addUser(const std::string& username, const std::string& password, Callback callback);
    void getUser(const std::string& username, const std::string& password, Callback callback);
    void getObjectCount(const nlohmann::json& options, Callback callback);
    void addScore(const std::string& objectId, const nlohmann::json& score, Callback callback);
    void getScores(const nlohmann::json& options, Callback callback);
    void getScoresByUsername(const std::string& username, const nlohmann::json& options, Callback callback);
    void getScoresByUserId(const std::string& userId, const nlohmann::json& options, Callback callback);
    void getScoresByPlatform(const std::string& platform, const nlohmann::json& options, Callback callback);
    void getScoresByCountry(const std::string& countryCode, const nlohmann::json& options, Callback callback);
    void getScoresGreater(const nlohmann::json& scoreLimit, const nlohmann::json& options, Callback callback);
    void getScoresLess(const nlohmann::json& scoreLimit, const nlohmann::json& options, Callback callback);
    void getScoresEqual(const nlohmann::json& scoreLimit, const nlohmann::json& options, Callback callback);

private:
    void send(const nlohmann::json& record, Callback callback);
    void sendScores(const nlohmann::json& options, nlohmann::json query, Callback callback);

    Halvern* client_ = nullptr;
};

}  // namespace quillow
