#include "online/mod_halvern.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "engine/core/log.h"
#include "engine/net/encoding.h"
#include "online/bounded_text.h"

namespace quillow {

using nlohmann::json;

namespace {

constexpr const char* kSessionRequired = "Session token required. Log in.";
constexpr const char* kKeyMask = "********";
constexpr int kMaxAnswerDepth = 64;

// Tested in this order; the first name fragment found gives the type.
constexpr std::pair<std::string_view, std::string_view> kMimeTypes[] = {
    {".txt", Halvern::TEXT}, {".jpg", Halvern::JPG},  {".jpeg", Halvern::JPG}, {".png", Halvern::PNG},
    {".mov", Halvern::MOV},  {".mp4", Halvern::MP4},  {".m4v", Halvern::M4V},  {".zip", Halvern::ZIP},
    {".doc", Halvern::DOC},  {".docx", Halvern::DOC}, {".xls", Halvern::XLS},  {".xlsx", Halvern::XLS},
    {".pdf", Halvern::PDF},
};

// Strings as they are, everything else (numbers in decimal) as its JSON text.
std::string scalarText(const json& value) {
    // Strings bypass dump(), which would wrap them in quotes and escape them; the number 12 still
    // becomes the text 12.
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

// A code the server sent, when it is a whole number a code can be; none otherwise.
std::optional<int64_t> codeOf(const json& value) {
    constexpr double kLargestExact = 9007199254740992.0;  // 2^53: beyond it a float is no code
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        // A value above the signed maximum would turn negative in the cast below, so it is dropped
        // instead.
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // Converting a NaN, an infinity or a value outside the target's range to an integer is
        // undefined, so these are refused before the cast.
        if (!std::isfinite(v) || std::abs(v) > kLargestExact) return std::nullopt;
        return static_cast<int64_t>(v);
    }
    return std::nullopt;
}

// The server's error text as the player may see it: one line of bounded length, never empty.
// Whatever is left off goes to the log (itself bounded).
std::string errorTextOf(const json& error) {
    constexpr size_t kLoggedBytes = 4096;
    const std::string full = scalarText(error);
    bool cut = false;
    std::string line = firstLine(full, kMaxErrorTextBytes, &cut);
    if (cut) {
        engine::logWarn("server error text of " + std::to_string(full.size()) +
                        " bytes shortened to one line; it began: " + cutUtf8(full, kLoggedBytes));
    }
    // An error such as "" or one made only of whitespace leaves an empty line, and the player then
    // gets the fixed text.
    return line.empty() ? "Server error without a message" : line;
}

// A missing key, null and false all count as unset. Zero and the empty string count as set, so an
// answer with "error": "" is still a failure.
bool isSet(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && !it->is_null() && *it != false;
}

// Outcome of one answer. On success error is empty and result may still be null; on failure result
// is null, error holds the text and errorCode is optional.
struct Mapped {
    json result;
    std::optional<std::string> error;
    std::optional<int64_t> errorCode;
};

Mapped failure(std::string text, std::optional<int64_t> code) { return {json(), std::move(text), code}; }

// Deepest nesting of lists and records in a JSON text, strings skipped; stops counting past `cap`.
int nestingDepth(const std::string& text, int cap) {
    // For {"a":[1]} this gives 2, and for {"a":"[["} it gives 1. It is a plain scan without
    // recursion, so deep input costs no stack here, and it does not check that brackets match.
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string and an escaped backslash does not escape what follows it.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // One level past the cap is enough for the caller's comparison: with a cap of 64 the
            // scan ends as soon as it reaches 65.
            if (deepest > cap) return deepest;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

Mapped decodeAnswer(const std::string& body) {
    // No answer of our server nests deeply; a hostile one must not exhaust the stack of whoever
    // walks the result (printing, copying, the caller).
    if (nestingDepth(body, kMaxAnswerDepth) > kMaxAnswerDepth) {
        return failure("Data could not be decoded", Halvern::kUndecodable);
    }
    json decoded;
    try {
        decoded = json::parse(body);
    } catch (const json::exception&) {
        return failure("Data could not be decoded", Halvern::kUndecodable);
    }
    // Only a body holding the JSON value null arrives here; an empty body fails to parse and is
    // reported as undecodable above.
    if (decoded.is_null()) return failure("Server output missing.  Use halvern.output()", Halvern::kOutputMissing);
    // The key lookups below need an object: value() throws on a list or a plain number.
    if (!decoded.is_object()) return failure("Server answer is not an object", Halvern::kNotAnObject);
    if (isSet(decoded, "error"))
        return failure(errorTextOf(decoded["error"]), codeOf(decoded.value("errorCode", json())));
    // A missing "result" is no error; the caller then sees a success whose result is null.
    return {decoded.value("result", json()), std::nullopt, std::nullopt};
}

Mapped mapAnswer(const engine::HttpResponse& response) {
    // A transport error overrides whatever status the response carries, so its body is never
    // decoded as an answer.
    const long status = response.isError ? -1 : response.status;
    // These two specific causes are tested before the general -1, which would otherwise report
    // them as a timeout. Any other transport error does end as "Timed out".
    if (response.isError && response.tooLarge) return failure("Answer too large", Halvern::kTooLarge);
    if (response.isError && response.cutOff) return failure("Answer cut off", Halvern::kCutOff);
    if (status == -1) return failure("Timed out", Halvern::kTimedOut);
    if (status >= 200 && status <= 399) return decodeAnswer(response.body);
    if (status >= 400 && status <= 499) return failure("Resource Not Found", status);
    if (status >= 500) return failure("Server Error - Check Logs", status);
    // What remains is below 200, for example 0 or 101.
    return failure("Unexpected HTTP status " + std::to_string(status), Halvern::kUnexpectedStatus);
}

}  // namespace

// Name and request id are present in each record; the other fields are left out when they are
// empty, so a printed success shows no error lines.
json HalvernResponse::toJson() const {
    json out = {{"name", name}, {"requestId", requestId}};
    if (!requestType.empty()) out["requestType"] = requestType;
    if (!result.is_null()) out["result"] = result;
    if (error) out["error"] = *error;
    if (errorCode) out["errorCode"] = *errorCode;
    return out;
}

// Stores the entry under the current id and returns that same id, then advances. Ids are not
// reused after a removal, so an old id cannot remove a newer listener.
int HalvernDispatcher::addEventListener(const std::string& name, Listener fn) {
    listeners_.push_back({nextId_, name, std::move(fn)});
    return nextId_++;
}

void HalvernDispatcher::removeEventListener(int id) {
    std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
}

bool HalvernDispatcher::dispatchEvent(const HalvernResponse& event) {
    // A copy, so that a listener may remove itself or add others while it runs.
    const auto current = listeners_;
    bool heard = false;
    // Listeners added during this loop first hear the next event, and one removed during it may
    // still be called from the copy.
    for (const auto& entry : current) {
        if (entry.name != event.name) continue;
        entry.fn(event);
        heard = true;
    }
    return heard;
}

// Output goes to the engine log until print is replaced. alerts may be null, in which case
// showDiagnostics() shows no dialog.
Halvern::Halvern(engine::HttpClient& http, const engine::PlatformInfo& platform, engine::Alerts* alerts)
    : print([](const std::string& text) { engine::logInfo(text); }),
      http_(http),
      platform_(platform),
      alerts_(alerts) {}

// The callbacks given to the HTTP client capture this object, so requests still running must be
// cancelled before it goes away.
Halvern::~Halvern() {
    for (const uint64_t handle : inFlight_) http_.cancel(handle);
}

void Halvern::init(const HalvernSettings& settings) {
    appId = settings.appId;
    apiKey = settings.apiKey;
    endpoint = std::string(settings.https ? "https" : "http") + "://" + appId + "/1/";
}

bool Halvern::isSessionToken(std::string_view token) {
    return !token.empty() && token.size() <= kMaxSessionTokenBytes &&
           std::all_of(token.begin(), token.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_'; });
}

bool Halvern::isObjectId(std::string_view id) {
    return !id.empty() && id.size() <= kMaxObjectIdBytes &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::string Halvern::setSessionToken(std::string token) {
    if (!isSessionToken(token)) {
        // It goes into a header of every later request: a line break would add headers of its own.
        engine::logWarn("score server " + appId + " gave a session token outside its alphabet (" +
                        std::to_string(token.size()) + " bytes): not kept");
        return sessionToken.value_or("");
    }
    sessionToken = std::move(token);
    return *sessionToken;
}

std::string Halvern::getEndpoint(std::string_view tail) const { return endpoint + std::string(tail); }

std::string Halvern::getPlatform() const {
    if (platform_.platformName == "Android") return "android";
    if (platform_.platformName == "iPhone OS") return "ios";
    return "unknown";
}

// Drops the handle and its queue entry together. The callback is discarded with the entry, and
// nothing here reports the cancellation to it.
void Halvern::cancelRequest(uint64_t requestId) {
    http_.cancel(requestId);
    std::erase(inFlight_, requestId);
    std::erase_if(requestQueue, [requestId](const QueueEntry& e) { return e.requestId == requestId; });
}

std::string Halvern::timestampToISODate(std::optional<int64_t> unixSeconds) {
    // Only a missing value means now; 0 is a real time and gives 1970-01-01T00:00:00Z. The
    // conversion uses UTC to match the Z in the format.
    const std::time_t t = static_cast<std::time_t>(unixSeconds.value_or(std::time(nullptr)));
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Nested lists and records recurse with three more spaces of indent: {"a":{"b":1}} gives the line
// "a:" and below it "   b: 1". An empty record gives empty text.
std::string Halvern::formatTable(const json& record, const std::string& indent) {
    std::string out;
    auto line = [&](const std::string& key, const json& value) {
        if (value.is_structured()) {
            out += indent + key + ":\n" + formatTable(value, indent + "   ");
        } else {
            out += indent + key + ": " + scalarText(value) + "\n";
        }
    };
    if (record.is_object()) {
        for (const auto& [key, value] : record.items()) line(key, value);  // a JSON object keeps its keys sorted
    } else if (record.is_array()) {
        // List entries are numbered from 1, so [5] prints as "1: 5".
        for (size_t i = 0; i < record.size(); ++i) line(std::to_string(i + 1), record[i]);
    } else {
        out += indent + scalarText(record) + "\n";
    }
    return out;
}

void Halvern::printTable(const json& record) {
    // Masking runs on the finished text, so it also covers a key that sits deep inside the record.
    if (print) print(mask(formatTable(record)));
}

std::string Halvern::mask(std::string text) const {
    // An empty search text matches at every position, and the loop below would then insert masks
    // without end.
    if (apiKey.empty()) return text;
    // The search resumes behind the inserted mask, so the mask itself is not scanned and the loop
    // keeps moving forward.
    for (size_t at = text.find(apiKey); at != std::string::npos; at = text.find(apiKey, at + std::strlen(kKeyMask))) {
        text.replace(at, apiKey.size(), kKeyMask);
    }
    return text;
}

// ---- Request parameters ----

Halvern::RequestParams Halvern::newRequestParams(std::string body, const std::optional<std::string>& masterKey) const {
    // Copies the current ids and token, so a token that arrives later affects only requests built
    // after it. Without a session the token header is omitted, which lets login and registration
    // use the same path.
    RequestParams params;
    params.headers = {{"X-Halvern-APP-ID", appId}, {"X-Halvern-API-KEY", apiKey}};
    if (sessionToken) params.headers.emplace_back("X-Halvern-Session-Token", *sessionToken);
    if (masterKey) params.headers.emplace_back("X-Halvern-Master-Key", *masterKey);
    params.headers.emplace_back("Content-Type", "application/json");
    params.body = std::move(body);
    params.timeoutSeconds = requestTimeoutSeconds;
    return params;
}

Halvern::RequestParams Halvern::buildRequestParams(const json& data,
                                                   const std::optional<std::string>& masterKey) const {
    // A null would be dumped as the text null; sending {} keeps the body an object.
    return newRequestParams(data.is_null() ? "{}" : data.dump(), masterKey);
}

Halvern::RequestParams Halvern::buildFileParams(const json& data) const { return buildRequestParams(data); }

// Pairs come out in key order, joined by '&', with both sides escaped. Anything that is not an
// object gives empty text.
std::string Halvern::buildQueryParams(const json& query) {
    if (!query.is_object()) return {};
    std::string text;
    for (const auto& [key, value] : query.items()) {
        if (!text.empty()) text += '&';
        // The "where" filter is sent as JSON even when it is a plain string, so it keeps its
        // quotes; other strings go without them.
        const std::string valueText = key == "where" ? value.dump() : scalarText(value);
        text += engine::urlEscape(key) + "=" + engine::urlEscape(valueText);
    }
    return text;
}

// Headers for an upload: the content type is the file's own, no session token is added, and the
// longer-running transfer has its own timeout setting. The caller fills in the body.
Halvern::RequestParams Halvern::newFileParams(std::string_view contentType, const std::string& filename) const {
    RequestParams params;
    params.headers = {{"X-Halvern-APP-ID", appId},
                      {"X-Halvern-API-KEY", apiKey},
                      {"Content-Type", std::string(contentType)},
                      {"filename", filename}};
    params.timeoutSeconds = uploadTimeoutSeconds;
    return params;
}

std::optional<std::string_view> Halvern::getMimeType(const std::string& filename) {
    std::string lower = filename;
    // Lowercasing lets "PHOTO.JPG" match ".jpg". The lambda takes an unsigned char because
    // tolower() is undefined for negative values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [fragment, type] : kMimeTypes) {
        if (lower.find(fragment) != std::string::npos) return type;
    }
    return std::nullopt;
}

// ---- Sending and answers ----

uint64_t Halvern::start(engine::HttpRequest request, std::string_view kind, Callback callback,
                        ProgressCallback progressCallback) {
    // The handle is known only once request() returns; its callback runs from a later poll().
    auto handle = std::make_shared<uint64_t>(0);
    request.maxResponseBytes = maxAnswerBytes;
    if (progressCallback) {
        // Both lambdas share the handle through the pointer, so they see the number assigned after
        // they were created. A plain copy would stay 0 and match no queue entry.
        request.onProgress = [this, handle](double sent, double) { onProgress(*handle, sent); };
    }
    *handle = http_.request(std::move(request),
                            [this, handle](const engine::HttpResponse& response) { onResponse(*handle, response); });
    inFlight_.push_back(*handle);
    // The handle is the key by which onResponse(), onProgress() and cancelRequest() find this
    // entry; kind later becomes the record's requestType.
    requestQueue.push_back({*handle, std::string(kind), std::move(callback), std::move(progressCallback)});
    return *handle;
}

// Sends data as a JSON body with any method; callers with nothing to say pass an empty object. The
// master key header is added only when a key is given.
uint64_t Halvern::sendRequest(const std::string& uri, const json& data, std::string_view kind, std::string_view method,
                              Callback callback, const std::optional<std::string>& masterKey) {
    RequestParams params = buildRequestParams(data, masterKey);
    engine::HttpRequest request;
    request.method = std::string(method);
    request.url = uri;
    request.headers = std::move(params.headers);
    request.body = std::move(params.body);
    request.timeoutSeconds = params.timeoutSeconds;
    return start(std::move(request), kind, std::move(callback));
}

uint64_t Halvern::sendQuery(const std::string& uri, const json& query, std::string_view kind, Callback callback) {
    // Encoded once, because both the URL and the body use this text. With an empty query the URL
    // ends in a bare "?".
    const std::string text = buildQueryParams(query);
    RequestParams params = newRequestParams(text);
    engine::HttpRequest request;
    request.method = std::string(GET);
    request.url = uri + "?" + text;
    request.headers = std::move(params.headers);
    request.body = std::move(params.body);
    request.timeoutSeconds = params.timeoutSeconds;
    return start(std::move(request), kind, std::move(callback));
}

// The three switches work independently and see the outcome before the callback does. The first
// prints the raw body, the second the mapped record, the third shows a dialog.
void Halvern::showDiagnostics(const engine::HttpResponse& response, const HalvernResponse& record) {
    if (showJSON && print) print(mask(response.body));
    if (showStatus) printTable(record.toJson());
    if (showAlert && alerts_) {
        std::string text = "Success";
        if (record.error) {
            text = "error: " + *record.error + "\n";
            if (record.errorCode) text += "errorCode: " + std::to_string(*record.errorCode);
        }
        alerts_->showAlert("Halvern!", mask(text), {"OK"}, [](int) {});
    }
}

void Halvern::onResponse(uint64_t requestId, const engine::HttpResponse& response) {
    std::erase(inFlight_, requestId);
    // The player sees "Resource Not Found" for this, as for any 4xx; the log says what it is.
    if (!response.isError && response.status == 401 && !refusalLogged_) {
        refusalLogged_ = true;
        engine::logWarn("score server " + appId +
                        " refused the app id and API key (HTTP 401): apiKey in the settings must be the key in the "
                        "server's server.json, and serverAddress the address that file names as its appId");
    }
    Mapped mapped = mapAnswer(response);
    if (!mapped.error && mapped.result.is_object()) {
        const auto token = mapped.result.find("sessionToken");
        if (token != mapped.result.end() && token->is_string()) setSessionToken(token->get<std::string>());
    }
    HalvernResponse record;
    record.requestId = requestId;
    record.result = std::move(mapped.result);
    record.error = std::move(mapped.error);
    record.errorCode = mapped.errorCode;

    Callback callback;
    const auto entry = std::find_if(requestQueue.begin(), requestQueue.end(),
                                    [requestId](const QueueEntry& e) { return e.requestId == requestId; });
    if (entry != requestQueue.end()) {
        record.requestType = entry->requestType;
        callback = std::move(entry->_callback);
        requestQueue.erase(entry);
    }
    showDiagnostics(response, record);
    if (callback) {
        callback(record);
    } else {
        dispatcher.dispatchEvent(record);
    }
}

void Halvern::onProgress(uint64_t requestId, double bytesTransferred) {
    const auto entry = std::find_if(requestQueue.begin(), requestQueue.end(),
                                    [requestId](const QueueEntry& e) { return e.requestId == requestId; });
    // Progress for a cancelled or finished request finds no entry and is dropped.
    if (entry == requestQueue.end() || !entry->_progress_callback) return;
    HalvernProgress progress;
    progress.requestId = requestId;
    progress.bytesTransferred = bytesTransferred;
    auto fn = entry->_progress_callback;  // a copy: the callback may cancel its own request
    fn(progress);
}

// ---- Operations ----

std::string Halvern::path(std::initializer_list<std::string_view> segments) const {
    std::string out;
    for (const auto segment : segments) {
        if (!out.empty()) out += '/';
        out += engine::urlEscape(segment);  // a "/", "?" or NUL in a part stays inside that part
    }
    return getEndpoint(out);
}

uint64_t Halvern::refuse(const std::string& what, std::string_view kind, Callback callback) {
    engine::logWarn("online: refused to send a request with " + what);
    // Answered like a request that found no network, on a later poll, through the same queue.
    auto handle = std::make_shared<uint64_t>(0);
    *handle = http_.refuse("Refused: " + what,
                           [this, handle](const engine::HttpResponse& response) { onResponse(*handle, response); });
    inFlight_.push_back(*handle);
    requestQueue.push_back({*handle, std::string(kind), std::move(callback), {}});
    return *handle;
}

// Throws to the caller directly instead of reporting through the callback. Callers run it first,
// which also makes their later use of *sessionToken valid.
void Halvern::requireSession() const {
    if (!sessionToken) throw std::invalid_argument(kSessionRequired);
}

// Common fields of the analytics calls; addEvent() adds the event and its tag to them.
json Halvern::deviceInfo() const {
    return {{"deviceType", getPlatform()},
            {"appName", appName},
            {"appVersion", appVersion},
            {"deviceModel", platform_.model}};
}

// Common fields of the device calls, which add their own action, tag or badge count.
json Halvern::devicePush(const std::string& deviceToken) const {
    return {{"devicePlatform", getPlatform()}, {"deviceToken", deviceToken}};
}

uint64_t Halvern::createObject(const std::string& className, const json& data, Callback callback) {
    return sendRequest(path({OBJECT, className}), data, OBJECT, POST, std::move(callback));
}

uint64_t Halvern::getObject(const std::string& className, const std::string& objectId, Callback callback) {
    if (!isObjectId(objectId)) return refuse("an object id outside its alphabet", OBJECT, std::move(callback));
    return sendRequest(path({OBJECT, className, objectId}), json::object(), OBJECT, GET, std::move(callback));
}

uint64_t Halvern::updateObject(const std::string& className, const std::string& objectId, const json& data,
                               Callback callback) {
    if (!isObjectId(objectId)) return refuse("an object id outside its alphabet", OBJECT, std::move(callback));
    return sendRequest(path({OBJECT, className, objectId}), data, OBJECT, PUT, std::move(callback));
}

uint64_t Halvern::getObjects(const std::string& className, const json& query, Callback callback) {
    // A null query is treated as no filter.
    return sendQuery(path({OBJECT, className}), query.is_null() ? json::object() : query, OBJECT, std::move(callback));
}

uint64_t Halvern::deleteObject(const std::string& className, const std::string& objectId, Callback callback) {
    if (!isObjectId(objectId)) return refuse("an object id outside its alphabet", OBJECT, std::move(callback));
    return sendRequest(path({OBJECT, className, objectId}), json::object(), OBJECT, DELETE, std::move(callback));
}

uint64_t Halvern::run(const std::string& functionName, const json& params, Callback callback) {
    return sendRequest(path({CLOUD, functionName}), params.is_null() ? json::object() : params, CLOUD, POST,
                       std::move(callback));
}

// Runs the "leaderboard" cloud function on a copy of the query. An "action" already in the query
// is overwritten. No request id is returned, so the caller cannot cancel it by id.
void Halvern::getObjectCount(const json& query, Callback callback) {
    json params = query.is_object() ? query : json::object();
    params["action"] = "getObjectCount";
    run("leaderboard", params, std::move(callback));
}

uint64_t Halvern::getUser(const std::string& userId, Callback callback) {
    if (!isObjectId(userId)) return refuse("a user id outside its alphabet", USER, std::move(callback));
    return sendRequest(path({USER, userId}), json::object(), USER, GET, std::move(callback));
}

uint64_t Halvern::registerUser(const json& user, Callback callback) {
    json record = user.is_object() ? user : json::object();
    // Works on the copy, leaving the caller's record unchanged. A numeric password is turned into
    // text first, so 1234 is sent as "MTIzNA==".
    if (record.contains("password")) record["password"] = engine::base64Encode(scalarText(record["password"]));
    return sendRequest(path({USER}), record, USER, POST, std::move(callback));
}

uint64_t Halvern::updateUser(const json& user, Callback callback) {
    requireSession();
    // The token is part of the path here as well as a header.
    return sendRequest(path({USER, *sessionToken}), user, USER, PUT, std::move(callback));
}

uint64_t Halvern::loginUser(const std::string& emailOrFacebookId, const std::optional<std::string>& password,
                            Callback callback) {
    json query;
    // An id with a password is sent as an email login; an id without one is sent as fb_id. In
    // either case onResponse() stores the token from the answer.
    if (!emailOrFacebookId.empty() && password) {
        query = {{"email", emailOrFacebookId}, {"password", engine::base64Encode(*password)}};
    } else {
        query = {{"fb_id", emailOrFacebookId}};
    }
    return sendQuery(path({LOGIN}), query, LOGIN, std::move(callback));
}

uint64_t Halvern::logoutUser(Callback callback) {
    requireSession();
    return sendQuery(path({LOGOUT}), json::object(), LOGOUT, std::move(callback));
}

uint64_t Halvern::getMe(Callback callback) {
    requireSession();
    // The path names no user; the token travels only in the header.
    return sendQuery(path({USER, "me"}), json::object(), USER, std::move(callback));
}

uint64_t Halvern::requestPassword(const std::string& email, Callback callback) {
    if (email.empty()) throw std::invalid_argument("Email address missing.");
    return sendQuery(path({RESET}), {{"email", email}}, RESET, std::move(callback));
}

uint64_t Halvern::linkUserDevice(const std::string& deviceToken, const std::string& pushbotsAction, Callback callback) {
    requireSession();
    // Linking and unlinking send the same fields to the same path and differ only in the action.
    json data = devicePush(deviceToken);
    data["action"] = "adddevice";
    data["pushbotsAction"] = pushbotsAction;
    return sendRequest(path({USER, *sessionToken}), data, USER, PUT, std::move(callback));
}

uint64_t Halvern::unlinkUserDevice(const std::string& deviceToken, const std::string& pushbotsAction,
                                   Callback callback) {
    requireSession();
    json data = devicePush(deviceToken);
    data["action"] = "removedevice";
    data["pushbotsAction"] = pushbotsAction;
    return sendRequest(path({USER, *sessionToken}), data, USER, PUT, std::move(callback));
}

uint64_t Halvern::addInstallation(const std::string& deviceToken, const std::string& tags) {
    json data = devicePush(deviceToken);
    data["tags"] = tags;
    // The literal "push/" keeps its closing slash, which path() would not produce. Adding uses
    // POST and removing uses PUT on the same URL.
    return sendRequest(getEndpoint("push/"), data, PUSH, POST);
}

uint64_t Halvern::removeInstallation(const std::string& deviceToken) {
    return sendRequest(getEndpoint("push/"), devicePush(deviceToken), PUSH, PUT);
}

uint64_t Halvern::addDeviceTag(const std::string& deviceToken, const std::string& tag) {
    json data = devicePush(deviceToken);
    data["tag"] = tag;
    return sendRequest(path({PUSH, "tag"}), data, PUSH, POST);
}

uint64_t Halvern::removeDeviceTag(const std::string& deviceToken, const std::string& tag) {
    json data = devicePush(deviceToken);
    data["tag"] = tag;
    return sendRequest(path({PUSH, "tag"}), data, PUSH, PUT);
}

uint64_t Halvern::setBadgeCount(const std::string& deviceToken, int badgeCount) {
    json data = devicePush(deviceToken);
    data["badgeCount"] = badgeCount;
    return sendRequest(path({PUSH, "badge"}), data, PUSH, PUT);
}

// A missing filename throws, while an unsupported type or unreadable file returns nothing. In
// those cases no request starts and the callback is not called.
std::optional<uint64_t> Halvern::uploadFile(const json& file, Callback callback, ProgressCallback progressCallback) {
    // value() throws on anything but an object, so the type is tested first and other input ends
    // in the exception below.
    const std::string filename = file.is_object() ? file.value("filename", std::string()) : std::string();
    if (filename.empty()) throw std::invalid_argument("A filename is required in the meta table");
    const auto type = getMimeType(filename);
    if (!type) {
        if (print) print("Content type not supported");
        return std::nullopt;
    }
    const std::string baseDir = file.value("baseDir", std::filesystem::temp_directory_path().string());
    std::ifstream in(std::filesystem::path(baseDir) / filename, std::ios::binary);
    std::string bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reading through stream buffer iterators does not set the end-of-file or fail flags, so
    // reaching the end does not trip this test. An empty file passes and is sent with an empty
    // body.
    if (!in || in.bad()) {
        if (print) print("File could not be read: " + filename);
        return std::nullopt;
    }
    RequestParams params = newFileParams(*type, filename);
    engine::HttpRequest request;
    request.method = std::string(PUT);
    const std::string destDir = file.value("destDir", std::string());
    // An empty destDir is left out, since as a segment it would add a trailing slash.
    request.url = destDir.empty() ? path({FILE}) : path({FILE, destDir});
    request.headers = std::move(params.headers);
    request.body = std::move(bytes);
    request.timeoutSeconds = params.timeoutSeconds;
    return start(std::move(request), FILE, std::move(callback), std::move(progressCallback));
}

uint64_t Halvern::appOpened(Callback callback) {
    return sendRequest(path({ANALYTICS, "opened"}), deviceInfo(), ANALYTICS, POST, std::move(callback));
}

uint64_t Halvern::addEvent(const std::string& eventType, const std::string& eventTag, Callback callback) {
    // Both parts are checked before the device fields are gathered, so an incomplete event sends
    // nothing.
    if (eventType.empty() || eventTag.empty())
        throw std::invalid_argument("addEvent(): Requires eventType and eventTag");
    json data = deviceInfo();
    data["event"] = eventType;
    data["tag"] = eventTag;
    return sendRequest(path({ANALYTICS, "event"}), data, ANALYTICS, POST, std::move(callback));
}

uint64_t Halvern::removeEvent(const std::string& eventType, const std::string& eventTag, int amount,
                              Callback callback) {
    if (eventType.empty() || eventTag.empty()) {
        throw std::invalid_argument("removeEvent(): Requires eventType and eventTag");
    }
    const json data = {{"event", eventType}, {"tag", eventTag}, {"amount", amount}};
    return sendRequest(path({ANALYTICS, "event-remove"}), data, ANALYTICS, POST, std::move(callback));
}

// Shorthand that removes a single occurrence by passing an amount of 1.
uint64_t Halvern::removeEvent(const std::string& eventType, const std::string& eventTag, Callback callback) {
    return removeEvent(eventType, eventTag, 1, std::move(callback));
}

uint64_t Halvern::dropEvent(const std::string& eventType, Callback callback) {
    if (eventType.empty()) throw std::invalid_argument("dropEvent(): Requires eventType");
    // Sends the event name alone; dropEventTag() sends a tag with it, to a different path.
    return sendRequest(path({ANALYTICS, "event-drop"}), {{"event", eventType}}, ANALYTICS, POST, std::move(callback));
}

uint64_t Halvern::dropEventTag(const std::string& eventType, const std::string& eventTag, Callback callback) {
    if (eventType.empty() || eventTag.empty()) {
        throw std::invalid_argument("dropEventTag(): Requires eventType and eventTag");
    }
    const json data = {{"event", eventType}, {"tag", eventTag}};
    return sendRequest(path({ANALYTICS, "event-tag-drop"}), data, ANALYTICS, POST, std::move(callback));
}

}  // namespace quillow
