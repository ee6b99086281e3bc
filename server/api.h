#pragma once
// The HTTP API under /1/: object routes for the score classes and the "leaderboard" cloud
// function. Transport-free: takes a parsed request, gives a status and a JSON body.
#include <cstdint>
#include <string>

#include "server/config.h"
#include "server/geo.h"
#include "server/storage.h"

namespace quillow::server {

struct ApiRequest {
    std::string method;  // "GET", "POST", "PUT", "DELETE"
    std::string target;  // path and query, as sent
    std::string appId;   // X-Halvern-APP-ID
    std::string apiKey;  // X-Halvern-API-KEY
    std::string body;
    std::string remoteAddress;
};

struct ApiResponse {
    int status = 200;
    std::string body;  // always a JSON object
};

// Error codes sent in "errorCode". Failures of the request itself also carry an HTTP status;
// refusals of its content come with status 200, as clients read "error" from the body.
namespace error_code {
constexpr int internal = 1;
constexpr int objectNotFound = 101;
constexpr int invalidQuery = 102;
constexpr int invalidField = 105;
constexpr int invalidJson = 107;
constexpr int unknownAction = 141;
constexpr int usernameTaken = 202;
constexpr int loginFailed = 203;
constexpr int unauthorized = 401;
constexpr int routeNotFound = 404;
constexpr int methodNotAllowed = 405;
constexpr int bodyTooLarge = 413;
constexpr int tooManyRequests = 429;
}  // namespace error_code

class Api {
public:
    Api(const ServerConfig& config, Storage& storage, CountryLookup& countries);
    ApiResponse handle(const ApiRequest& request);

    // A JSON error body in the shape clients expect.
    static ApiResponse error(int status, int code, const std::string& text);

private:
    struct Route;
    ApiResponse dispatch(const ApiRequest& request);
    ApiResponse createObject(const std::string& cls, const ApiRequest& request);
    ApiResponse queryObjects(const std::string& cls, const std::string& queryText);
    ApiResponse getObject(const std::string& cls, const std::string& id);
    ApiResponse updateObject(const std::string& cls, const std::string& id, const std::string& body);
    ApiResponse deleteObject(const std::string& cls, const std::string& id);
    ApiResponse leaderboard(const ApiRequest& request);
    bool authorized(const ApiRequest& request) const;

    const ServerConfig& config_;
    Storage& storage_;
    CountryLookup& countries_;
    std::string dummyHash_;  // checked against when a user is unknown, so both failures take as long
};

// Deepest nesting of arrays and objects in a JSON text (strings skipped); stops counting past `cap`.
int jsonDepth(const std::string& text, int cap);
std::string percentDecode(const std::string& text, bool& ok);
std::string isoDate(std::int64_t unixSeconds);

}  // namespace quillow::server
