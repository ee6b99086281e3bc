#pragma once
// The browser build, served from a folder at / beside the API. Every file is read (and compressed)
// when the folder is scanned, so a request's path is only ever a key into that list and never
// reaches the filesystem: "..", encoded slashes and symbolic links pointing out of the folder find
// nothing. A file that changed on disk, or a name not found, has the folder scanned again (at most
// once a second), so a rebuild is served without a restart.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::server {

struct StaticRequest {
    std::string_view method;  // GET or HEAD; anything else is answered 405
    std::string_view target;  // path and query, as sent
    std::string_view acceptEncoding;
    std::string_view ifNoneMatch;
    std::string_view ifModifiedSince;
};

struct StaticAnswer {
    int status = 200;                                          // 200, 304, 404 or 405
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type, ETag, Cache-Control, ...
    std::shared_ptr<const std::string> body;                   // what the representation holds; null for 304
    bool headOnly = false;                                     // HEAD: the length of `body` without its bytes
};

class StaticFiles {
public:
    // Throws when `root` is not a readable folder.
    explicit StaticFiles(const std::string& root);
    StaticAnswer serve(const StaticRequest& request);
    std::size_t fileCount() const;
    // A file made by the server (the page's settings), served at `path` unless DIR has one of its own.
    void provide(const std::string& path, const std::string& type, const std::string& content);

private:
    struct File;
    void scan();
    bool rescanAllowed();
    std::shared_ptr<const File> find(const std::string& path) const;

    std::string root_;  // canonical
    mutable std::shared_mutex mutex_;
    std::map<std::string, std::shared_ptr<const File>> files_;     // by URL path, "/index.html"
    std::map<std::string, std::shared_ptr<const File>> provided_;  // made by the server
    std::mutex scanMutex_;
    std::chrono::steady_clock::time_point lastScan_{};
};

std::string contentTypeFor(std::string_view path);
// Names carrying a hash of their content ("quillow.3f2a9c1d.wasm") never change and may be cached
// for good; the others are revalidated.
bool contentHashed(std::string_view path);
// The encoding to send of those a client accepts: "br", "gzip" or "" (identity).
std::string chooseEncoding(std::string_view acceptEncoding, bool haveBrotli, bool haveGzip);

}  // namespace quillow::server
