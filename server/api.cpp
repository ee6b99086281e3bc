#include "server/api.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string_view>

namespace quillow::server {
namespace {

using json = nlohmann::json;

// Thrown by every check below; turned into the error answer in one place.
struct Refusal {
    int status;
    int code;
    std::string text;
};

[[noreturn]] void refuse(int code, const std::string& text, int status = 200) { throw Refusal{status, code, text}; }

const std::array<std::string_view, 2> kClasses = {"Score", "ScoreMulti"};
constexpr const char* kLeaderboardClass = "Leaderboard";  // entries made by "addScore"

bool isScoreClass(std::string_view cls) { return std::find(kClasses.begin(), kClasses.end(), cls) != kClasses.end(); }

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string newObjectId() {
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string id(10, '0');
    for (char& c : id) c = kAlphabet[randombytes_uniform(62)];
    return id;
}

bool isObjectId(std::string_view id) {
    return !id.empty() && id.size() <= 32 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c); });
}

bool isUsername(std::string_view name) {
    return name.size() == 8 && std::all_of(name.begin(), name.end(),
                                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// Well-formed UTF-8 (no overlongs, no surrogates) without control characters.
bool isCleanUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c < 0xc2 || c > 0xf4) return false;
        std::size_t extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
        if (i + extra >= s.size()) return false;
        std::uint32_t cp = c & (0x3f >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        bool surrogate = cp >= 0xd800 && cp <= 0xdfff;
        if (overlong || surrogate || cp > 0x10ffff || cp < 0xa0) return false;
        i += extra + 1;
    }
    return true;
}

bool isPlatform(std::string_view s) {
    return !s.empty() && s.size() <= 32 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

bool isCity(std::string_view s) { return !s.empty() && s.size() <= 100 && isCleanUtf8(s); }

json parseObject(const std::string& text, int maxDepth) {
    if (jsonDepth(text, maxDepth + 1) > maxDepth) refuse(error_code::invalidJson, "JSON nested too deeply", 400);
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) refuse(error_code::invalidJson, "Invalid JSON", 400);
    if (!value.is_object()) refuse(error_code::invalidJson, "JSON body must be an object", 400);
    return value;
}

// Empty bodies stand for the empty record.
json parseBody(const std::string& body, int maxDepth) {
    auto first = body.find_first_not_of(" \t\r\n");
    return first == std::string::npos ? json::object() : parseObject(body, maxDepth);
}

std::string requireString(const json& obj, const char* key, bool (*valid)(std::string_view)) {
    auto it = obj.find(key);
    if (it == obj.end()) refuse(error_code::invalidField, std::string("Missing field: ") + key);
    if (!it->is_string() || !valid(it->get_ref<const std::string&>()))
        refuse(error_code::invalidField, std::string("Invalid field: ") + key);
    return it->get<std::string>();
}

std::optional<std::string> optionalString(const json& obj, const char* key, bool (*valid)(std::string_view)) {
    if (!obj.contains(key)) return std::nullopt;
    return requireString(obj, key, valid);
}

std::int64_t requireScore(const json& obj, const char* key, std::int64_t maxScore) {
    auto it = obj.find(key);
    if (it == obj.end()) refuse(error_code::invalidField, std::string("Missing field: ") + key);
    // Whole numbers only: 12.0, "12" and true are all refused.
    if (!it->is_number_integer()) refuse(error_code::invalidField, std::string("Invalid field: ") + key);
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(maxScore))
        refuse(error_code::invalidField, std::string("Invalid field: ") + key);
    auto value = it->get<std::int64_t>();
    if (value < 0 || value > maxScore) refuse(error_code::invalidField, std::string("Invalid field: ") + key);
    return value;
}

void allowOnly(const json& obj, std::initializer_list<std::string_view> keys) {
    for (auto& [key, value] : obj.items())
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) refuse(error_code::invalidField, "Unknown field");
}

// Query fields and their kinds.
struct QueryField {
    std::string_view name;
    Field field;
    bool numeric;
};
constexpr std::array<QueryField, 7> kQueryFields{{
    {"objectId", Field::objectId, false},
    {"username", Field::username, false},
    {"score", Field::score, true},
    {"platform", Field::platform, false},
    {"city", Field::city, false},
    {"country", Field::country, false},
    {"userId", Field::userId, false},
}};

const QueryField& queryField(std::string_view name) {
    for (auto& f : kQueryFields)
        if (f.name == name) return f;
    refuse(error_code::invalidQuery, "Invalid query: unknown field");
}

// Any score beyond these bounds matches the same records as the bound itself.
constexpr std::int64_t kScoreLimit = std::int64_t{1} << 62;

std::int64_t conditionNumber(const json& value) {
    if (!value.is_number_integer()) refuse(error_code::invalidQuery, "Invalid query: score must be a whole number");
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(kScoreLimit))
        return kScoreLimit;
    return std::clamp(value.get<std::int64_t>(), -kScoreLimit, kScoreLimit);
}

void addScoreCondition(Query& q, std::string_view op, const json& value) {
    std::int64_t n = conditionNumber(value);
    if (op == "$gt")
        q.scoreMin = std::max(q.scoreMin, n + 1);
    else if (op == "$gte")
        q.scoreMin = std::max(q.scoreMin, n);
    else if (op == "$lt")
        q.scoreMax = std::min(q.scoreMax, n - 1);
    else if (op == "=")
        q.scoreMin = std::max(q.scoreMin, n), q.scoreMax = std::min(q.scoreMax, n);
    else
        refuse(error_code::invalidQuery, "Invalid query: unknown operator");
}

Query parseQuery(const json& where) {
    if (!where.is_object()) refuse(error_code::invalidQuery, "Invalid query: conditions must be a record");
    Query q;
    for (auto& [key, value] : where.items()) {
        const QueryField& f = queryField(key);
        if (f.numeric) {
            if (value.is_object()) {
                if (value.empty()) refuse(error_code::invalidQuery, "Invalid query: empty condition");
                for (auto& [op, operand] : value.items()) addScoreCondition(q, op, operand);
            } else {
                addScoreCondition(q, "=", value);
            }
            continue;
        }
        if (value.is_object()) refuse(error_code::invalidQuery, "Invalid query: comparisons apply to score only");
        if (!value.is_string() || value.get_ref<const std::string&>().size() > 100 ||
            !isCleanUtf8(value.get_ref<const std::string&>()))
            refuse(error_code::invalidQuery, "Invalid query: " + std::string(f.name) + " must be a text");
        q.equal.push_back({f.field, value.get<std::string>()});
    }
    return q;
}

int parseLimit(const json& value, int maxLimit) {
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0)
        refuse(error_code::invalidQuery, "Invalid query: limit must be a whole number");
    // Asking for more than the cap is not an error: the answer is simply capped.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(maxLimit))
        return maxLimit;
    return static_cast<int>(std::min<std::int64_t>(value.get<std::int64_t>(), maxLimit));
}

json recordJson(const Record& r) {
    json out = {{"objectId", r.objectId},           {"username", r.username}, {"score", r.score},
                {"platform", r.platform},           {"country", r.country},   {"createdAt", isoDate(r.createdAt)},
                {"updatedAt", isoDate(r.updatedAt)}};
    if (r.city) out["city"] = *r.city;
    if (r.userId) out["userId"] = *r.userId;
    return out;
}

ApiResponse ok(const json& result) { return {200, json{{"result", result}}.dump()}; }

// libsodium's hash with the configured cost; the result carries its own salt and parameters.
std::string hashPassword(const std::string& password, const ServerConfig& config) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), config.pwhashOps, config.pwhashMem) != 0)
        refuse(error_code::internal, "Internal server error", 500);
    return out;
}

bool isPassword(std::string_view s) { return !s.empty() && s.size() <= 128; }

std::string_view stripPrefix(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix ? s.substr(prefix.size()) : std::string_view{};
}

std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> out;
    while (!path.empty()) {
        auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    if (!out.empty() && out.back().empty()) out.pop_back();  // a trailing slash
    return out;
}

}  // namespace

int jsonDepth(const std::string& text, int cap) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
            if (deepest >= cap) return deepest;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

std::string percentDecode(const std::string& text, bool& ok) {
    ok = true;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%') {
            int value = 0;
            if (i + 2 >= text.size()) {
                ok = false;
                return {};
            }
            auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
            if (ec != std::errc() || end != text.data() + i + 3) {
                ok = false;
                return {};
            }
            out += static_cast<char>(value);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string isoDate(std::int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return out;
}

Api::Api(const ServerConfig& config, Storage& storage, CountryLookup& countries)
    : config_(config), storage_(storage), countries_(countries) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    dummyHash_ = hashPassword(newObjectId(), config_);
}

ApiResponse Api::error(int status, int code, const std::string& text) {
    return {status, json{{"error", text}, {"errorCode", code}}.dump()};
}

bool Api::authorized(const ApiRequest& request) const {
    // Compare digests so that neither content nor length of the key leaks through timing.
    auto digest = [](const std::string& s) {
        std::array<unsigned char, crypto_generichash_BYTES> d{};
        crypto_generichash(d.data(), d.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(), nullptr, 0);
        return d;
    };
    auto key = digest(request.apiKey), expected = digest(config_.apiKey);
    bool keyOk = sodium_memcmp(key.data(), expected.data(), key.size()) == 0;
    auto app = digest(request.appId), expectedApp = digest(config_.appId);
    bool appOk = sodium_memcmp(app.data(), expectedApp.data(), app.size()) == 0;
    return keyOk && appOk && !config_.apiKey.empty() && !config_.appId.empty();
}

ApiResponse Api::handle(const ApiRequest& request) {
    try {
        if (!authorized(request)) return error(401, error_code::unauthorized, "Unauthorized");
        return dispatch(request);
    } catch (const Refusal& r) {
        return error(r.status, r.code, r.text);
    } catch (const json::exception&) {
        return error(400, error_code::invalidJson, "Invalid JSON");
    } catch (const std::exception&) {
        // Details stay out of the answer; the caller logs that something failed.
        return error(500, error_code::internal, "Internal server error");
    }
}

ApiResponse Api::dispatch(const ApiRequest& request) {
    std::string_view target = request.target;
    auto question = target.find('?');
    std::string_view path = target.substr(0, question);
    std::string queryText = question == std::string_view::npos ? "" : std::string(target.substr(question + 1));
    auto parts = splitPath(stripPrefix(path, "/1/"));
    const std::string& m = request.method;

    if (parts.size() == 2 && parts[0] == "code" && parts[1] == "leaderboard") {
        if (m != "POST") return error(405, error_code::methodNotAllowed, "Method not allowed");
        return leaderboard(request);
    }
    if ((parts.size() == 2 || parts.size() == 3) && parts[0] == "objects") {
        std::string cls(parts[1]);
        if (!isScoreClass(cls)) return error(404, error_code::routeNotFound, "Class not found");
        if (parts.size() == 2) {
            if (m == "POST") return createObject(cls, request);
            if (m == "GET") return queryObjects(cls, queryText);
            return error(405, error_code::methodNotAllowed, "Method not allowed");
        }
        std::string id(parts[2]);
        if (!isObjectId(id)) return error(200, error_code::objectNotFound, "Object not found");
        if (m == "GET") return getObject(cls, id);
        if (m == "PUT") return updateObject(cls, id, request.body);
        if (m == "DELETE") return deleteObject(cls, id);
        return error(405, error_code::methodNotAllowed, "Method not allowed");
    }
    return error(404, error_code::routeNotFound, "Resource not found");
}

ApiResponse Api::createObject(const std::string& cls, const ApiRequest& request) {
    json body = parseObject(request.body, config_.maxJsonDepth);
    allowOnly(body, {"username", "score", "platform", "city"});
    Record r;
    r.username = requireString(body, "username", isUsername);
    r.score = requireScore(body, "score", config_.maxScore);
    r.platform = optionalString(body, "platform", isPlatform).value_or("");
    r.city = optionalString(body, "city", isCity);
    r.country = countries_.country(request.remoteAddress);
    r.createdAt = r.updatedAt = now();
    for (int attempt = 0; attempt < 3; ++attempt) {
        r.objectId = newObjectId();
        if (storage_.create(cls, r) == WriteResult::ok)
            return ok({{"objectId", r.objectId}, {"createdAt", isoDate(r.createdAt)}});
        // A clash is almost always the name; an id clash (62^10 ids) would need another try.
        Query sameName;
        sameName.equal.push_back({Field::username, r.username});
        if (!storage_.find(cls, sameName, 1).empty()) break;
    }
    return error(200, error_code::usernameTaken, "Username taken");
}

ApiResponse Api::queryObjects(const std::string& cls, const std::string& queryText) {
    json where = json::object();
    int limit = 100;
    bool sawWhere = false, sawLimit = false;
    std::string_view rest = queryText;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string pair(rest.substr(0, amp));
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        bool okKey = true, okValue = true;
        std::string key = percentDecode(pair.substr(0, eq), okKey);
        std::string value = eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1), okValue);
        if (!okKey || !okValue) refuse(error_code::invalidQuery, "Invalid query: bad escape");
        if (key == "where" && !sawWhere) {
            sawWhere = true;
            where = parseObject(value, config_.maxJsonDepth);
        } else if (key == "limit" && !sawLimit) {
            sawLimit = true;
            json number = json::parse(value, nullptr, false);
            if (number.is_discarded()) refuse(error_code::invalidQuery, "Invalid query: limit must be a whole number");
            limit = parseLimit(number, config_.maxLimit);
        } else {
            refuse(error_code::invalidQuery, "Invalid query: unknown or repeated parameter");
        }
    }
    json list = json::array();
    for (auto& r : storage_.find(cls, parseQuery(where), limit)) list.push_back(recordJson(r));
    return ok(list);
}

ApiResponse Api::getObject(const std::string& cls, const std::string& id) {
    auto record = storage_.get(cls, id);
    if (!record) return error(200, error_code::objectNotFound, "Object not found");
    return ok(recordJson(*record));
}

ApiResponse Api::updateObject(const std::string& cls, const std::string& id, const std::string& body) {
    json change = parseBody(body, config_.maxJsonDepth);
    allowOnly(change, {"score", "platform", "city"});
    RecordUpdate update;
    if (change.contains("score")) update.score = requireScore(change, "score", config_.maxScore);
    update.platform = optionalString(change, "platform", isPlatform);
    update.city = optionalString(change, "city", isCity);
    std::int64_t t = now();
    if (storage_.update(cls, id, update, t) == WriteResult::notFound)
        return error(200, error_code::objectNotFound, "Object not found");
    return ok({{"updatedAt", isoDate(t)}});
}

ApiResponse Api::deleteObject(const std::string& cls, const std::string& id) {
    if (storage_.remove(cls, id) == WriteResult::notFound)
        return error(200, error_code::objectNotFound, "Object not found");
    return ok(json::object());
}

ApiResponse Api::leaderboard(const ApiRequest& request) {
    json body = parseBody(request.body, config_.maxJsonDepth);
    auto action = body.find("action");
    if (action == body.end() || !action->is_string()) refuse(error_code::unknownAction, "Unknown action");
    const std::string name = action->get<std::string>();

    if (name == "getObjectCount") {
        allowOnly(body, {"action", "scoreDB", "query"});
        json cls = body.value("scoreDB", json("Score"));
        if (!cls.is_string() || !isScoreClass(cls.get<std::string>()))
            refuse(error_code::invalidField, "Invalid field: scoreDB");
        return ok(storage_.count(cls.get<std::string>(), parseQuery(body.value("query", json::object()))));
    }
    if (name == "addScore") {
        allowOnly(body, {"action", "objectId", "score", "platform"});
        std::string userId = requireString(body, "objectId", isObjectId);
        auto user = storage_.getUser(userId);
        if (!user) return error(200, error_code::objectNotFound, "User not found");
        Record r;
        r.userId = userId;
        r.username = user->username;
        r.score = requireScore(body, "score", config_.maxScore);
        r.platform = optionalString(body, "platform", isPlatform).value_or("");
        r.country = countries_.country(request.remoteAddress);
        r.createdAt = r.updatedAt = now();
        r.objectId = newObjectId();
        if (storage_.create(kLeaderboardClass, r) != WriteResult::ok) refuse(error_code::internal, "Try again");
        return ok({{"objectId", r.objectId}, {"createdAt", isoDate(r.createdAt)}});
    }
    if (name == "getScores") {
        allowOnly(body, {"action", "query", "limit", "limit_fields"});
        Query q = parseQuery(body.value("query", json::object()));
        int limit = body.contains("limit") ? parseLimit(body["limit"], config_.maxLimit) : 100;
        json fields = body.value("limit_fields", json::object());
        if (!fields.is_object()) refuse(error_code::invalidQuery, "Invalid query: limit_fields must be a record");
        for (auto& [key, flag] : fields.items()) {
            queryField(key);
            if (!flag.is_number_integer() || flag.get<std::int64_t>() != 0)
                refuse(error_code::invalidQuery, "Invalid query: limit_fields may only leave fields out (0)");
        }
        json list = json::array();
        for (auto& r : storage_.find(kLeaderboardClass, q, limit)) {
            json item = recordJson(r);
            for (auto& [key, flag] : fields.items()) item.erase(key);
            list.push_back(std::move(item));
        }
        return ok(list);
    }
    if (name == "addUser" || name == "getUser") {
        allowOnly(body, {"action", "username", "password"});
        std::string username = requireString(body, "username", isUsername);
        std::string password = requireString(body, "password", isPassword);
        if (name == "addUser") {
            User user{newObjectId(), username, hashPassword(password, config_), now()};
            if (storage_.addUser(user) == WriteResult::nameTaken)
                return error(200, error_code::usernameTaken, "Username taken");
            return ok({{"objectId", user.objectId}, {"username", username}, {"createdAt", isoDate(user.createdAt)}});
        }
        auto user = storage_.findUser(username);
        const std::string& hash = user ? user->passwordHash : dummyHash_;
        bool match = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
        if (!user || !match) return error(200, error_code::loginFailed, "Invalid username or password");
        return ok({{"objectId", user->objectId}, {"username", username}, {"createdAt", isoDate(user->createdAt)}});
    }
    refuse(error_code::unknownAction, "Unknown action");
}

}  // namespace quillow::server
