#pragma once
// The HTTP API under /1/: object routes for the score classes and the "leaderboard" cloud
// function. Transport-free: takes a parsed request and answers it through a callback, at once
// (validation, ranks from memory) or later from the writer, a reader or a hashing thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "server/config.h"
#include "server/geo.h"
#include "server/object_id.h"
#include "server/password_hasher.h"
#include "server/progress_store.h"
#include "server/recording_check.h"
#include "server/storage.h"
#include "server/verifier.h"
#include "server/verify_queue.h"
#include "server/work_pool.h"

namespace quillow::server {

struct ApiRequest {
    std::string method;        // "GET", "POST", "PUT", "DELETE"
    std::string target;        // path and query, as sent
    std::string appId;         // X-Halvern-APP-ID
    std::string apiKey;        // X-Halvern-API-KEY
    std::string sessionToken;  // X-Halvern-Session-Token, from a login
    std::string body;
    std::string remoteAddress;
    std::string client;         // who the per-address limits count (an IPv6 client by its /64)
    bool limitsExempt = false;  // a local client, not held to the per-address limits
    // True once the client has hung up or closed its sending side: queued password hashes for it are
    // dropped (the costly work a client could send and walk away from).
    std::function<bool()> clientGone;
    // True once the connection is reset: queued reads for it are dropped. A client that only closed
    // its sending side after its request still waits for the answer, and gets it.
    std::function<bool()> clientReset;
};

struct ApiResponse {
    int status = 200;
    std::string body;      // always a JSON object
    int retryAfter = 0;    // seconds, sent as Retry-After when set
    bool dropped = false;  // the client had gone: close without answering
    std::string cause;     // for the log only, never sent
};
using ApiReply = std::function<void(ApiResponse)>;

// Error codes sent in "errorCode". Failures of the request itself also carry an HTTP status;
// refusals of its content come with status 200, as clients read "error" from the body.
namespace error_code {
constexpr int internal = 1;
constexpr int objectNotFound = 101;
constexpr int invalidQuery = 102;
constexpr int invalidField = 105;
constexpr int invalidJson = 107;
constexpr int invalidRecording = 150;   // the recording sent with a score; the rest of the upload was fine
constexpr int recordingMismatch = 151;  // the recording replays to another score: nothing stored
constexpr int sameGame = 152;           // the recording's game is already another record's: nothing stored
constexpr int unknownAction = 141;
constexpr int usernameTaken = 202;
constexpr int loginFailed = 203;
constexpr int writeTokenRefused = 209;
constexpr int unauthorized = 401;
constexpr int routeNotFound = 404;
constexpr int methodNotAllowed = 405;
constexpr int bodyTooLarge = 413;
constexpr int tooManyRequests = 429;
constexpr int busy = 503;
}  // namespace error_code

class CityTable;

class Api {
public:
    Api(const ServerConfig& config, Storage& storage, CountryLookup& countries);
    ~Api();
    // Answers exactly once through `reply`, from whichever thread finished the work.
    void handle(ApiRequest request, const ApiReply& reply);
    // The same, waiting for the answer (tools and tests).
    ApiResponse handleNow(ApiRequest request);

    // A JSON error body in the shape clients expect.
    static ApiResponse error(int status, int code, const std::string& text);
    static ApiResponse busy();  // 503 with Retry-After

private:
    using Request = std::shared_ptr<const ApiRequest>;
    void dispatch(const Request& request, const ApiReply& reply);
    void createObject(const std::string& cls, const Request& request, const ApiReply& reply);
    void queryObjects(const std::string& cls, const std::string& queryText, const Request& request,
                      const ApiReply& reply);
    void updateObject(const std::string& cls, const std::string& id, const Request& request, const ApiReply& reply);
    void leaderboard(const Request& request, const ApiReply& reply);
    void addScore(const nlohmann::json& body, const Request& request, const ApiReply& reply);
    void account(const nlohmann::json& body, const std::string& action, const Request& request, const ApiReply& reply);
    // The "progress" cloud function: a player's progress account, and each finished game sent to it
    // (server/progress.h).
    void progress(const Request& request, const ApiReply& reply);
    void createProgress(const nlohmann::json& body, const Request& request, const ApiReply& reply);
    void addProgressGame(const nlohmann::json& body, const Request& request, const ApiReply& reply);
    // Whether a replayed score's game was followed in its player's progress and earned its start
    // there; "" when it was (or progress is not required), else why not.
    std::string progressShortfall(const std::optional<ProgressGame>& game, const RecordingSummary& summary) const;
    // A score whose recording is a game its player's progress replayed and counted needs no second replay.
    bool alreadyReplayed(const std::optional<ProgressGame>& game, const std::string& shortfall,
                         const RecordingSummary& summary) const;
    // Work answers, or gives what is to be done next (handing the answer on) once its thread is released.
    using Outcome = std::variant<ApiResponse, std::function<void()>>;
    using Work = std::function<Outcome()>;
    // Runs `work` on a reader or hashing thread, answering 503 when the pool is swamped or it started late.
    void runOn(WorkPool& pool, const Request& request, const ApiReply& reply, Work work,
               const std::function<void()>& finally, bool halfClosedIsGone);
    void onReader(const Request& request, const ApiReply& reply, Work work);
    void onHasher(const Request& request, const ApiReply& reply, Work work);
    // Replays `recording` in the verifier pool and hands on a verified outcome with its game, or a
    // score that could not be checked; every other outcome is answered there and nothing is
    // stored (`then` is not run): a recording the game cannot read or that replays to another
    // score is refused, a full line or a second upload past the address's share is told to come
    // back (503, 429).
    void verifyThen(std::string recording, const RecordingSummary& summary, const std::string& cls, std::int64_t score,
                    const std::string& address, const ApiReply& reply,
                    std::function<void(const VerifyOutcome&, std::optional<Game>)> then);
    // Ranks and lists by score over verified records alone, unless the operator asked for all.
    void rankedOnly(Query& query, bool counting) const;
    // Watching verified games (server/watch_routes.cpp).
    void recording(const std::string& objectId, const Request& request, const ApiReply& reply);
    void topGames(const std::string& queryText, const Request& request, const ApiReply& reply);
    std::string watchLink(const std::string& objectId) const;  // empty without a public address
    void addWatchLink(nlohmann::json& answerRecord) const;     // a verified record's "watchUrl"
    bool authorized(const ApiRequest& request) const;
    std::int64_t wallClock() const;
    std::string sessionFor(const std::string& userId) const;
    bool sessionValid(const std::string& token, const std::string& userId) const;

    const ServerConfig& config_;
    Storage& storage_;
    ProgressStore progress_{storage_};
    CountryLookup& countries_;
    ObjectIds ids_;
    std::string dummyHash_;  // checked against when a user is unknown, so both failures take as long
    std::string sessionKey_;
    std::mutex hashingMutex_;
    std::set<std::string> hashing_;  // clients with a password hash queued or running
    // Before the readers: a reader's job may hand work to it while the readers finish.
    std::unique_ptr<VerifyQueue> verifyQueue_;  // in front of the verifier; stopped before it goes
    std::unique_ptr<Verifier> verifier_;
    std::unique_ptr<WorkPool> readers_;
    std::unique_ptr<PasswordHasher> passwords_;  // before the pool whose threads use it
    std::unique_ptr<WorkPool> hashers_;
    std::unique_ptr<CityTable> cities_;  // for nearestCity; none without --cities
};

// Deepest nesting of arrays and objects in a JSON text (strings skipped); stops counting past `cap`.
int jsonDepth(const std::string& text, int cap);
std::string percentDecode(const std::string& text, bool& ok);
std::string isoDate(std::int64_t unixSeconds);

}  // namespace quillow::server
