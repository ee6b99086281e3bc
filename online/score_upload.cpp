#include "online/score_upload.h"

#include "engine/net/encoding.h"

namespace quillow {

namespace {
constexpr int64_t kInvalidField = 105;
constexpr int64_t kInvalidRecording = 150;
constexpr int64_t kBodyTooLarge = 413;
}  // namespace

bool refusesRecording(const HalvernResponse& r) {
    if (!r.error || !r.errorCode) return false;
    return *r.errorCode == kInvalidField || *r.errorCode == kInvalidRecording || *r.errorCode == kBodyTooLarge;
}

void updateScore(Halvern& halvern, const std::string& className, const std::string& objectId, nlohmann::json data,
                 const std::optional<std::string>& recording, Halvern::Callback done) {
    if (!recording) {
        halvern.updateObject(className, objectId, data, std::move(done));
        return;
    }
    nlohmann::json withRecording = data;
    withRecording["recording"] = engine::base64Encode(*recording);
    Halvern* client = &halvern;  // the answer comes from this client, so it is still there
    halvern.updateObject(className, objectId, withRecording,
                         [client, className, objectId, data = std::move(data), done](const HalvernResponse& r) {
                             if (!refusesRecording(r)) return done(r);
                             client->updateObject(className, objectId, data, done);
                         });
}

}  // namespace quillow
