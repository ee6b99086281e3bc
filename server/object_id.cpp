#include "server/object_id.h"

#include <sodium.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace quillow::server {
namespace {

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kLength = 10;

}  // namespace

ObjectIds::ObjectIds(std::int64_t startNumber) : node_(((startNumber % kNodes) + kNodes) % kNodes) {
    // libsodium is to be started before its first use.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
}

std::string ObjectIds::next() { return next(static_cast<std::int64_t>(std::time(nullptr))); }

std::string ObjectIds::next(std::int64_t unixSeconds) {
    std::int64_t value = 0;
    {
        std::lock_guard lock(mutex_);
        const std::int64_t second = std::clamp<std::int64_t>(unixSeconds - kEpoch, 0, kSeconds - 1);
        // A new second starts its count at a random point in its lower half, so an id does not
        // tell how many were made before it in its second. A clock set back keeps counting in the
        // second already reached; a second that runs out of counts goes on in the next one.
        if (second > second_) {
            second_ = second;
            count_ = randombytes_uniform(kPerSecond / 2);
        } else if (++count_ == kPerSecond) {
            second_ = std::min(second_ + 1, kSeconds - 1);
            count_ = randombytes_uniform(kPerSecond / 2);
        }
        value = (second_ * kNodes + node_) * kPerSecond + count_;
    }
    std::string id(kLength, '0');
    for (int i = kLength - 1; i >= 0; --i, value /= 62) id[static_cast<std::size_t>(i)] = kDigits[value % 62];
    return id;
}

}  // namespace quillow::server
