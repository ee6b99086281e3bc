/*
 * Sends a score together with its recording and, when the answer turns the recording down, sends
 * the score once more without it. updateScore and createScore each wrap their own client call in a
 * Send and share sendWithRecording, differing there only in whether a refused game is also worth a
 * second request.
 */
#include "online/score_upload.h"

#include <functional>

#include "engine/net/encoding.h"

namespace quillow {

namespace {
constexpr int64_t kInvalidField = 105;
constexpr int64_t kInvalidRecording = 150;
constexpr int64_t kBodyTooLarge = 413;
constexpr int64_t kRecordingMismatch = 151;
constexpr int64_t kSameGame = 152;

using Send = std::function<void(const nlohmann::json&, Halvern::Callback)>;

// `data` with the recording; if the server refuses the recording, `data` alone.
void sendWithRecording(const Send& send, const nlohmann::json& data, const std::optional<std::string>& recording,
                       bool evenIfGameRefused, Halvern::Callback done) {
    if (!recording) return send(data, std::move(done));
    // A copy, so `data` stays without the field and can serve as the body of the second request.
    nlohmann::json withRecording = data;
    withRecording["recording"] = engine::base64Encode(*recording);
    send(withRecording, [send, data, evenIfGameRefused, done](const HalvernResponse& r) {
        // Code 150 leads to a second request for both callers, code 151 only for createScore. A
        // success passes straight to `done`, since both tests need an error.
        if (!refusesRecording(r) && !(evenIfGameRefused && refusesGame(r))) return done(r);
        send(data, done);
    });
}
}  // namespace

bool refusesGame(const HalvernResponse& r) {
    return r.error && r.errorCode && (*r.errorCode == kRecordingMismatch || *r.errorCode == kSameGame);
}

// An error without a code, such as a lost connection may give, does not count as a refusal: it
// goes to the caller and nothing is resent.
bool refusesRecording(const HalvernResponse& r) {
    if (!r.error || !r.errorCode) return false;
    return *r.errorCode == kInvalidField || *r.errorCode == kInvalidRecording || *r.errorCode == kBodyTooLarge;
}

// The answers come from `halvern` itself, so it is still there when one sends the score again.
void updateScore(Halvern& halvern, const std::string& className, const std::string& objectId,
                 const nlohmann::json& data, const std::optional<std::string>& recording, Halvern::Callback done) {
    Halvern* client = &halvern;
    const Send send = [client, className, objectId](const nlohmann::json& body, Halvern::Callback callback) {
        client->updateObject(className, objectId, body, std::move(callback));
    };
    sendWithRecording(send, data, recording, false, std::move(done));
}

void createScore(Halvern& halvern, const std::string& className, const nlohmann::json& data,
                 const std::optional<std::string>& recording, Halvern::Callback done) {
    Halvern* client = &halvern;
    const Send send = [client, className](const nlohmann::json& body, Halvern::Callback callback) {
        client->createObject(className, body, std::move(callback));
    };
    sendWithRecording(send, data, recording, true, std::move(done));
}

}  // namespace quillow
