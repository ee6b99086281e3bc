// Watching verified games: a verified record's recording (GET /1/recordings/<objectId>), the best
// verified games of a place (GET /1/code/top), and the link to watch a record, where the server
// has a public address.
#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "server/api.h"

namespace quillow::server {

namespace {

using json = nlohmann::json;

// `recording` searches the classes in this order and the first hit answers; `topGames` accepts
// just these names for `class`.
constexpr std::array<const char*, 2> kScoreClasses = {"Score", "ScoreMulti"};
constexpr int kTopDefault = 10, kTopMax = 50;

// The cast to unsigned char matters: `isalnum` is undefined for negative values, which a plain
// char can hold for bytes above 127.
bool isId(const std::string& id) {
    return !id.empty() && id.size() <= 32 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c); });
}

ApiResponse answer(const json& result) {
    ApiResponse r;
    r.body = json{{"result", result}}.dump();
    return r;
}

}  // namespace

std::string Api::watchLink(const std::string& objectId) const {
    return config_.publicUrl.empty() ? "" : config_.publicUrl + "/#watch=" + objectId;
}

// A record without a `verification` field reads as "" here and so gets no link.
void Api::addWatchLink(json& answerRecord) const {
    if (config_.publicUrl.empty() || answerRecord.value("verification", "") != verification::verified) return;
    answerRecord["watchUrl"] = watchLink(answerRecord.value("objectId", ""));
}

// A malformed id is answered before any storage work is queued, with the same 404 as an id that is
// not found.
void Api::recording(const std::string& objectId, const Request& request, const ApiReply& reply) {
    if (!isId(objectId)) return reply(error(404, error_code::objectNotFound, "Recording not found"));
    onReader(request, reply, [this, objectId]() -> Outcome {
        for (const char* cls : kScoreClasses) {
            auto recording = storage_.recordingOf(cls, objectId);
            if (!recording) continue;
            json out = {{"objectId", objectId}, {"class", cls}, {"recording", *recording}};
            // The record is looked up apart from its recording; if it is not there, the answer
            // goes out without `score` and `username`.
            if (auto record = storage_.get(cls, objectId)) {
                out["score"] = record->score;
                out["username"] = record->username;
            }
            if (!config_.publicUrl.empty()) out["watchUrl"] = watchLink(objectId);
            return answer(out);
        }
        // Unknown, unverified, or verified before recordings were kept: nothing to watch.
        return error(404, error_code::objectNotFound, "Recording not found");
    });
}

// Reads the query pair by pair and refuses the whole request at the first pair it does not accept.
// `class=ScoreMulti&city=Oslo&limit=5` sets `cls` to ScoreMulti, `place` to the city Oslo and
// `limit` to 5. Its errors pass 200 to `error`, where `recording` passes 404.
void Api::topGames(const std::string& queryText, const Request& request, const ApiReply& reply) {
    std::string cls = "Score";
    int limit = kTopDefault;
    std::optional<StringCondition> place;
    std::string_view rest = queryText;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string pair(rest.substr(0, amp));
        // Without another `&` the pair was the whole rest, so the rest becomes empty and the loop
        // ends. Empty pairs, as in `a=1&&b=2`, are skipped.
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        if (pair.empty()) continue;
        // The pair is split before it is decoded, so an escaped `&` or `=` in a city's name stays
        // part of the value. A pair without `=` is a key with an empty value.
        const auto eq = pair.find('=');
        bool okKey = true, okValue = true;
        const std::string key = percentDecode(pair.substr(0, eq), okKey);
        const std::string value = eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1), okValue);
        if (!okKey || !okValue) return reply(error(200, error_code::invalidQuery, "Invalid query: bad escape"));
        if (key == "class" && std::find(kScoreClasses.begin(), kScoreClasses.end(), value) != kScoreClasses.end()) {
            cls = value;
        } else if ((key == "city" || key == "country") && !place && !value.empty() && value.size() <= 100) {
            // Only one place is taken: a second city or country fails the `!place` test and ends
            // in the error below. A repeated `class` or `limit` just replaces the earlier one.
            place = StringCondition{key == "city" ? Field::city : Field::country, value};
        } else if (key == "limit" && !value.empty() && value.size() <= 3 &&
                   std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); })) {
            // At most three digits get here, so `stoi` cannot overflow; 0 becomes 1 and 999
            // becomes 50.
            limit = std::clamp(std::stoi(value), 1, kTopMax);
        } else {
            return reply(error(200, error_code::invalidQuery,
                               "Invalid query: class (Score, ScoreMulti), city or country, and limit (1 to 50)"));
        }
    }
    if (!place) return reply(error(200, error_code::invalidQuery, "Invalid query: a city or a country is needed"));
    Query q;
    // Both conditions must hold: the place given, and a verified record.
    q.equal = {*place, {Field::verification, verification::verified}};
    // The lambda holds copies of the class, query and limit, so it does not depend on this call's
    // locals.
    onReader(request, reply, [this, cls, q, limit]() -> Outcome {
        json list = json::array();
        for (const auto& r : storage_.find(cls, q, limit)) {
            json item = {{"objectId", r.objectId},
                         {"username", r.username},
                         {"score", r.score},
                         {"country", r.country},
                         {"createdAt", isoDate(r.createdAt)}};
            // A record without a city has no `city` key, rather than a null one.
            if (r.city) item["city"] = *r.city;
            if (!config_.publicUrl.empty()) item["watchUrl"] = watchLink(r.objectId);
            list.push_back(std::move(item));
        }
        return answer(list);
    });
}

}  // namespace quillow::server
