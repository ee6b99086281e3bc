/*
 * Answers the requests of a game's score server: it checks each one, finds its route and builds
 * the JSON answer. handle tests the keys and passes the request to dispatch, whose route methods
 * check the fields on the calling thread and leave storage reads and password hashing to worker
 * pools. Failed checks throw Refusal, which fromException turns into the error answer. Work given
 * to runOn returns either an answer or a step that answers later, so a request must not be
 * answered by both. A recording that still needs a replay passes through verifyThen before its
 * score is stored.
 */
#include "server/api.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <ctime>
#include <future>
#include <nlohmann/json.hpp>
#include <string_view>

#include "server/nearest_city.h"

namespace quillow::server {
namespace {

using json = nlohmann::json;

// Thrown by every check below; turned into the error answer in one place.
struct Refusal {
    // The HTTP status and the API's own error code are separate: a refused field usually travels
    // with status 200, so clients have to look at errorCode in the body.
    int status;
    int code;
    std::string text;
};

// Status defaults to 200 because the body carries the error code; parseObject passes 400 for
// broken JSON. Since this does not return, callers use a value right after its check without an
// else branch.
[[noreturn]] void refuse(int code, const std::string& text, int status = 200) { throw Refusal{status, code, text}; }

// Only these two classes pass isScoreClass, so the objects routes answer 404 for "Leaderboard".
// Its entries are written by addScore and listed by getScores instead. A class added here also
// needs its mode in modeOf.
const std::array<std::string_view, 2> kClasses = {"Score", "ScoreMulti"};
constexpr const char* kLeaderboardClass = "Leaderboard";  // entries made by "addScore"

bool isScoreClass(std::string_view cls) { return std::find(kClasses.begin(), kClasses.end(), cls) != kClasses.end(); }

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The unsigned char parameter matters: std::isalnum is undefined for negative values, which a
// plain char above 0x7f can be. With letters and digits only, 1 to 32 of them, an id cannot hold a
// slash or a dot.
bool isObjectId(std::string_view id) {
    return !id.empty() && id.size() <= 32 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c); });
}

// Exactly eight digits or lower-case letters: "player01" passes, while "Player01" and "player1" do
// not.
bool isUsername(std::string_view name) {
    return name.size() == 8 && std::all_of(name.begin(), name.end(),
                                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// Well-formed UTF-8 (no overlongs, no surrogates) without control characters.
bool isCleanUtf8(std::string_view s) {
    // Each round takes one whole character: i moves by 1 for ASCII and by extra + 1 for a longer
    // sequence, so it always stands on a lead byte.
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Bytes 0x80 to 0xbf are continuation bytes and cannot lead, 0xc0 and 0xc1 could only
        // start overlong forms, and anything above 0xf4 would lie beyond U+10FFFF.
        if (c < 0xc2 || c > 0xf4) return false;
        std::size_t extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
        // The last continuation byte is at i + extra, so a sequence cut off by the end of the text
        // is refused here, before the loop below reads past it.
        if (i + extra >= s.size()) return false;
        // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for one, two or
        // three further bytes. For the bytes C3 A9 that leaves 3, and the loop makes it 3 << 6 |
        // 0x29 = 0xe9.
        std::uint32_t cp = c & (0x3f >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Two-byte overlongs need no test here, as lead bytes below 0xc2 are already gone.
        bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        bool surrogate = cp >= 0xd800 && cp <= 0xdfff;
        // The lower bound 0xa0 refuses U+0080 to U+009F, the control characters that take two
        // bytes in UTF-8 and so slip past the ASCII test at the top of the loop.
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

// The game mode whose scores a class holds, as its recordings name it.
std::string modeOf(const std::string& cls) { return cls == "ScoreMulti" ? "game-multi" : "game-single"; }

// The optional `recording` of a score upload: the game's recording of the game that made the
// score, in standard Base64. Only its size and encoding are checked here; the game binary reads it.
std::optional<std::string> optionalRecording(const json& obj, std::size_t maxBytes) {
    // A missing field means an upload without proof and gives nullopt. A field that is there but
    // empty or not a string is refused, so a client's broken upload is not taken for one without a
    // recording.
    auto it = obj.find("recording");
    if (it == obj.end()) return std::nullopt;
    if (!it->is_string() || it->get_ref<const std::string&>().empty())
        refuse(error_code::invalidRecording, "Invalid field: recording");
    const auto& text = it->get_ref<const std::string&>();
    // Bounds the text before anything is allocated for it. With maxBytes 10 the longest text
    // allowed is (10 + 2) / 3 * 4 = 16 characters, the padded length of 10 bytes. Sixteen
    // characters may also hold 11 or 12 bytes, hence the second size check after decoding.
    if (text.size() > (maxBytes + 2) / 3 * 4) refuse(error_code::invalidRecording, "Recording too large");
    // Three bytes for each four characters, plus three for an incomplete last group, so the
    // decoder has room for whatever the text holds.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // With an end pointer given, the decoder stops at the first character it cannot use and still
    // reports success. Comparing end with the end of the text is what refuses trailing characters.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        refuse(error_code::invalidRecording, "Invalid field: recording (not Base64)");
    if (length > maxBytes) refuse(error_code::invalidRecording, "Recording too large");
    bytes.resize(length);
    return bytes;
}

// What the server itself reads of a recording before it is replayed, and the refusals that come
// of it: a recording that is none, that claims another score or mode than the upload, or that
// cannot be an honest game of the score uploaded.
RecordingSummary summaryFor(const std::string& recording, const std::string& mode, std::int64_t score) {
    std::string why;
    // On failure the reader leaves its reason in why, which goes into the answer. The score and
    // mode compared below are only what the recording claims; whether it really plays out that way
    // is settled by the replay.
    auto summary = summarizeRecording(recording, why);
    if (!summary) refuse(error_code::invalidRecording, "Invalid recording: unreadable recording (" + why + ")");
    if (summary->mode != mode || summary->score != score)
        refuse(error_code::recordingMismatch, summary->mode != mode
                                                  ? "Recording refused: a game of the other mode"
                                                  : "Recording refused: it claims another score than the upload");
    return *summary;
}

// Turns a reason from implausibleGame into a refusal; an empty reason lets the game pass. New
// records and progress games pass 0 for accountSince, while an update passes the creation time of
// its record.
void refuseImplausible(const RecordingSummary& summary, std::int64_t score, std::int64_t at,
                       std::int64_t accountSince) {
    const std::string why = implausibleGame(summary, score, at, accountSince);
    if (!why.empty()) refuse(error_code::invalidRecording, "Invalid recording: " + why);
}

// A game to keep with its record: its digest, seed and the recording in standard Base64.
Game gameFor(const std::string& recording, const RecordingSummary& summary) {
    // The length sodium gives counts the closing NUL: 10 bytes need 16 characters, so the string
    // starts with 17 and loses one below.
    std::string base64(sodium_base64_encoded_len(recording.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(base64.data(), base64.size(), reinterpret_cast<const unsigned char*>(recording.data()),
                      recording.size(), sodium_base64_VARIANT_ORIGINAL);
    base64.pop_back();  // its NUL
    return Game{summary.gameDigest, summary.seed, std::move(base64)};
}

// Shared by the checks made before a replay and by the storage's sameGame result, so a client gets
// the same answer whichever of them finds the game in use.
ApiResponse sameGameRefusal() {
    return Api::error(200, error_code::sameGame, "This game is already another record's score");
}

// Takes 429 for a client that has too many recordings waiting and 503 for a loaded server. For 503
// the wait of 1 that busy() sets is replaced by 5.
ApiResponse retryLater(int status) {
    ApiResponse r = status == 429 ? Api::error(429, error_code::tooManyRequests, "Too many requests") : Api::busy();
    r.retryAfter = status == 429 ? 1 : 5;
    return r;
}

// Outcomes that say more about the server's load than about the recording: answered "come back
// later" rather than stored unverified for good.
bool transientFailure(const VerifyOutcome& v) {
    // The reasons are compared as exact texts, so a change of wording where they are made has to
    // be repeated here. Otherwise the score would be stored as unverified instead of being sent
    // again.
    return v.status == verification::unverified && (v.reason == "busy" || v.reason == "took too long");
}

// A negative score in the outcome stands for no replayed score, which the record keeps as an empty
// optional rather than as a number.
std::optional<std::int64_t> replayedScore(const VerifyOutcome& v) {
    if (v.replayedScore < 0) return std::nullopt;
    return v.replayedScore;
}

// Finds a key given twice in one object: readers differ on which one counts (the first, the last,
// an error), so a text that has one is refused rather than read one way here and another elsewhere.
struct DuplicateKeys final : nlohmann::json_sax<json> {
    // One set of keys for each object still open, innermost last. That way {"a":{"a":1}} is fine,
    // since the two keys belong to different objects, while {"a":1,"a":2} is caught.
    std::vector<std::set<std::string>> open;
    bool found = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        open.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        // insert reports false in second when the key was already in the set. Returning false from
        // here stops the parser at the first duplicate.
        found = found || !open.back().insert(k).second;
        return !found;
    }
    bool end_object() override {
        open.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// The checks go from cheap to costly: the raw text is scanned for NUL and depth before a parser
// sees it. Then one pass looks for duplicate keys, which the parsed value could no longer show,
// and a second one builds the value.
json parseObject(const std::string& text, int maxDepth) {
    // A NUL would end the text for some readers and not others: refuse it rather than guess.
    if (text.find('\0') != std::string::npos) refuse(error_code::invalidJson, "Invalid JSON", 400);
    // The cap of maxDepth + 1 is enough to tell "too deep" from "just allowed", and lets the count
    // stop there instead of reading the whole text.
    if (jsonDepth(text, maxDepth + 1) > maxDepth) refuse(error_code::invalidJson, "JSON nested too deeply", 400);
    DuplicateKeys duplicates;
    // The result is ignored on purpose: a syntax error ends this pass without setting found, and
    // the parse below then reports it.
    json::sax_parse(text, &duplicates);
    if (duplicates.found) refuse(error_code::invalidJson, "Invalid JSON: a key given twice", 400);
    // The false turns exceptions off, so bad syntax comes back as a discarded value and gets this
    // function's own refusal.
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) refuse(error_code::invalidJson, "Invalid JSON", 400);
    if (!value.is_object()) refuse(error_code::invalidJson, "JSON body must be an object", 400);
    return value;
}

// Empty bodies stand for the empty record.
json parseBody(const std::string& body, int maxDepth) {
    // Only whitespace counts as empty here. Routes that need a field still refuse the resulting
    // empty object when they look for it.
    auto first = body.find_first_not_of(" \t\r\n");
    return first == std::string::npos ? json::object() : parseObject(body, maxDepth);
}

// Tells a missing field from a bad one in its message. The type is tested before valid runs,
// because get_ref throws when the value is not a string.
std::string requireString(const json& obj, const char* key, bool (*valid)(std::string_view)) {
    auto it = obj.find(key);
    if (it == obj.end()) refuse(error_code::invalidField, std::string("Missing field: ") + key);
    if (!it->is_string() || !valid(it->get_ref<const std::string&>()))
        refuse(error_code::invalidField, std::string("Invalid field: ") + key);
    return it->get<std::string>();
}

// Only absence gives nullopt. A field that is present must be valid, so null or a number is
// refused rather than treated as left out.
std::optional<std::string> optionalString(const json& obj, const char* key, bool (*valid)(std::string_view)) {
    if (!obj.contains(key)) return std::nullopt;
    return requireString(obj, key, valid);
}

// Accepts 0 to maxScore inclusive and returns the value unchanged; a score out of range is
// refused, not clamped.
std::int64_t requireScore(const json& obj, const char* key, std::int64_t maxScore) {
    auto it = obj.find(key);
    if (it == obj.end()) refuse(error_code::invalidField, std::string("Missing field: ") + key);
    // Whole numbers only: 12.0, "12" and true are all refused.
    if (!it->is_number_integer()) refuse(error_code::invalidField, std::string("Invalid field: ") + key);
    // Large values are compared while still unsigned, since narrowing would change them:
    // 18446744073709551615 would become -1 as a signed number.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(maxScore))
        refuse(error_code::invalidField, std::string("Invalid field: ") + key);
    auto value = it->get<std::int64_t>();
    if (value < 0 || value > maxScore) refuse(error_code::invalidField, std::string("Invalid field: ") + key);
    return value;
}

// Unknown fields are an error instead of being skipped, so a misspelt "scroe" in an update cannot
// look like a successful change of nothing.
void allowOnly(const json& obj, std::initializer_list<std::string_view> keys) {
    for (auto& [key, value] : obj.items())
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) refuse(error_code::invalidField, "Unknown field");
}

// Query fields and their kinds.
struct QueryField {
    std::string_view name;
    Field field;
    // True where operators such as $gt may be used; the other fields are matched by equal text
    // only.
    bool numeric;
};
// The names clients may use in queries and in limit_fields, each with the field the storage knows
// it by. The array size is fixed, so a new entry needs the 8 raised as well.
constexpr std::array<QueryField, 8> kQueryFields{{
    {"objectId", Field::objectId, false},
    {"username", Field::username, false},
    {"score", Field::score, true},
    {"platform", Field::platform, false},
    {"city", Field::city, false},
    {"country", Field::country, false},
    {"userId", Field::userId, false},
    {"verification", Field::verification, false},
}};

// Returns a reference into the constant table, so it stays valid for the whole run. getScores also
// calls it just for the refusal of unknown names.
const QueryField& queryField(std::string_view name) {
    for (auto& f : kQueryFields)
        if (f.name == name) return f;
    refuse(error_code::invalidQuery, "Invalid query: unknown field");
}

// Any score beyond these bounds matches the same records as the bound itself.
constexpr std::int64_t kScoreLimit = std::int64_t{1} << 62;

// Clamps to plus or minus 2^62, which leaves room for the n + 1 and n - 1 in addScoreCondition:
// without it, a $gt with the largest 64-bit number would overflow. Unsigned values are compared
// first, as they may not fit the signed type.
std::int64_t conditionNumber(const json& value) {
    if (!value.is_number_integer()) refuse(error_code::invalidQuery, "Invalid query: score must be a whole number");
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(kScoreLimit))
        return kScoreLimit;
    return std::clamp(value.get<std::int64_t>(), -kScoreLimit, kScoreLimit);
}

// Each condition narrows the inclusive range scoreMin to scoreMax, so several on one score combine
// as "and". {"$gt":10,"$lt":20} gives 11 to 19. A contradiction such as {"$gt":20,"$lt":10} is no
// error: it leaves the empty range 21 to 9.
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

// Turns a condition record into a Query: {"score":{"$gte":100},"country":"DE"} gives scoreMin at
// least 100 and one equal entry. An empty record adds no condition. Whether an index can serve the
// result is decided later by planQuery.
Query parseQuery(const json& where) {
    if (!where.is_object()) refuse(error_code::invalidQuery, "Invalid query: conditions must be a record");
    Query q;
    for (auto& [key, value] : where.items()) {
        const QueryField& f = queryField(key);
        if (f.numeric) {
            if (value.is_object()) {
                // An empty operator record would add no bound and so match every score, which a
                // client hardly means; it is refused instead.
                if (value.empty()) refuse(error_code::invalidQuery, "Invalid query: empty condition");
                for (auto& [op, operand] : value.items()) addScoreCondition(q, op, operand);
            } else {
                addScoreCondition(q, "=", value);
            }
            continue;
        }
        if (value.is_object()) refuse(error_code::invalidQuery, "Invalid query: comparisons apply to score only");
        // The size is tested before the UTF-8 scan, and the type before both, since get_ref would
        // throw on a value that is not a string.
        if (!value.is_string() || value.get_ref<const std::string&>().size() > 100 ||
            !isCleanUtf8(value.get_ref<const std::string&>()))
            refuse(error_code::invalidQuery, "Invalid query: " + std::string(f.name) + " must be a text");
        q.equal.push_back({f.field, value.get<std::string>()});
    }
    return q;
}

int parseLimit(const json& value, int maxLimit) {
    // Asking for more than the cap is not an error: the answer is simply capped.
    if (value.is_number_unsigned())
        return static_cast<int>(
            std::min<std::uint64_t>(value.get<std::uint64_t>(), static_cast<std::uint64_t>(maxLimit)));
    // Non-negative numbers without a sign were handled above as unsigned, so this refuses negative
    // values, fractions and other types.
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0)
        refuse(error_code::invalidQuery, "Invalid query: limit must be a whole number");
    return static_cast<int>(std::min<std::int64_t>(value.get<std::int64_t>(), maxLimit));
}

// The same for the query string, where any run of digits is a whole number, however long.
int parseLimitText(const std::string& text, int maxLimit) {
    // Leading zeros are allowed, which is why the length is bounded here and the significant
    // digits are counted separately below.
    if (text.empty() || text.size() > 1000 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        refuse(error_code::invalidQuery, "Invalid query: limit must be a whole number");
    auto first = text.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    // Nine digits fit an int, ten may not, so longer numbers become the cap without being
    // converted. "0000000000025" has two significant digits and gives 25 if the cap allows it.
    if (text.size() - first > 9) return maxLimit;
    return std::min(std::stoi(text.substr(first)), maxLimit);
}

// The write token goes to the record's creator once; the server keeps only its digest.
std::string digestHex(const std::string& text) {
    unsigned char d[crypto_generichash_BYTES];
    crypto_generichash(d, sizeof d, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
    char hex[2 * sizeof d + 1];
    sodium_bin2hex(hex, sizeof hex, d, sizeof d);
    return hex;
}

// Gives 48 hex characters from 24 random bytes. It needs sodium_init to have run, which the Api
// constructor sees to before its first call.
std::string randomToken() {
    unsigned char b[24];
    randombytes_buf(b, sizeof b);
    char hex[2 * sizeof b + 1];
    sodium_bin2hex(hex, sizeof hex, b, sizeof b);
    return hex;
}

// Only a check of form, before the token is hashed; the 48 characters of randomToken fit well
// within it. Whether the token is the right one is decided by comparing digests.
bool isToken(std::string_view s) {
    return !s.empty() && s.size() <= 128 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '.'; });
}

// The public view of a record. The write token's digest and the kept game are not put in, so a
// field added to Record stays out of the answers until it is listed here. city and userId are left
// out when unset instead of being sent as null.
json recordJson(const Record& r) {
    json out = {{"objectId", r.objectId},           {"username", r.username}, {"score", r.score},
                {"platform", r.platform},           {"country", r.country},   {"createdAt", isoDate(r.createdAt)},
                {"updatedAt", isoDate(r.updatedAt)}};
    if (r.city) out["city"] = *r.city;
    if (r.userId) out["userId"] = *r.userId;
    out["verification"] = r.verification;
    return out;
}

// Wraps a result as {"result": ...}, the counterpart of the {"error", "errorCode"} body that
// Api::error builds. The status stays at the default of ApiResponse.
ApiResponse ok(const json& result) {
    ApiResponse r;
    r.body = json{{"result", result}}.dump();
    return r;
}

// Every answer path goes through here, so refusals and failures take one shape.
ApiResponse fromException() {
    // Has to be called from inside a catch block: the bare throw raises the exception being
    // handled again, and with none active the program would end. The order of the handlers counts,
    // since json::exception is itself a std::exception and would otherwise be answered as an
    // internal error.
    try {
        throw;
    } catch (const Refusal& r) {
        return Api::error(r.status, r.code, r.text);
    } catch (const json::exception&) {
        return Api::error(400, error_code::invalidJson, "Invalid JSON");
    } catch (const UnsupportedQuery&) {
        return Api::error(200, error_code::invalidQuery, "Invalid query: no index serves these conditions");
    } catch (const std::exception& e) {
        // Details stay out of the answer and go to the log.
        ApiResponse r = Api::error(500, error_code::internal, "Internal server error");
        r.cause = e.what();
        return r;
    }
}

// Callers test for ok first, as ok would land in the default branch and be answered as a failure.
// The forbidden result is also used directly by updateObject, to give the same answer before a
// replay as the write would give after it.
ApiResponse writeFailure(WriteResult result) {
    switch (result) {
        case WriteResult::notFound:
            return Api::error(200, error_code::objectNotFound, "Object not found");
        case WriteResult::nameTaken:
            return Api::error(200, error_code::usernameTaken, "Username taken");
        case WriteResult::forbidden:
            return Api::error(200, error_code::writeTokenRefused, "Only the record's creator may change it");
        case WriteResult::late:
            return Api::busy();
        case WriteResult::sameGame:
            return sameGameRefusal();
        default: {
            ApiResponse r = Api::error(500, error_code::internal, "Internal server error");
            // Called inside the write's done callback, where the storage still holds the reason.
            const std::string& why = Storage::failureCause();
            r.cause = why.empty() ? "the write was refused by the database" : "the write transaction failed: " + why;
            return r;
        }
    }
}

// Any bytes are allowed, only the length is bounded: 1 to 128 bytes go to the hasher.
bool isPassword(std::string_view s) { return !s.empty() && s.size() <= 128; }

// Gives an empty view when the prefix is missing. In dispatch that leads to a path without parts,
// which matches no route and is answered 404.
std::string_view stripPrefix(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix ? s.substr(prefix.size()) : std::string_view{};
}

// Splits "objects/Score/abc" into three parts. One trailing slash adds nothing, as the loop ends
// on the empty rest, and the pop below drops the empty part of a doubled one. An empty part in the
// middle is kept, so "objects//abc" does not match as two parts. The views point into the caller's
// text and must not outlive it.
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

// Whose turn a verification is: the client (an IPv6 one by its /64), or none for a local client
// that the per-address limits leave alone (local tools and tests, as with the rate limit).
std::string fairnessKey(const ApiRequest& request) { return request.limitsExempt ? "" : request.client; }

}  // namespace

// Counts open brackets without parsing: {"a":[1]} gives 2, while brackets inside strings do not
// count. It stops at cap, so a result equal to cap means "at least that deep". The text need not
// be valid JSON; the parser judges that later.
int jsonDepth(const std::string& text, int cap) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            // A backslash covers just the next character. In "a\"[" the quote is skipped, so the
            // string stays open and its bracket is not counted.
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

// Decodes one key or value of a query string, where + stands for a space. On a bad escape it sets
// ok to false and returns an empty text, so callers have to test ok to tell that from a text that
// is really empty.
std::string percentDecode(const std::string& text, bool& ok) {
    ok = true;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%') {
            int value = 0;
            // Both characters after the percent sign must exist: "%4" at the end of the text fails
            // here, before from_chars could read beyond it.
            if (i + 2 >= text.size()) {
                ok = false;
                return {};
            }
            auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
            // from_chars stops at the first character it cannot use, so the end has to lie behind
            // both: "%4g" reads only the 4 and is refused.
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

// UTC, to the second: 0 gives 1970-01-01T00:00:00Z. gmtime_r fills a local struct, so threads can
// call this at the same time.
std::string isoDate(std::int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return out;
}

Api::Api(const ServerConfig& config, Storage& storage, CountryLookup& countries)
    : config_(config), storage_(storage), countries_(countries), ids_(storage.startNumber()) {
    // Has to come before everything below that hashes or draws random bytes. A negative result is
    // the failure; sodium returns 1 when it was already started, which is fine.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    passwords_ = std::make_unique<PasswordHasher>(config_.hashThreads, config_.pwhashOps, config_.pwhashMem);
    // Checked in place of a stored hash when a login names an unknown user, so that such a login
    // costs a hash as well and its timing does not tell which names exist.
    dummyHash_ = passwords_->hash(randomToken());
    // Without a configured secret the key is new at each start, so session tokens end with the
    // process and are not valid on other servers.
    sessionKey_ = config_.sessionSecret.empty() ? randomToken() : config_.sessionSecret;
    VerifierOptions verify;
    verify.binary = config_.verifierBinary;
    verify.user = config_.verifierUser;
    verify.workers = config_.verifyWorkers;
    // The line in front of it (below) hands it no more than one recording per worker.
    verify.maxQueued = static_cast<std::size_t>(std::max(1, config_.verifyWorkers));
    verify.queueDeadlineMs = config_.verifyDeadlineMs;
    verify.timeoutMs = config_.verifyTimeoutMs;
    verify.cpuSeconds = config_.verifyCpuSeconds;
    verify.memoryBytes = config_.verifyMemoryBytes;
    verify.maxRecordingBytes = config_.maxRecording;
    verifier_ = std::make_unique<Verifier>(verify);
    VerifyQueueOptions line;
    line.running = std::max(1, config_.verifyWorkers);
    line.perAddress = static_cast<std::size_t>(std::max(1, config_.verifyPerAddress));
    line.maxWaiting = static_cast<std::size_t>(config_.verifyQueue);
    line.deadlineMs = config_.verifyDeadlineMs;
    // The queue's callback holds a bare pointer, so the verifier has to outlive the queue's work.
    // The destructor keeps to that order.
    Verifier* verifier = verifier_.get();
    verifyQueue_ = std::make_unique<VerifyQueue>(
        [verifier](std::string recording, std::string mode, std::int64_t score,
                   std::function<void(VerifyOutcome)> done) {
            verifier->submit(std::move(recording), std::move(mode), score, "", std::move(done));
        },
        line);
    readers_ = std::make_unique<WorkPool>(config_.workers, 4096, config_.queueDeadlineMs);
    hashers_ = std::make_unique<WorkPool>(config_.hashThreads, config_.hashQueue, config_.queueDeadlineMs);
    // Without a path cities_ stays null, and dispatch passes that null on to nearestCityAnswer.
    if (!config_.citiesPath.empty()) cities_ = std::make_unique<CityTable>(CityTable::load(config_.citiesPath));
}

Api::~Api() {
    // Work still queued on the readers may hand recordings to the verifiers: they go first, then
    // the line in front of the verifiers stops, and only then do the verifiers finish.
    hashers_.reset();
    readers_.reset();
    if (verifyQueue_) verifyQueue_->stop();
    verifier_.reset();
}

ApiResponse Api::error(int status, int code, const std::string& text) {
    ApiResponse r;
    r.status = status;
    r.body = json{{"error", text}, {"errorCode", code}}.dump();
    return r;
}

ApiResponse Api::busy() {
    ApiResponse r = error(503, error_code::busy, "Server busy, try again shortly");
    r.retryAfter = 1;
    return r;
}

// A configured clock replaces the system time, so the times of uploads and progress accounts can
// be set from outside.
std::int64_t Api::wallClock() const { return config_.clock ? config_.clock() : now(); }

bool Api::authorized(const ApiRequest& request) const {
    // Compare digests so that neither content nor length of the key leaks through timing.
    auto digest = [](const std::string& s) {
        std::array<unsigned char, crypto_generichash_BYTES> d{};
        crypto_generichash(d.data(), d.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(), nullptr, 0);
        return d;
    };
    // Hashing brings both sides to one length, which sodium_memcmp needs. Both comparisons are
    // made before their results are joined, so a wrong key does not cut the check short.
    auto key = digest(request.apiKey), expected = digest(config_.apiKey);
    bool keyOk = sodium_memcmp(key.data(), expected.data(), key.size()) == 0;
    auto app = digest(request.appId), expectedApp = digest(config_.appId);
    bool appOk = sodium_memcmp(app.data(), expectedApp.data(), app.size()) == 0;
    // An empty key or app id in the configuration refuses every request; otherwise a request
    // without keys would match it.
    return keyOk && appOk && !config_.apiKey.empty() && !config_.appId.empty();
}

// A session token is the user's id and a keyed digest of it: any server holding the key can check it.
std::string Api::sessionFor(const std::string& userId) const {
    unsigned char mac[crypto_auth_BYTES];
    // The secret may have any length but crypto_auth takes a key of fixed size, so the secret is
    // hashed down to it.
    unsigned char key[crypto_auth_KEYBYTES] = {};
    crypto_generichash(key, sizeof key, reinterpret_cast<const unsigned char*>(sessionKey_.data()), sessionKey_.size(),
                       nullptr, 0);
    crypto_auth(mac, reinterpret_cast<const unsigned char*>(userId.data()), userId.size(), key);
    char hex[2 * sizeof mac + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    return userId + "." + hex;
}

// Makes the token again for this user and compares, so no list of sessions is kept. The size test
// must come first, because sodium_memcmp reads the same number of bytes from both. A token issued
// for another user does not match.
bool Api::sessionValid(const std::string& token, const std::string& userId) const {
    std::string expected = sessionFor(userId);
    return token.size() == expected.size() && sodium_memcmp(token.data(), expected.data(), token.size()) == 0;
}

void Api::handle(ApiRequest request, const ApiReply& reply) {
    // Shared and constant, because jobs on the pools go on using the request after this call has
    // returned.
    auto shared = std::make_shared<const ApiRequest>(std::move(request));
    try {
        if (!authorized(*shared)) return reply(error(401, error_code::unauthorized, "Unauthorized"));
        dispatch(shared, reply);
    } catch (...) {
        // Catches only what is thrown on this thread, such as failed field checks. Jobs on the
        // pools run later and are covered by the catch in runOn.
        reply(fromException());
    }
}

// Waits until the reply has come, from whichever thread. The callback refers to a local promise,
// so it depends on exactly one reply: none would block here for good.
ApiResponse Api::handleNow(ApiRequest request) {
    std::promise<ApiResponse> done;
    auto answer = done.get_future();
    handle(std::move(request), [&done](ApiResponse r) { done.set_value(std::move(r)); });
    return answer.get();
}

void Api::runOn(WorkPool& pool, const Request& request, const ApiReply& reply, Work work,
                const std::function<void()>& finally, bool halfClosedIsGone) {
    // Carries out work and sends its outcome. An ApiResponse is sent here; a function is called
    // instead and takes over the duty to answer. Only work itself is inside the try, so checks
    // that may refuse belong there and not in the returned function.
    auto job = [request, reply, work = std::move(work), finally, halfClosedIsGone] {
        Outcome outcome;
        // Both callbacks may be unset, which counts as a client still there. A client found gone
        // skips the work, but finally still runs below, so its place among the hashers is freed.
        const auto& left = halfClosedIsGone ? request->clientGone : request->clientReset;
        if (left && left()) {
            ApiResponse gone;
            gone.dropped = true;
            outcome = std::move(gone);
        } else {
            try {
                outcome = work();
            } catch (...) {
                outcome = fromException();
            }
        }
        // Released before the answer goes out, so the client's next request finds it free.
        if (finally) finally();
        if (auto* r = std::get_if<ApiResponse>(&outcome))
            reply(std::move(*r));
        else
            std::get<std::function<void()>>(outcome)();
    };
    // The other way out, for a job that does not run: the client is told the server is busy and
    // finally is called as well. It goes to the pool with the job and is called directly when post
    // turns the job down.
    auto late = [reply, finally] {
        reply(busy());
        if (finally) finally();
    };
    if (!pool.post({job, late})) late();
}

// For storage reads. Nothing has to be released afterwards, and a client counts as gone only when
// clientReset says so.
void Api::onReader(const Request& request, const ApiReply& reply, Work work) {
    runOn(*readers_, request, reply, std::move(work), nullptr, false);
}

// Password hashing has its own threads, so a burst of logins never holds up the readers, and one
// client (an IPv6 one by its /64) may have one hash queued or running at a time.
void Api::onHasher(const Request& request, const ApiReply& reply, Work work) {
    const std::string client = request->client;
    {
        std::lock_guard lock(hashingMutex_);
        // insert tests and reserves in one step under the lock, so two requests at once cannot
        // both pass. The refused request returns without running finally, which would remove the
        // entry of the one still at work.
        if (!hashing_.insert(client).second) {
            ApiResponse r = error(429, error_code::tooManyRequests, "Too many requests");
            r.retryAfter = 1;
            return reply(std::move(r));
        }
    }
    runOn(
        *hashers_, request, reply, std::move(work),
        [this, client] {
            std::lock_guard lock(hashingMutex_);
            hashing_.erase(client);
        },
        true);
}

// Finds the route from path and method. The path is matched first, so a known path with the wrong
// method gets 405 and an unknown one 404. The parts are views into the request's target, so what a
// later job needs is copied into strings before it is passed on.
void Api::dispatch(const Request& request, const ApiReply& reply) {
    std::string_view target = request->target;
    auto question = target.find('?');
    std::string_view path = target.substr(0, question);
    std::string queryText = question == std::string_view::npos ? "" : std::string(target.substr(question + 1));
    auto parts = splitPath(stripPrefix(path, "/1/"));
    const std::string& m = request->method;

    if (parts.size() == 2 && parts[0] == "code" && parts[1] == "leaderboard") {
        if (m != "POST") return reply(error(405, error_code::methodNotAllowed, "Method not allowed"));
        return leaderboard(request, reply);
    }
    if (parts.size() == 2 && parts[0] == "code" && parts[1] == "progress") {
        if (m != "POST") return reply(error(405, error_code::methodNotAllowed, "Method not allowed"));
        return progress(request, reply);
    }
    if (parts.size() == 2 && parts[0] == "code" && parts[1] == "nearestCity") {
        if (m != "POST") return reply(error(405, error_code::methodNotAllowed, "Method not allowed"));
        // Answered on the calling thread, without a pool: it needs only the city table and the
        // body.
        return reply(nearestCityAnswer(cities_.get(), request->body, config_.maxJsonDepth));
    }
    if (parts.size() == 2 && parts[0] == "code" && parts[1] == "top") {
        if (m != "GET") return reply(error(405, error_code::methodNotAllowed, "Method not allowed"));
        return topGames(queryText, request, reply);
    }
    if (parts.size() == 2 && parts[0] == "recordings") {
        if (m != "GET") return reply(error(405, error_code::methodNotAllowed, "Method not allowed"));
        return recording(std::string(parts[1]), request, reply);
    }
    if ((parts.size() == 2 || parts.size() == 3) && parts[0] == "objects") {
        std::string cls(parts[1]);
        if (!isScoreClass(cls)) return reply(error(404, error_code::routeNotFound, "Class not found"));
        if (parts.size() == 2) {
            if (m == "POST") return createObject(cls, request, reply);
            if (m == "GET") return queryObjects(cls, queryText, request, reply);
            return reply(error(405, error_code::methodNotAllowed, "Method not allowed"));
        }
        std::string id(parts[2]);
        // The game never deletes, and the app key is in every copy of it: records are not deleted here.
        if (m == "DELETE") return reply(error(405, error_code::methodNotAllowed, "Records cannot be deleted"));
        // An id that could not have been issued gets the same answer as one that is not there,
        // without asking the storage.
        if (!isObjectId(id)) return reply(error(200, error_code::objectNotFound, "Object not found"));
        if (m == "GET")
            return onReader(request, reply, [this, cls, id] {
                auto record = storage_.get(cls, id);
                if (!record) return error(200, error_code::objectNotFound, "Object not found");
                json out = recordJson(*record);
                addWatchLink(out);
                return ok(out);
            });
        if (m == "PUT") return updateObject(cls, id, request, reply);
        return reply(error(405, error_code::methodNotAllowed, "Method not allowed"));
    }
    reply(error(404, error_code::routeNotFound, "Resource not found"));
}

// Checks the upload, then stores it in one of three ways: without a recording at once, with one
// already replayed as verified, or after a replay. All three end in store, which answers with the
// write token. The token itself leaves only in that answer; the record holds its digest.
void Api::createObject(const std::string& cls, const Request& request, const ApiReply& reply) {
    json body = parseObject(request->body, config_.maxJsonDepth);
    allowOnly(body, {"username", "score", "platform", "city", "recording"});
    Record r;
    r.username = requireString(body, "username", isUsername);
    r.score = requireScore(body, "score", config_.maxScore);
    r.platform = optionalString(body, "platform", isPlatform).value_or("");
    r.city = optionalString(body, "city", isCity);
    auto recording = optionalRecording(body, config_.maxRecording);
    r.country = countries_.country(request->remoteAddress);
    r.createdAt = r.updatedAt = wallClock();
    r.objectId = ids_.next();
    std::string token = randomToken();
    r.writeTokenHash = digestHex(token);
    // Tells that a recording was sent, not that it passed. It decides whether the answer names a
    // verification status at all.
    const bool verified = recording.has_value();
    auto store = [this, cls, reply, token, verified](const Record& record) {
        storage_.createAsync(cls, record, [reply, record, token, verified](WriteResult result) {
            if (result != WriteResult::ok) return reply(writeFailure(result));
            json answer = {
                {"objectId", record.objectId}, {"createdAt", isoDate(record.createdAt)}, {"writeToken", token}};
            if (verified) answer["verification"] = record.verification;
            reply(ok(answer));
        });
    };
    if (!recording) return store(r);
    // Runs on the calling thread, so an unreadable, mismatched or implausible recording is refused
    // before it takes a place on a reader or a verifier.
    const RecordingSummary summary = summaryFor(*recording, modeOf(cls), r.score);
    refuseImplausible(summary, r.score, r.createdAt, 0);
    const std::string address = fairnessKey(*request);
    // A game already behind another record is refused before it costs a replay (and again, for
    // good, by the write).
    onReader(request, reply, [this, cls, r, summary, address, reply, store, recording]() mutable -> Outcome {
        if (storage_.gameHolder(summary.gameDigest)) return sameGameRefusal();
        const auto followed = progress_.game(summary.recordingDigest);
        const std::string shortfall = progressShortfall(followed, summary);
        // Skips the replay when the player's progress already holds this very recording with the
        // same score and nothing is missing. The record is then stored as verified with its game,
        // just as after a successful replay.
        if (alreadyReplayed(followed, shortfall, summary))
            return std::function<void()>([store, r, summary, recording]() mutable {
                r.verification = verification::verified;
                r.replayedScore = summary.score;
                r.game = gameFor(*recording, summary);
                store(r);
            });
        return std::function<void()>([this, cls, r, summary, address, reply, store, recording, shortfall]() mutable {
            verifyThen(std::move(*recording), summary, cls, r.score, address, reply,
                       [store, r, shortfall](const VerifyOutcome& v, std::optional<Game> game) mutable {
                           r.verification = v.status;
                           r.replayedScore = replayedScore(v);
                           // A game comes only with a verified replay. It is kept when the start
                           // was earned too; with a shortfall the score is still stored, but as
                           // unverified and without the game. With no game at all, the status of
                           // the outcome stands.
                           if (game && shortfall.empty()) {
                               r.game = std::move(game);
                           } else if (game) {
                               r.verification = verification::unverified;  // the replay was right, the start unearned
                           }
                           store(r);
                       });
        });
    });
}

// Queues a replay and sorts its outcome: failures are answered here, and then is called only for a
// score that may be stored. It gets a game for a verified replay and nullopt for one that stayed
// unverified. From then on, then owes the answer.
void Api::verifyThen(std::string recording, const RecordingSummary& summary, const std::string& cls, std::int64_t score,
                     const std::string& address, const ApiReply& reply,
                     std::function<void(const VerifyOutcome&, std::optional<Game>)> then) {
    // Has to be built before submit moves the recording away below.
    Game game = gameFor(recording, summary);
    auto done = [reply, then = std::move(then), game = std::move(game)](const VerifyOutcome& v, bool busy) {
        // Nothing stored: the client keeps its score and sends it again.
        if (busy || transientFailure(v)) return reply(retryLater(503));
        if (v.unreadable) return reply(error(200, error_code::invalidRecording, "Invalid recording: " + v.reason));
        if (v.status == verification::rejected)
            return reply(
                error(200, error_code::recordingMismatch,
                      "Recording refused: " + (v.reason.empty() ? "it does not replay to this score" : v.reason)));
        // The refusals above must come first: a transient failure also has the status unverified
        // and would otherwise reach the last line and be stored.
        if (v.status == verification::verified) return then(v, game);
        then(v, std::nullopt);
    };
    // Once queued, the answer is left to done. The other two results are answered right here, with
    // 429 when this address has too many waiting and 503 when the line is full.
    switch (verifyQueue_->submit(std::move(recording), modeOf(cls), score, address, done)) {
        case VerifyQueue::Admission::queued:
            return;
        case VerifyQueue::Admission::addressFull:
            return reply(retryLater(429));
        case VerifyQueue::Admission::busy:
            return reply(retryLater(503));
    }
}

void Api::rankedOnly(Query& query, bool counting) const {
    // Narrows a query to verified scores unless the configuration ranks all records, the query
    // already asks for that, or it looks records up by key, where an unverified one should still
    // be found. Callers run this before their own planQuery test, so that the added condition is
    // planned too.
    if (config_.rankAllRecords || query.verifiedOnly() || planQuery(query, counting) == QueryPlan::byKey) return;
    query.equal.push_back({Field::verification, verification::verified});
}

void Api::queryObjects(const std::string& cls, const std::string& queryText, const Request& request,
                       const ApiReply& reply) {
    // Without parameters the query has no condition and a limit of 100. The text is split at & and
    // = before decoding, so an encoded %26 inside a value does not end it.
    json where = json::object();
    int limit = 100;
    bool sawWhere = false, sawLimit = false;
    std::string_view rest = queryText;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string pair(rest.substr(0, amp));
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        // Empty pairs, as in "a=1&&b=2" or after a trailing &, are skipped.
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        bool okKey = true, okValue = true;
        std::string key = percentDecode(pair.substr(0, eq), okKey);
        // A parameter without = gets an empty value, which the limit and where parsers then
        // refuse.
        std::string value = eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1), okValue);
        if (!okKey || !okValue) refuse(error_code::invalidQuery, "Invalid query: bad escape");
        if (key == "where" && !sawWhere) {
            sawWhere = true;
            where = parseObject(value, config_.maxJsonDepth);
        } else if (key == "limit" && !sawLimit) {
            sawLimit = true;
            limit = parseLimitText(value, config_.maxLimit);
        } else {
            refuse(error_code::invalidQuery, "Invalid query: unknown or repeated parameter");
        }
    }
    Query q = parseQuery(where);
    rankedOnly(q, false);
    // Thrown on the calling thread and caught by handle, so a query that no index serves does not
    // take up a reader.
    if (planQuery(q, false) == QueryPlan::refused) throw UnsupportedQuery("refused");
    onReader(request, reply, [this, cls, q, limit] {
        json list = json::array();
        for (auto& r : storage_.find(cls, q, limit)) {
            list.push_back(recordJson(r));
            addWatchLink(list.back());
        }
        return ok(list);
    });
}

// An empty body is allowed as far as parsing goes, but the token is still required. Without a
// recording the change goes straight to the write, which gets the token's digest to compare. With
// one, a reader checks the record first and then follows the same paths as createObject.
void Api::updateObject(const std::string& cls, const std::string& id, const Request& request, const ApiReply& reply) {
    json change = parseBody(request->body, config_.maxJsonDepth);
    allowOnly(change, {"score", "platform", "city", "writeToken", "recording"});
    RecordUpdate update;
    if (change.contains("score")) update.score = requireScore(change, "score", config_.maxScore);
    update.platform = optionalString(change, "platform", isPlatform);
    update.city = optionalString(change, "city", isCity);
    auto recording = optionalRecording(change, config_.maxRecording);
    // A recording proves a score: the one it is sent with.
    if (recording && !update.score) refuse(error_code::invalidField, "Missing field: score");
    // Only the creator holds the token the create answer carried.
    auto token = optionalString(change, "writeToken", isToken);
    if (!token) return reply(error(200, error_code::writeTokenRefused, "Only the record's creator may change it"));
    const std::string tokenHash = digestHex(*token);
    auto store = [this, cls, id, tokenHash, reply](const RecordUpdate& u) {
        // Taken once, so the time written to the record and the one in the answer are the same.
        std::int64_t t = wallClock();
        storage_.updateAsync(cls, id, u, t, tokenHash, [reply, t, u](WriteResult result) {
            if (result != WriteResult::ok) return reply(writeFailure(result));
            json answer = {{"updatedAt", isoDate(t)}};
            // Set only on the paths with a recording, so a plain change is answered without a
            // status.
            if (u.verification) answer["verification"] = *u.verification;
            reply(ok(answer));
        });
    };
    if (!recording) return store(update);
    // Replays cost CPU: only the record's creator may ask for one (the write checks it again).
    const std::string address = fairnessKey(*request);
    const RecordingSummary summary = summaryFor(*recording, modeOf(cls), *update.score);
    onReader(request, reply,
             [this, cls, id, tokenHash, address, reply, store, update, recording, summary]() mutable -> Outcome {
                 auto record = storage_.get(cls, id);
                 if (!record) return error(200, error_code::objectNotFound, "Object not found");
                 // A record without a stored digest can be changed by nobody: the empty case is
                 // refused explicitly.
                 if (record->writeTokenHash.empty() || record->writeTokenHash != tokenHash)
                     return writeFailure(WriteResult::forbidden);
                 try {
                     refuseImplausible(summary, *update.score, wallClock(), record->createdAt);
                 } catch (...) {
                     return fromException();
                 }
                 // Unlike on creation, the game may already be held by this very record, so
                 // sending the same recording again for it is no conflict. Only another holder is
                 // refused.
                 if (auto holder = storage_.gameHolder(summary.gameDigest); holder && *holder != id)
                     return sameGameRefusal();
                 const auto followed = progress_.game(summary.recordingDigest);
                 const std::string shortfall = progressShortfall(followed, summary);
                 if (alreadyReplayed(followed, shortfall, summary))
                     return std::function<void()>([store, update, summary, recording]() mutable {
                         update.verification = verification::verified;
                         update.replayedScore = summary.score;
                         update.game = gameFor(*recording, summary);
                         store(update);
                     });
                 return std::function<void()>([this, cls, address, reply, store, update, recording, summary,
                                               shortfall]() mutable {
                     verifyThen(std::move(*recording), summary, cls, *update.score, address, reply,
                                [store, update, shortfall](const VerifyOutcome& v, std::optional<Game> game) mutable {
                                    update.verification = v.status;
                                    update.replayedScore = replayedScore(v);
                                    // The same rule as on creation: a verified replay with an
                                    // unearned start changes the score but leaves it unverified,
                                    // and its game is not attached.
                                    if (game && shortfall.empty()) {
                                        update.game = std::move(game);
                                    } else if (game) {
                                        update.verification = verification::unverified;
                                    }
                                    store(update);
                                });
                 });
             });
}

void Api::leaderboard(const Request& request, const ApiReply& reply) {
    json body = parseBody(request->body, config_.maxJsonDepth);
    auto action = body.find("action");
    if (action == body.end() || !action->is_string()) refuse(error_code::unknownAction, "Unknown action");
    const std::string name = action->get<std::string>();

    if (name == "getObjectCount") {
        allowOnly(body, {"action", "scoreDB", "query"});
        // A count without scoreDB is taken over the "Score" class. Another type or an unknown
        // class is refused.
        json cls = body.value("scoreDB", json("Score"));
        if (!cls.is_string() || !isScoreClass(cls.get<std::string>()))
            refuse(error_code::invalidField, "Invalid field: scoreDB");
        Query q = parseQuery(body.value("query", json::object()));
        rankedOnly(q, true);
        // The rank query, answered from memory right here; counts by key need a reader.
        if (auto n = storage_.countFromMemory(cls.get<std::string>(), q)) return reply(ok(*n));
        if (planQuery(q, true) == QueryPlan::refused) throw UnsupportedQuery("refused");
        return onReader(request, reply, [this, cls = cls.get<std::string>(), q] { return ok(storage_.count(cls, q)); });
    }
    if (name == "addScore") return addScore(body, request, reply);
    if (name == "getScores") {
        allowOnly(body, {"action", "query", "limit", "limit_fields"});
        Query q = parseQuery(body.value("query", json::object()));
        rankedOnly(q, false);
        int limit = body.contains("limit") ? parseLimit(body["limit"], config_.maxLimit) : 100;
        json fields = body.value("limit_fields", json::object());
        if (!fields.is_object()) refuse(error_code::invalidQuery, "Invalid query: limit_fields must be a record");
        for (auto& [key, flag] : fields.items()) {
            // Called only for its refusal of names that are not query fields; the returned entry
            // is not needed.
            queryField(key);
            // Only 0 is accepted, so {"city":0} drops city from the entries, while {"city":1},
            // asking to keep just that field, is refused.
            if (!flag.is_number_integer() || flag.get<std::int64_t>() != 0)
                refuse(error_code::invalidQuery, "Invalid query: limit_fields may only leave fields out (0)");
        }
        if (planQuery(q, false) == QueryPlan::refused) throw UnsupportedQuery("refused");
        return onReader(request, reply, [this, q, limit, fields] {
            json list = json::array();
            for (auto& r : storage_.find(kLeaderboardClass, q, limit)) {
                json item = recordJson(r);
                // Which user made an entry is the user's own business (entries are found by it all the same).
                item.erase("userId");
                // Erasing a key the entry does not have, such as an unset city, changes nothing.
                for (auto& [key, flag] : fields.items()) item.erase(key);
                list.push_back(std::move(item));
            }
            return ok(list);
        });
    }
    if (name == "addUser" || name == "getUser") return account(body, name, request, reply);
    refuse(error_code::unknownAction, "Unknown action");
}

// Stores a leaderboard entry for a user who proves the account by session or password. The name
// comes from the stored user and not from the request, so nobody can post under another name.
void Api::addScore(const json& body, const Request& request, const ApiReply& reply) {
    allowOnly(body, {"action", "objectId", "score", "platform", "password"});
    std::string userId = requireString(body, "objectId", isObjectId);
    Record r;
    r.userId = userId;
    r.score = requireScore(body, "score", config_.maxScore);
    r.platform = optionalString(body, "platform", isPlatform).value_or("");
    r.country = countries_.country(request->remoteAddress);
    r.createdAt = r.updatedAt = now();
    r.objectId = ids_.next();
    auto password = optionalString(body, "password", isPassword);
    // The user's own login proves it: the session token it issued, or the password itself.
    const bool session = !request->sessionToken.empty() && sessionValid(request->sessionToken, userId);
    if (!session && !password) return reply(error(200, error_code::loginFailed, "Invalid username or password"));
    Work work = [this, reply, r, password, session]() mutable -> Outcome {
        auto user = storage_.getUser(*r.userId);
        if (!session) {
            // An unknown user is checked against the dummy hash and gets the same answer as a
            // wrong password, so neither time nor text tells them apart.
            const std::string& hash = user ? user->passwordHash : dummyHash_;
            bool match = passwords_->verify(hash, *password);
            if (!user || !match) return error(200, error_code::loginFailed, "Invalid username or password");
        }
        // Reached without a user only by a session, whose token can be valid although the storage
        // has no such user.
        if (!user) return error(200, error_code::objectNotFound, "User not found");
        r.username = user->username;
        return std::function<void()>([this, reply, r] {
            storage_.createAsync(kLeaderboardClass, r, [reply, id = r.objectId, at = r.createdAt](WriteResult result) {
                if (result != WriteResult::ok) return reply(writeFailure(result));
                reply(ok({{"objectId", id}, {"createdAt", isoDate(at)}}));
            });
        });
    };
    // A session needs no password hash, so it goes to the readers and leaves the few hashing
    // threads to the logins.
    if (session) return onReader(request, reply, std::move(work));
    onHasher(request, reply, std::move(work));
}

// Creates a user or logs one in. Both cost a password hash, so both run on the hashers, under the
// rule of one at a time for each client. Only a login returns a session token; a taken name is
// reported by the write through writeFailure.
void Api::account(const json& body, const std::string& action, const Request& request, const ApiReply& reply) {
    allowOnly(body, {"action", "username", "password"});
    std::string username = requireString(body, "username", isUsername);
    std::string password = requireString(body, "password", isPassword);
    if (action == "addUser")
        return onHasher(request, reply, [this, reply, username, password]() -> Outcome {
            User user{ids_.next(), username, passwords_->hash(password), now()};
            return std::function<void()>([this, reply, user] {
                storage_.addUserAsync(user, [reply, user](WriteResult result) {
                    if (result != WriteResult::ok) return reply(writeFailure(result));
                    reply(ok({{"objectId", user.objectId},
                              {"username", user.username},
                              {"createdAt", isoDate(user.createdAt)}}));
                });
            });
        });
    onHasher(request, reply, [this, username, password]() -> Outcome {
        auto user = storage_.findUser(username);
        // As in addScore, an unknown name still costs one verification and gets the same refusal
        // as a wrong password.
        const std::string& hash = user ? user->passwordHash : dummyHash_;
        bool match = passwords_->verify(hash, password);
        if (!user || !match) return error(200, error_code::loginFailed, "Invalid username or password");
        return ok({{"objectId", user->objectId},
                   {"username", username},
                   {"createdAt", isoDate(user->createdAt)},
                   {"sessionToken", sessionFor(user->objectId)}});
    });
}

// --- Progress ------------------------------------------------------------------------------------

std::string Api::progressShortfall(const std::optional<ProgressGame>& game, const RecordingSummary& summary) const {
    // An empty text means nothing is missing, and also that progress is not required at all.
    // Callers that need to tell these apart, like alreadyReplayed, look at the setting themselves.
    if (!config_.requireProgress) return "";
    if (!game) return "not one of its player's games sent in order";
    // The profiles are compared as serialised text, so both have to be written by the same dump,
    // or equal starts would differ.
    if (game->startProfile != summary.profile.dump()) return "another start than the one its player's games reached";
    if (!game->counts) return game->reason;
    return "";
}

// The setting is tested again because an empty shortfall also results when progress is switched
// off, and then it says nothing about this game.
bool Api::alreadyReplayed(const std::optional<ProgressGame>& game, const std::string& shortfall,
                          const RecordingSummary& summary) const {
    // The same bytes were replayed to this score when the player's progress took them.
    return config_.requireProgress && game && shortfall.empty() && game->score == summary.score;
}

// Both actions are judged by their fields on the calling thread. The account itself is looked up
// later, on a reader.
void Api::progress(const Request& request, const ApiReply& reply) {
    json body = parseBody(request->body, config_.maxJsonDepth);
    const auto action = body.find("action");
    if (action == body.end() || !action->is_string()) refuse(error_code::unknownAction, "Unknown action");
    if (*action == "create") return createProgress(body, request, reply);
    if (*action == "addGame") return addProgressGame(body, request, reply);
    refuse(error_code::unknownAction, "Unknown action");
}

// A new progress account. One made with the proof of a record older than progress on this server
// (its name and write token) takes its first game's start as it comes, once: that player's earlier
// games were never sent. Anyone else starts where a new player does.
void Api::createProgress(const json& body, const Request& request, const ApiReply& reply) {
    allowOnly(body, {"action", "account"});
    std::optional<std::pair<std::string, Query>> proof;
    std::string proofTokenHash;
    if (const auto account = body.find("account"); account != body.end()) {
        if (!account->is_object()) refuse(error_code::invalidField, "Invalid field: account");
        allowOnly(*account, {"class", "username", "writeToken"});
        // The lambda only fits isScoreClass to the parameter: a plain function pointer is
        // expected, which a lambda without captures converts to.
        const auto cls = optionalString(*account, "class", [](std::string_view c) { return isScoreClass(c); });
        const auto name = optionalString(*account, "username", isUsername);
        const auto token = optionalString(*account, "writeToken", isToken);
        // A proof is given whole or not at all: an account record with one of the three missing is
        // refused rather than treated as no proof.
        if (!cls || !name || !token) refuse(error_code::invalidField, "Invalid field: account");
        Query byName;
        byName.equal.push_back({Field::username, *name});
        proof.emplace(*cls, byName);
        proofTokenHash = digestHex(*token);
    }
    // Made here and copied into the job. Only the token's digest is stored, so this answer is the
    // one chance for the client to learn the token.
    const std::string id = ids_.next(), token = randomToken();
    const std::int64_t at = wallClock();
    onReader(request, reply, [this, proof, proofTokenHash, id, token, at, reply]() -> Outcome {
        bool adopts = false;
        if (proof) {
            const auto found = storage_.find(proof->first, proof->second, 1);
            // Adoption needs a record under that name, a stored digest, the matching token and a
            // creation time before progress began here. A proof that fails is no error: the
            // account is still made, with adopted false in the answer, and starts like a new
            // player's.
            adopts = !found.empty() && !found[0].writeTokenHash.empty() && found[0].writeTokenHash == proofTokenHash &&
                     found[0].createdAt < storage_.progressSince();
        }
        return std::function<void()>([this, id, token, at, adopts, reply] {
            progress_.createAsync(id, digestHex(token), at, adopts, [reply, id, token, adopts](WriteResult result) {
                if (result != WriteResult::ok) return reply(writeFailure(result));
                reply(ok({{"progressId", id}, {"progressToken", token}, {"adopted", adopts}}));
            });
        });
    });
}

// One finished game of the account, replayed and judged against the games before it.
void Api::addProgressGame(const json& body, const Request& request, const ApiReply& reply) {
    allowOnly(body, {"action", "progressId", "progressToken", "recording"});
    const auto id = optionalString(body, "progressId", isObjectId);
    const auto token = optionalString(body, "progressToken", isToken);
    // A missing id is a bad request, while a missing token is answered like a wrong one, as an
    // account the client may not add to.
    if (!id) refuse(error_code::invalidField, "Invalid field: progressId");
    if (!token) return reply(error(200, error_code::writeTokenRefused, "Only the account's own game may add to it"));
    auto recording = optionalRecording(body, config_.maxRecording);
    if (!recording) refuse(error_code::invalidField, "Missing field: recording");
    std::string why;
    const auto read = summarizeRecording(*recording, why);
    if (!read) refuse(error_code::invalidRecording, "Invalid recording: unreadable recording (" + why + ")");
    const RecordingSummary summary = *read;
    // The reverse of modeOf: verifyThen takes a class and turns it back into the mode, so the two
    // have to agree.
    const std::string cls = summary.mode == "game-multi" ? "ScoreMulti" : "Score";
    // Games played offline come long after the account was made, or before it: only the future is refused.
    refuseImplausible(summary, summary.score, wallClock(), 0);
    const std::string tokenHash = digestHex(*token), address = fairnessKey(*request);
    onReader(request, reply, [this, id = *id, tokenHash, summary, cls, address, reply, recording]() mutable -> Outcome {
        // The token is checked before the replay, so only the account's owner can spend verifier
        // time on it. The digest is passed on to addGameAsync as well.
        const auto holder = progress_.tokenHashOf(id);
        if (!holder) return error(200, error_code::objectNotFound, "Object not found");
        if (*holder != tokenHash)
            return error(200, error_code::writeTokenRefused, "Only the account's own game may add to it");
        auto answer = [](const ProgressGame& g) {
            json out = {{"game", g.number}, {"carried", g.carried}, {"counts", g.counts}};
            if (!g.reason.empty()) out["reason"] = g.reason;
            return ok(out);
        };
        // Sent again after a lost answer: answered as it was judged, without another replay.
        if (auto known = progress_.game(summary.recordingDigest)) {
            // The same recording in another account is a game already used, so it is refused
            // instead of being counted twice.
            if (known->progressId != id) return sameGameRefusal();
            return answer(*known);
        }
        return std::function<void()>([this, id, tokenHash, summary, cls, address, reply, recording, answer]() mutable {
            verifyThen(
                std::move(*recording), summary, cls, summary.score, address, reply,
                [this, id, tokenHash, summary, reply, answer](const VerifyOutcome& v, std::optional<Game>) {
                    // An empty end profile is parsed as "null" and broken text comes back
                    // discarded, so in both cases end is not an object and the test below catches
                    // it.
                    const json end = json::parse(v.endProfile.empty() ? "null" : v.endProfile, nullptr, false);
                    // verifyThen has already answered rejected, unreadable and transient outcomes,
                    // so this is a replay that stayed unverified or left no usable end. The answer
                    // is a normal result with a null game and a reason, and the account is left as
                    // it was.
                    if (v.status != verification::verified || !end.is_object())
                        return reply(ok({{"game", nullptr},
                                         {"carried", false},
                                         {"counts", false},
                                         {"reason", "it could not be replayed: " +
                                                        (v.reason.empty() ? std::string("no end") : v.reason)}}));
                    // Passes on the start the recording claims and the end the replay reached. The
                    // ProgressGame that comes back carries the verdict, and it is answered in the
                    // same shape as a game sent again.
                    progress_.addGameAsync(id, tokenHash, summary.recordingDigest, summary.score, summary.profile, end,
                                           [reply, answer](WriteResult result, const ProgressGame& g) {
                                               if (result != WriteResult::ok) return reply(writeFailure(result));
                                               reply(answer(g));
                                           });
                });
        });
    });
}

}  // namespace quillow::server
