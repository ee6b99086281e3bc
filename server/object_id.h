#pragma once
// Object ids: 10 characters of 0-9A-Za-z, read as a base-62 number whose digits sort like the
// characters. New ids grow with the clock, so every index keyed by them takes a new record at its
// end instead of at a random page. An id holds, from its first character on: the second it was
// made in, the start number of the server that made it (taken from the database at each start,
// so servers sharing a database, and the starts of one server, never share it), and a count of
// that server's ids in that second, begun at a random point.
#include <cstdint>
#include <mutex>
#include <string>

namespace quillow::server {

class ObjectIds {
public:
    static constexpr std::int64_t kNodes = 1024;             // start numbers in use at once
    static constexpr std::int64_t kPerSecond = 1 << 17;      // ids a server makes in one second
    static constexpr std::int64_t kEpoch = 1'577'836'800;    // 2020-01-01T00:00:00Z; ids last 198 years
    static constexpr std::int64_t kSeconds = 6'253'267'570;  // 62^10 / (kNodes * kPerSecond)

    explicit ObjectIds(std::int64_t startNumber);
    // Strictly greater than every id this maker made before, whatever the clock does. Thread-safe.
    std::string next();
    std::string next(std::int64_t unixSeconds);  // at the given clock reading

private:
    std::mutex mutex_;
    const std::int64_t node_;
    std::int64_t second_ = -1;  // since kEpoch
    std::int64_t count_ = 0;
};

}  // namespace quillow::server
