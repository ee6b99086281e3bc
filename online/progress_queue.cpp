/*
 * Keeps finished games as numbered files in a folder and uploads them one at a time, oldest first.
 * sendProgress starts a Round, which asks for an account when it has none and then alternates
 * between next and answered until the folder is empty or an answer stops it. The folder is the
 * shared state: each step lists it again instead of holding a list in memory. The following
 * request starts only from the callback of the one before, which keeps the games in the order
 * played.
 */
#include "online/progress_queue.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/core/file_read.h"
#include "engine/core/log.h"
#include "engine/net/encoding.h"
#include "engine/storage/box_store.h"

namespace quillow {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kSuffix = ".qrp";
// Shared by add, which pads to this width, and numberOf, which accepts no other. If the two
// disagreed, games() would not see the files that add writes.
constexpr int kNumberDigits = 12;
constexpr size_t kMaxTokenBytes = 256;
constexpr int64_t kNotFound = 101, kInvalidRecording = 150, kRecordingRefused = 151, kSameGame = 152;
constexpr int64_t kTokenRefused = 209;

// A queued game's place: its file name is its number, so names sort in the order played.
std::optional<long long> numberOf(const fs::path& file) {
    const std::string name = file.filename().string();
    // The whole name has to fit: "000000000042.qrp" is game 42, while "42.qrp" or some other file
    // in the folder is passed over and stays untouched.
    if (name.size() != kNumberDigits + std::string(kSuffix).size() || file.extension() != kSuffix) return std::nullopt;
    const std::string digits = name.substr(0, kNumberDigits);
    if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Cannot throw: the check above left twelve decimal digits, and such a number fits a long
    // long.
    return std::stoll(digits);
}

// The order of the tests matters: the key must exist before j[key] is read on a const object, and
// be a string before get_ref, which throws on another type.
bool textWithin(const json& j, const char* key) {
    return j.is_object() && j.contains(key) && j[key].is_string() && !j[key].get_ref<const std::string&>().empty() &&
           j[key].get_ref<const std::string&>().size() <= kMaxTokenBytes;
}

}  // namespace

// At least one game: with a limit of 0 the loop in add would go on once the list was empty and
// call front() on nothing.
ProgressQueue::ProgressQueue(std::string folder, std::size_t maxGames)
    : folder_(std::move(folder)), maxGames_(std::max<std::size_t>(1, maxGames)) {}

// Directory iteration has no set order, hence the sort by number. A folder that does not exist yet
// sets ec and gives an empty list, not an error.
std::vector<std::string> ProgressQueue::games() const {
    std::vector<std::pair<long long, std::string>> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec))
        if (const auto n = numberOf(it->path()); n && it->is_regular_file(ec))
            found.emplace_back(*n, it->path().string());
    std::sort(found.begin(), found.end());
    std::vector<std::string> files;
    for (auto& f : found) files.push_back(std::move(f.second));
    return files;
}

bool ProgressQueue::add(const std::string& recording, std::string& error) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) return error = "could not make " + folder_ + ": " + ec.message(), false;
    auto waiting = games();
    long long next = 1;
    // One past the newest game, taken before the loop below, which may empty the list when the
    // limit is 1. Once the queue has run empty the numbers start at 1 again; they only have to
    // rise among the games still waiting.
    if (!waiting.empty()) next = *numberOf(waiting.back()) + 1;
    // Full: the oldest goes, so the newest games (and the best score among them) reach the server.
    while (waiting.size() >= maxGames_) {
        remove(waiting.front());
        waiting.erase(waiting.begin());
        engine::logWarn("the progress queue is full: its oldest game is dropped");
    }
    char name[32];
    // The width comes from kNumberDigits, so game 10 becomes "000000000010.qrp" and sorts after
    // game 9 by name as well.
    std::snprintf(name, sizeof name, "%0*lld%s", kNumberDigits, next, kSuffix);
    return engine::writeFileAtomically(folder_ + "/" + name, recording, error);
}

void ProgressQueue::remove(const std::string& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

bool ProgressQueue::read(const std::string& file, std::string& recording) {
    engine::FileRead r = engine::readFileLimited(file, kMaxGameBytes);
    if (r.ok()) return recording = std::move(r.bytes), true;
    engine::logWarn("a game waiting for the server could not be read (" + r.error + "): it is dropped");
    remove(file);
    return false;
}

namespace {

// One visit's sending, kept alive by the callbacks it is waiting for.
struct Round : std::enable_shared_from_this<Round> {
    // A reference, not ownership: the callbacks keep the Round alive but not the client, which has
    // to outlast the sending.
    Halvern& halvern;
    std::shared_ptr<ProgressQueue> queue;
    ProgressAccount account;
    std::function<void(const ProgressAccount&)> madeAccount;
    std::function<void(const ProgressRound&)> done;
    ProgressRound result;

    Round(Halvern& h, std::shared_ptr<ProgressQueue> q) : halvern(h), queue(std::move(q)) {}

    // The end of every path through a round. An empty stoppedBy means that the queue ran dry; the
    // waiting games are counted now, so one added during the round is included.
    void finish(std::string stoppedBy = "") {
        result.stoppedBy = std::move(stoppedBy);
        result.waiting = queue->size();
        if (done) done(result);
    }

    void create(const std::optional<json>& olderRecord) {
        json params = {{"action", "create"}};
        if (olderRecord) params["account"] = *olderRecord;
        // The callback's share keeps the Round alive after sendProgress has returned and let go of
        // its own.
        auto self = shared_from_this();
        halvern.run("progress", params, [self](const HalvernResponse& r) {
            if (r.error) return self->finish(*r.error);
            // Kept only within their alphabets: they go back to the server, and into the profile.
            if (!textWithin(r.result, "progressId") || !textWithin(r.result, "progressToken") ||
                !Halvern::isObjectId(r.result["progressId"].get<std::string>()) ||
                !Halvern::isSessionToken(r.result["progressToken"].get<std::string>()))
                return self->finish("the server's answer could not be read");
            self->account = {r.result["progressId"].get<std::string>(), r.result["progressToken"].get<std::string>()};
            // Reported before the first game is sent, so the caller can keep the account even if
            // the sending stops right after.
            if (self->madeAccount) self->madeAccount(self->account);
            self->next();
        });
    }

    // Takes the front of a fresh listing each time, so a game added while another was on its way
    // still goes out in this round, after the older ones.
    void next() {
        const auto waiting = queue->games();
        if (waiting.empty()) return finish();
        const std::string file = waiting.front();
        std::string recording;
        if (!queue->read(file, recording)) return next();
        const json params = {{"action", "addGame"},
                             {"progressId", account.id},
                             {"progressToken", account.token},
                             {"recording", engine::base64Encode(recording)}};
        auto self = shared_from_this();
        // The file name travels with the request, so the answer removes the game that was sent,
        // whatever has joined the queue meanwhile.
        halvern.run("progress", params, [self, file](const HalvernResponse& r) { self->answered(file, r); });
    }

    void answered(const std::string& file, const HalvernResponse& r) {
        if (!r.error) {
            if (r.result.is_object() && r.result.contains("reason") && r.result["reason"].is_string())
                engine::logInfo("progress: a game ranks unverified: " + r.result["reason"].get<std::string>());
            // Must come before next(), which takes the oldest file again: left in place, this same
            // game would be sent a second time.
            queue->remove(file);
            ++result.sent;
            return next();
        }
        // An error without a code becomes 0, matches none of the cases below and so leaves the
        // game in the queue.
        const int64_t code = r.errorCode.value_or(0);
        if (code == kInvalidRecording || code == kRecordingRefused || code == kSameGame) {
            // The server will never take this game; sending it again changes nothing.
            engine::logWarn("progress: a game was refused: " + *r.error);
            queue->remove(file);
            ++result.sent;
            return next();
        }
        // The fault lies with the account, not the game, so the file stays for the account that
        // replaces this one.
        if (code == kNotFound || code == kTokenRefused) {
            result.accountLost = true;
            return finish(*r.error);
        }
        finish(*r.error);  // offline, busy, or a server without progress: the games wait
    }
};

}  // namespace

void sendProgress(Halvern& halvern, std::shared_ptr<ProgressQueue> queue, ProgressAccount account,
                  std::optional<json> olderRecord, std::function<void(const ProgressAccount&)> madeAccount,
                  std::function<void(const ProgressRound&)> done) {
    auto round = std::make_shared<Round>(halvern, std::move(queue));
    round->account = std::move(account);
    round->madeAccount = std::move(madeAccount);
    round->done = std::move(done);
    // Checked before the account, so an empty queue makes no request and creates no account, yet
    // `done` still runs. With three games and no account the round makes four requests: one
    // create, then three addGame.
    if (round->queue->games().empty()) return round->finish();
    if (round->account.empty()) return round->create(olderRecord);
    round->next();
}

}  // namespace quillow
