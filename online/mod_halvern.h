#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/net/http.h"
#include "engine/platform/platform.h"

namespace quillow {

// The one record every request ends with, handed to its callback or to the dispatcher.
// Callers test `error` first and read `result` only when it is absent.
struct HalvernResponse {
    std::string name = "halvernResponse";
    uint64_t requestId = 0;
    std::string requestType;  // the request kind; empty (NIL) when no queue entry matched
    nlohmann::json result;    // null when the answer had none
    std::optional<std::string> error;
    std::optional<int64_t> errorCode;

    nlohmann::json toJson() const;
};

// Upload progress, delivered to the upload's progress callback.
struct HalvernProgress {
    std::string name = "halvernProgress";
    uint64_t requestId = 0;
    nlohmann::json response;     // always none while uploading
    std::optional<long> status;  // none: the transfer reports no status while it runs
    std::string phase = "progress";
    double bytesTransferred = 0;
};

// Receives the records of requests sent without a callback.
class HalvernDispatcher {
public:
    using Listener = std::function<void(const HalvernResponse&)>;
    int addEventListener(const std::string& name, Listener fn);
    void removeEventListener(int id);
    // Runs the listeners of event.name; true when at least one listened.
    bool dispatchEvent(const HalvernResponse& event);

private:
    struct Entry {
        int id;
        std::string name;
        Listener fn;
    };
    std::vector<Entry> listeners_;
    int nextId_ = 1;
};

struct HalvernSettings {
    std::string appId;   // server address ("host" or "host:port"), a setting
    std::string apiKey;  // a setting; never shown or logged
    bool https = false;
};

// The game's client for its backend: forms the request URI, attaches the identifying headers,
// encodes the data as a JSON body or a query string, keeps the requests in flight and turns
// every HTTP outcome into one HalvernResponse.
//
// Client-side codes besides the HTTP statuses and the server's own:
//   -1 "Timed out" (no answer: time-out or network failure), -2 "Data could not be decoded",
//   -3 an HTTP status outside 200..599 ("Unexpected HTTP status N"),
//   -4 a 2xx/3xx answer whose JSON is not an object ("Server answer is not an object"),
//   -99 "Server output missing.  Use halvern.output()" (a body of JSON null).
class Halvern {
public:
    using Callback = std::function<void(const HalvernResponse&)>;
    using ProgressCallback = std::function<void(const HalvernProgress&)>;

    static constexpr std::string_view NIL = "";
    static constexpr std::string_view ERROR = "ERROR";
    static constexpr int EXPIRED = 101;

    static constexpr std::string_view USER = "users";
    static constexpr std::string_view PUSH = "push";
    static constexpr std::string_view OBJECT = "objects";
    static constexpr std::string_view ANALYTICS = "analytics";
    static constexpr std::string_view CLOUD = "code";
    static constexpr std::string_view FILE = "files";
    static constexpr std::string_view LOGIN = "login";
    static constexpr std::string_view LOGOUT = "logout";
    static constexpr std::string_view RESET = "requestPasswordReset";

    static constexpr std::string_view POST = "POST";
    static constexpr std::string_view GET = "GET";
    static constexpr std::string_view PUT = "PUT";
    static constexpr std::string_view DELETE = "DELETE";

    static constexpr std::string_view TEXT = "text/plain";
    static constexpr std::string_view PNG = "image/png";
    static constexpr std::string_view JPG = "image/jpeg";
    static constexpr std::string_view MOV = "video/quicktime";
    static constexpr std::string_view M4V = "video/x-m4v";
    static constexpr std::string_view MP4 = "video/mp4";
    static constexpr std::string_view ZIP = "application/zip";
    static constexpr std::string_view PDF = "application/pdf";
    static constexpr std::string_view DOC = "application/msword";
    static constexpr std::string_view XLS = "application/excel";

    static constexpr int kTimedOut = -1;
    static constexpr int kUndecodable = -2;
    static constexpr int kUnexpectedStatus = -3;
    static constexpr int kNotAnObject = -4;
    static constexpr int kTooLarge = -5;
    static constexpr int kCutOff = -6;
    static constexpr int kOutputMissing = -99;

    struct QueueEntry {
        uint64_t requestId = 0;
        std::string requestType;
        Callback _callback;
        ProgressCallback _progress_callback;
    };

    struct RequestParams {
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        double timeoutSeconds = 0;
    };

    Halvern(engine::HttpClient& http, const engine::PlatformInfo& platform, engine::Alerts* alerts = nullptr);
    ~Halvern();  // cancels what is still in flight: no callback runs after the client is gone
    Halvern(const Halvern&) = delete;
    Halvern& operator=(const Halvern&) = delete;

    std::string appId;
    std::string apiKey;
    bool showStatus = false;
    bool showAlert = false;
    bool showJSON = false;
    std::string endpoint = "halvern/1/";
    std::optional<std::string> sessionToken;
    HalvernDispatcher dispatcher;
    std::vector<QueueEntry> requestQueue;  // oldest first

    // Device-info fields of the analytics calls.
    std::string appName = "Quillow";
    std::string appVersion = "1.0";
    // Every JSON and query request's time-out, connect included; uploads have their own.
    double requestTimeoutSeconds = 30;
    double uploadTimeoutSeconds = 60;
    // No answer of the protocol comes near this; a longer one is refused before it is parsed on
    // the game thread.
    size_t maxAnswerBytes = 256 * 1024;
    // Where the diagnostics go (the log by default). The API key is masked before anything is printed.
    std::function<void(const std::string&)> print;

    void init(const HalvernSettings& settings);

    // The alphabets of what the server hands out and the game sends back in headers and paths:
    // a session token (letters, digits, ".", "-", "_"; at most 256 bytes) and an object id
    // (letters and digits; at most 32). Anything else is refused with a log line.
    static constexpr size_t kMaxSessionTokenBytes = 256, kMaxObjectIdBytes = 32;
    static bool isSessionToken(std::string_view token);
    static bool isObjectId(std::string_view id);
    // Keeps a token within its alphabet; returns the token kept (the earlier one, or "", when refused).
    std::string setSessionToken(std::string token);
    std::optional<std::string> getSessionToken() const { return sessionToken; }
    void clearSessionToken() { sessionToken.reset(); }

    std::string getEndpoint(std::string_view path) const;
    std::string getPlatform() const;
    void cancelRequest(uint64_t requestId);

    static std::string timestampToISODate(std::optional<int64_t> unixSeconds = std::nullopt);
    // Keys sorted, one line per key; nested records indented by three more blanks.
    static std::string formatTable(const nlohmann::json& record, const std::string& indent = "");
    void printTable(const nlohmann::json& record);

    // Sending: every operation goes through one of these two.
    uint64_t sendRequest(const std::string& uri, const nlohmann::json& data, std::string_view kind = NIL,
                         std::string_view method = POST, Callback callback = {},
                         const std::optional<std::string>& masterKey = std::nullopt);
    uint64_t sendQuery(const std::string& uri, const nlohmann::json& query, std::string_view kind = NIL,
                       Callback callback = {});

    RequestParams newRequestParams(std::string body, const std::optional<std::string>& masterKey = std::nullopt) const;
    RequestParams buildRequestParams(const nlohmann::json& data,
                                     const std::optional<std::string>& masterKey = std::nullopt) const;
    RequestParams buildFileParams(const nlohmann::json& data) const;
    static std::string buildQueryParams(const nlohmann::json& query);
    RequestParams newFileParams(std::string_view contentType, const std::string& filename) const;
    static std::optional<std::string_view> getMimeType(const std::string& filename);

    // The mapping of one finished request, as the HTTP client reports it.
    void onResponse(uint64_t requestId, const engine::HttpResponse& response);
    void onProgress(uint64_t requestId, double bytesTransferred);

    // Objects and cloud functions (what the game uses).
    uint64_t createObject(const std::string& className, const nlohmann::json& data, Callback callback);
    uint64_t getObject(const std::string& className, const std::string& objectId, Callback callback);
    uint64_t updateObject(const std::string& className, const std::string& objectId, const nlohmann::json& data,
                          Callback callback);
    uint64_t getObjects(const std::string& className, const nlohmann::json& query, Callback callback);
    uint64_t deleteObject(const std::string& className, const std::string& objectId, Callback callback);
    uint64_t run(const std::string& functionName, const nlohmann::json& params, Callback callback);
    void getObjectCount(const nlohmann::json& query, Callback callback);

    // Missing required arguments are programming errors: std::invalid_argument with the text the
    // caller needs ("Session token required. Log in.", "Email address missing.", ...).
    // Users.
    uint64_t getUser(const std::string& userId, Callback callback);
    uint64_t registerUser(const nlohmann::json& user, Callback callback);
    uint64_t updateUser(const nlohmann::json& user, Callback callback);
    uint64_t loginUser(const std::string& emailOrFacebookId, const std::optional<std::string>& password,
                       Callback callback);
    uint64_t logoutUser(Callback callback);
    uint64_t getMe(Callback callback);
    uint64_t requestPassword(const std::string& email, Callback callback);
    uint64_t linkUserDevice(const std::string& deviceToken, const std::string& pushbotsAction, Callback callback);
    uint64_t unlinkUserDevice(const std::string& deviceToken, const std::string& pushbotsAction, Callback callback);

    // Push devices: no callback, their records always go to the dispatcher.
    uint64_t addInstallation(const std::string& deviceToken, const std::string& tags = "");
    uint64_t removeInstallation(const std::string& deviceToken);
    uint64_t addDeviceTag(const std::string& deviceToken, const std::string& tag);
    uint64_t removeDeviceTag(const std::string& deviceToken, const std::string& tag);
    uint64_t setBadgeCount(const std::string& deviceToken, int badgeCount);

    // Files: `filename` (required), `baseDir` (default: the temporary directory), `destDir` (optional).
    // None when nothing was sent (a type outside the list, or a file that cannot be read).
    std::optional<uint64_t> uploadFile(const nlohmann::json& file, Callback callback,
                                       ProgressCallback progressCallback = {});

    // Analytics.
    uint64_t appOpened(Callback callback);
    uint64_t addEvent(const std::string& eventType, const std::string& eventTag, Callback callback);
    uint64_t removeEvent(const std::string& eventType, const std::string& eventTag, int amount, Callback callback);
    uint64_t removeEvent(const std::string& eventType, const std::string& eventTag, Callback callback);  // amount 1
    uint64_t dropEvent(const std::string& eventType, Callback callback);
    uint64_t dropEventTag(const std::string& eventType, const std::string& eventTag, Callback callback);

private:
    uint64_t start(engine::HttpRequest request, std::string_view kind, Callback callback,
                   ProgressCallback progressCallback = {});
    std::string path(std::initializer_list<std::string_view> segments) const;  // each part escaped
    // Sends nothing: the callback gets an error record on a later poll, as for a failed request.
    uint64_t refuse(const std::string& what, std::string_view kind, Callback callback);
    nlohmann::json deviceInfo() const;
    nlohmann::json devicePush(const std::string& deviceToken) const;
    void requireSession() const;
    std::string mask(std::string text) const;
    void showDiagnostics(const engine::HttpResponse& response, const HalvernResponse& record);

    engine::HttpClient& http_;
    const engine::PlatformInfo& platform_;
    engine::Alerts* alerts_;
    // Every handle whose answer has not come yet, queued or not, so the destructor can cancel it.
    std::vector<uint64_t> inFlight_;
    bool refusalLogged_ = false;
};

}  // namespace quillow
