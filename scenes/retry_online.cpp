#include "scenes/retry_online.h"

#include "app/context.h"
#include "app/modes.h"
#include "engine/core/log.h"
#include "online/accents.h"
#include "online/bounded_text.h"
#include "online/location_text.h"
#include "online/progress_queue.h"
#include "online/score_upload.h"
#include "scenes/retry_rules.h"

namespace quillow {

namespace {

using nlohmann::json;

constexpr const char* kNoInternet = "No internet connection";
constexpr const char* kTryLater = "Please try again later";
constexpr const char* kUploadLater = "Your highscore will be uploaded once your internet connection is active.";
constexpr const char* kUnreadable = "The server's answer could not be read";
constexpr const char* kUsernameTaken = "Username taken";
constexpr double kMapDelayMs = 240, kCreateDelayMs = 800;
constexpr double kMapWidth = 400, kMapHeight = 440, kMapRegionSpan = 0.01;
constexpr int kUsernameLength = 8;
constexpr size_t kMaxTokenBytes = 256;
constexpr int64_t kWriteTokenRefused = 209;

// The order of the tests matters: contains() comes before the subscript because reading a missing
// key through a const json is undefined, and is_object() makes arrays and plain values count as
// not set. A JSON null also counts as not set.
bool isSet(const json& j, const char* key) { return j.is_object() && j.contains(key) && !j[key].is_null(); }

// A value of the wrong type gives the fallback instead of the exception get<std::string>() would
// throw, so a malformed answer reads like a missing field.
std::string textOr(const json& j, const char* key, const std::string& fallback = "") {
    return isSet(j, key) && j[key].is_string() ? j[key].get<std::string>() : fallback;
}

// Sizes of the position text: larger numbers get smaller type so they fit the column.
struct SizeStep {
    int above;
    int size;
};
// Must stay sorted from the largest threshold down, because positionTextSize takes the first
// match. Position 100000 gets 62, 99999 gets 74, 1000 gets 80, and 999 falls through to the
// default 100.
constexpr SizeStep kPositionSizes[] = {{99999, 62}, {9999, 74}, {999, 80}};
constexpr int kPositionSize = 100;

}  // namespace

std::string randomUsername(engine::Random& random, int length) {
    static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name;
    // The array holds 36 characters plus the terminating zero, so sizeof is 37 and the upper bound
    // 35 is the index of 'z'. A bound one higher would put a zero byte in the name.
    for (int i = 0; i < length; ++i) name += kAlphabet[random.range(0, sizeof kAlphabet - 2)];
    return name;
}

json positionQuery(ProfileView profile, const std::string& gameMode) {
    json query;
    query["score"] = {{"$gt", profile.account(quillow::gameMode(gameMode)).get(accountField::highscore).value_or(0)}};
    // The players ahead are those whose scores the server replayed and found true.
    query["verification"] = "verified";
    if (const auto place = storedPlace(profile))
        query[profile.get(keys::noCity).value_or(false) ? "country" : "city"] = *place;
    return query;
}

int positionTextSize(int64_t position) {
    for (const auto& s : kPositionSizes)
        if (position > s.above) return s.size;
    return kPositionSize;
}

// Turns the number of better records into a position: 0 becomes 1, 41 becomes 42. Errors,
// fractions, negative numbers and counts above kMaxRankCount give no position, so a returned value
// is at least 1 and 0 stays free to mean "not counted yet".
std::optional<int64_t> positionFromCount(const json& count) {
    // Unsigned values are tested first and compared before the cast. is_number_integer() is true
    // for them too, and a count beyond the int64_t range would come out wrong if it were read as
    // signed.
    if (count.is_number_unsigned()) {
        const uint64_t n = count.get<uint64_t>();
        if (n > static_cast<uint64_t>(kMaxRankCount)) return std::nullopt;
        return static_cast<int64_t>(n) + 1;
    }
    if (!count.is_number_integer()) return std::nullopt;
    const int64_t n = count.get<int64_t>();
    if (n < 0 || n > kMaxRankCount) return std::nullopt;
    return n + 1;
}

RetryOnline::RetryOnline(AppContext& ctx, ResultsOnlineView& view)
    : ctx_(ctx), view_(view), mode_(ctx.currentGameMode()) {}

bool RetryOnline::onScreen() const {
    return step_ != Step::Left && ctx_.engine.composer.currentSceneName() == kSceneRetry;
}

std::shared_ptr<RetryOnline> RetryOnline::shown(const Weak& weak) {
    auto self = weak.lock();
    return self && self->onScreen() ? self : nullptr;
}

Account RetryOnline::account() { return modeAccount(ctx_.profile(), mode_); }

// A class name stored in the account takes precedence over the mode's own class.
std::string RetryOnline::db() { return account().get(accountField::db).value_or(gameMode(mode_).scoreClass); }

std::optional<std::string> RetryOnline::bestRecording(int64_t score) {
    return ctx_.recordings ? ctx_.recordings->bestRecording(mode_, score) : std::nullopt;
}

void RetryOnline::start() {
    // No server configured: nothing will load, so nothing turns as if it might.
    if (!ctx_.connectivity || !ctx_.halvern) {
        view_.hideSpinner();
        return advance(Step::Done);
    }
    // The games played since the last visit go first, so that the best score below is uploaded
    // with its game already followed in the player's progress on the server.
    if (ctx_.progressQueue && ctx_.progressQueue->size() > 0) return sendProgressFirst();
    startSteps();
}

void RetryOnline::sendProgressFirst() {
    Weak weak = weak_from_this();
    ctx_.connectivity->check([weak](bool online) {
        auto self = shown(weak);
        if (!self) return;
        if (!online) return self->startSteps();
        AppContext& ctx = self->ctx_;
        Profile profile = ctx.profile();
        const ProgressAccount account{profile.get(keys::progressId).value_or(""),
                                      profile.get(keys::progressToken).value_or("")};
        // A player whose record is older than progress on the server may bring the progress it had.
        std::optional<json> olderRecord;
        for (const auto& mode : kGameModes) {
            const Account acc = modeAccount(profile, mode.scene);
            const auto name = acc.get(accountField::username), token = acc.get(accountField::writeToken);
            if (acc.get(accountField::created).value_or(false) && name && token) {
                olderRecord = json{{"class", acc.get(accountField::db).value_or(mode.scoreClass)},
                                   {"username", *name},
                                   {"writeToken", *token}};
                break;
            }
        }
        sendProgress(
            *ctx.halvern, ctx.progressQueue, account, olderRecord,
            [&ctx](const ProgressAccount& made) {
                Profile p = ctx.profile();
                p.set(keys::progressId, made.id);
                p.set(keys::progressToken, made.token);
                ctx.saveBox();
            },
            [weak, &ctx](const ProgressRound& round) {
                if (round.accountLost) {
                    // The server has no such account any more: the next visit makes a new one.
                    Profile p = ctx.profile();
                    p.unset(keys::progressId);
                    p.unset(keys::progressToken);
                    ctx.saveBox();
                }
                if (!round.stoppedBy.empty())
                    engine::logInfo("progress: games wait for a later visit: " + round.stoppedBy);
                if (auto s = shown(weak)) s->startSteps();
            });
    });
}

void RetryOnline::startSteps() {
    const Account acc = account();
    if (!acc.get(accountField::created).value_or(false)) return advance(Step::Locate);
    advance(acc.value(accountField::need_to_upload_highscore) ? Step::Upload : Step::Position);
}

void RetryOnline::leave() {
    step_ = Step::Left;
    map_.reset();  // ends any running poll and drops its address answer
}

void RetryOnline::advance(Step next) {
    if (step_ == Step::Left) return;  // nothing starts once the screen has hidden
    step_ = next;
    Weak weak = weak_from_this();
    switch (next) {
        case Step::Idle:
        case Step::Done:
        case Step::Left:
            return;
        case Step::Locate:
            ctx_.connectivity->check([weak](bool online) {
                if (auto self = shown(weak)) self->probed(online);
            });
            // The account is made once this time has passed and the map view exists (a slow first
            // probe delays the map view, and creation waits for it).
            view_.visitScope().after(kCreateDelayMs, [weak] {
                if (auto self = weak.lock()) {
                    self->creationDue_ = true;
                    self->createWhenDue();
                }
            });
            return;
        case Step::CheckOnline:
            username_ = randomUsername(ctx_.engine.random, kUsernameLength);
            ctx_.connectivity->check([weak](bool online) {
                auto self = shown(weak);
                if (!self) return;
                if (online) return self->advance(Step::PollLocation);
                self->view_.hideSpinner();
                self->view_.showError(kNoInternet);
                self->offlineNotice();
                self->advance(Step::Done);
            });
            return;
        case Step::PollLocation:
            return pollLocation();
        case Step::ReadAddress:
            map_->nearestAddress(fix_.latitude, fix_.longitude, [weak](const engine::AddressAnswer& a) {
                if (auto self = shown(weak)) self->addressFound(a);
            });
            return;
        case Step::CreateWithCity: {
            const int best = account().get(accountField::highscore).value_or(0);
            const json record = {{"username", username_},
                                 {"score", best},
                                 {"city", city_},
                                 {"platform", ctx_.engine.platform().platformName}};
            return sendAccount(record);
        }
        case Step::CreateWithoutCity:
            return sendAccountWithoutCity();
        case Step::NameTaken: {
            const double wait = kNameRetryFirstMs * static_cast<double>(1 << nameRetries_);
            ++nameRetries_;
            view_.visitScope().after(wait, [weak] {
                if (auto self = shown(weak)) self->advance(Step::CheckOnline);  // a new name, a new poll
            });
            return;
        }
        case Step::Upload:
            return uploadBest();
        case Step::Position:
            getScores([weak] {
                if (auto self = weak.lock()) self->positionShown();
            });
            return;
    }
}

// --- Locating the player ------------------------------------------------------------------------

void RetryOnline::probed(bool online) {
    probeAnswered_ = true;
    probeOnline_ = online;
    if (!online || !ctx_.maps) return createWhenDue();  // no map view will come
    view_.clearError();
    Weak weak = weak_from_this();
    view_.visitScope().after(kMapDelayMs, [weak] {
        if (auto self = weak.lock()) self->makeMapView();
    });
}

void RetryOnline::makeMapView() {
    if (step_ == Step::Left || map_ || !ctx_.maps) return;
    double x = 0, y = 0;
    view_.mapCentre(x, y);
    map_ = ctx_.maps->newMapView(x, y, kMapWidth, kMapHeight);
    // Hidden: it is only there to locate the player.
    if (ctx_.engine.platform().isAndroid()) {
        map_->isVisible = false;
    } else {
        map_->alpha = 0.01;
    }
    map_->getUserLocation();  // wakes the location service; the answer is read by the poll
    createWhenDue();
}

void RetryOnline::createWhenDue() {
    if (!creationDue_ || step_ == Step::Left) return;
    // Wait while a map view may still come: the probe has not answered, or said online.
    if (ctx_.maps && !map_ && (!probeAnswered_ || probeOnline_)) return;
    creationDue_ = false;
    advance(Step::CheckOnline);
}

void RetryOnline::pollLocation() {
    if (!map_) return;  // the screen was left, or this device has no map service
    Weak weak = weak_from_this();
    const engine::LocationAnswer where = map_->getUserLocation();
    auto again = [this, weak](double ms) {
        view_.visitScope().after(ms, [weak] {
            if (auto self = weak.lock()) self->advance(Step::PollLocation);
        });
    };
    if (where.errorCode) {
        if (locationErrors_ >= kLocationRetries) return advance(Step::CreateWithoutCity);
        ++locationErrors_;
        return again(kLocationRetryMs);
    }
    map_->setRegion(where.latitude, where.longitude, kMapRegionSpan, kMapRegionSpan, true);
    if (where.latitude == 0 && where.longitude == 0) {  // no fix yet
        const bool first = ctx_.profile().get(keys::firstScreenEntry).value_or(false);
        if (readsWithoutFix_ >= (first ? kFixRetriesFirstVisit : kFixRetriesLater))
            return advance(Step::CreateWithoutCity);
        ++readsWithoutFix_;
        return again(kFixRetryMs);
    }
    fix_ = where;
    advance(Step::ReadAddress);
}

void RetryOnline::addressFound(const engine::AddressAnswer& answer) {
    if (answer.isError) {
        alert("Error", answer.errorMessage);  // the spinner keeps turning
        return advance(Step::Done);
    }
    // A name longer than any real city is cut to the bounds of what is stored.
    const auto city = placeName(cutUtf8(stripAccents(answer.city), kMaxPlaceBytes));
    if (!city) return advance(Step::CreateWithoutCity);
    Profile profile = ctx_.profile();
    profile.set(keys::myLocation, *city);
    view_.showPlace(*city);
    profile.set(keys::platform, ctx_.engine.platform().platformName);
    profile.set(keys::noCity, false);
    ctx_.saveBox();
    view_.keepPlaceText(getLocationText(profile));
    ctx_.saveBox();
    city_ = *city;
    advance(Step::CreateWithCity);
}

// --- Account ------------------------------------------------------------------------------------

void RetryOnline::sendAccount(const json& record) {
    const int best = record["score"].get<int>();
    Weak weak = weak_from_this();
    AppContext& ctx = ctx_;
    createScore(*ctx.halvern, db(), record, bestRecording(best),
                [weak, &ctx, mode = mode_, name = username_](const HalvernResponse& r) {
                    if (r.error) return creationFailed(weak, r);
                    created(weak, ctx, mode, name, textOr(r.result, "writeToken"));
                });
}

void RetryOnline::sendAccountWithoutCity() {
    const std::string platform = ctx_.engine.platform().platformName;
    ctx_.profile().set(keys::platform, platform);
    ctx_.saveBox();
    const int best = account().get(accountField::highscore).value_or(0);
    const json record = {{"username", username_}, {"score", best}, {"platform", platform}};
    Weak weak = weak_from_this();
    AppContext& ctx = ctx_;
    const std::string cls = db();
    createScore(*ctx.halvern, cls, record, bestRecording(best),
                [weak, &ctx, cls, mode = mode_, name = username_](const HalvernResponse& r) {
                    if (r.error) return creationFailed(weak, r);
                    const std::string objectId = textOr(r.result, "objectId");
                    if (objectId.empty()) {
                        HalvernResponse unreadable = r;
                        unreadable.error = kUnreadable;
                        return creationFailed(weak, unreadable);
                    }
                    // The server placed the record in a country; that becomes the player's place. If it
                    // cannot be read back, `created` stays unset and the next visit tries again.
                    const std::string token = textOr(r.result, "writeToken");
                    ctx.halvern->getObject(cls, objectId, [weak, &ctx, mode, name, token](const HalvernResponse& got) {
                        // A country out of bounds is no country: `created` stays unset, as for no answer.
                        const auto country = got.error ? std::nullopt : placeName(textOr(got.result, "country"));
                        if (!country) {
                            if (auto self = weak.lock()) self->advance(Step::Done);
                            return;
                        }
                        Profile profile = ctx.profile();
                        profile.set(keys::myLocation, *country);
                        profile.set(keys::noCity, true);
                        if (auto self = shown(weak)) self->view_.showPlace(locationText(profile));
                        created(weak, ctx, mode, name, token);
                    });
                });
}

void RetryOnline::created(const Weak& weak, AppContext& ctx, const std::string& mode, const std::string& username,
                          const std::string& writeToken) {
    Account acc = modeAccount(ctx.profile(), mode);
    acc.set(accountField::created, true);
    acc.set(accountField::username, username);
    // The server lets only the holder of this token update the record.
    // Kept only within the bounds of a token: a hostile answer must not grow the profile.
    if (!writeToken.empty() && writeToken.size() <= kMaxTokenBytes && isValidUtf8(writeToken))
        acc.set(accountField::writeToken, writeToken);
    ctx.saveBox();
    const std::string label = getLocationText(ctx.profile());
    ctx.saveBox();
    auto self = shown(weak);
    if (!self) return;
    self->view_.keepPlaceText(label);
    self->advance(Step::Position);
    self->view_.fadeSpinnerIn();
}

void RetryOnline::creationFailed(const Weak& weak, const HalvernResponse& r) {
    auto self = shown(weak);
    if (!self) return;
    if (*r.error == kUsernameTaken && self->nameRetries_ < kMaxNameRetries) return self->advance(Step::NameTaken);
    self->failed("Leaderboard", *r.error);
}

void RetryOnline::failed(const std::string& title, const std::string& error) {
    view_.hideSpinner();
    view_.showError(kTryLater);
    alert(title, error);
    advance(Step::Done);
}

// --- Best-score upload --------------------------------------------------------------------------

void RetryOnline::uploadBest() {
    Weak weak = weak_from_this();
    ctx_.connectivity->check([weak](bool online) {
        auto self = shown(weak);
        if (!self) return;
        if (!online) {
            self->view_.showError(kNoInternet);
            self->view_.hideSpinner();
            return self->advance(Step::Done);  // the flag stays set for a later visit
        }
        self->view_.clearError();
        AppContext& ctx = self->ctx_;
        const std::string cls = self->db(), mode = self->mode_;
        const json where = {{"where", {{"username", self->account().get(accountField::username).value_or("")}}}};
        ctx.halvern->getObjects(cls, where, [weak, &ctx, cls, mode](const HalvernResponse& r) {
            const bool readable = !r.error && r.result.is_array();
            if (!readable) {
                if (auto s = shown(weak)) s->failed("Update score", r.error.value_or(kUnreadable));
                return;
            }
            // No record under the name: nothing to update; the flag stays set.
            const std::string objectId = r.result.empty() ? "" : textOr(r.result[0], "objectId");
            if (objectId.empty()) {
                if (auto s = weak.lock()) s->advance(Step::Done);
                return;
            }
            const Account account = modeAccount(ctx.profile(), mode);
            const int64_t best = account.get(accountField::highscore).value_or(0);
            json score = {{"score", best}};
            if (const std::string token = account.get(accountField::writeToken).value_or(""); !token.empty())
                score["writeToken"] = token;
            // The best game's recording lets the server verify the score by replaying it.
            const auto recording = ctx.recordings ? ctx.recordings->bestRecording(mode, best) : std::nullopt;
            const bool hasToken = score.contains("writeToken");
            updateScore(*ctx.halvern, cls, objectId, score, recording,
                        [weak, &ctx, mode, hasToken](const HalvernResponse& u) {
                            Account acc = modeAccount(ctx.profile(), mode);
                            if (u.error && u.errorCode == kWriteTokenRefused && !hasToken) {
                                // An account made before the server gave out write tokens can never
                                // update its record: the next visit makes a new one (a new name).
                                acc.set(accountField::created, false);
                                ctx.saveBox();
                                if (auto s = shown(weak)) {
                                    s->view_.hideSpinner();
                                    s->advance(Step::Done);
                                }
                                return;
                            }
                            if (u.error && !refusesGame(u)) {  // the spinner keeps turning, the flag stays set
                                if (auto s = weak.lock()) s->advance(Step::Done);
                                return;
                            }
                            // A refused game would be refused again at every visit: it is let go.
                            if (u.error) engine::logWarn("best score not uploaded: " + *u.error);
                            if (auto s = shown(weak)) s->advance(Step::Position);
                            acc.set(accountField::need_to_upload_highscore, false);
                            ctx.saveBox();
                        });
        });
    });
}

// --- Position -----------------------------------------------------------------------------------

void RetryOnline::getScores(std::function<void()> then) {
    if (!ctx_.connectivity || !ctx_.halvern) return;
    Weak weak = weak_from_this();
    ctx_.connectivity->check([weak, then = std::move(then)](bool online) {
        auto self = shown(weak);
        if (!self) return;
        if (!online) {
            self->view_.showError(kNoInternet);
            self->view_.hideSpinner();
            self->view_.hidePosition();
            self->offlineNotice();
            return;
        }
        self->view_.clearError();
        const json options = {{"query", positionQuery(self->ctx_.profile(), self->mode_)},
                              {"scoreDB", gameMode(self->mode_).scoreClass}};
        self->ctx_.halvern->getObjectCount(options, [weak, then](const HalvernResponse& r) {
            auto s = weak.lock();
            if (!s) return;
            if (const auto position = r.error ? std::nullopt : positionFromCount(r.result)) {
                s->position_ = *position;
                if (s->onScreen() && then) then();
                return;
            }
            if (!s->onScreen()) return;
            s->view_.hideSpinner();
            s->view_.showError(kTryLater);
            if (s->ctx_.activityIndicator) s->ctx_.activityIndicator->setActive(false);
        });
    });
}

void RetryOnline::positionShown() {
    view_.removeSpinner();
    view_.showPosition(position_);
    advance(Step::Done);
}

// --- What the player is told --------------------------------------------------------------------

// Shown once in the life of the profile, whichever step meets the offline device first.
void RetryOnline::offlineNotice() {
    if (ctx_.profile().isSet(keys::score_will_upload)) return;
    AppContext& ctx = ctx_;
    // Captures the context instead of this object, because the player may answer the alert after
    // the screen has gone. The flag is saved when the alert is answered.
    ctx.engine.alerts->showAlert(kNoInternet, kUploadLater, {"OK"}, [&ctx](int) {
        ctx.profile().set(keys::score_will_upload, true);
        ctx.saveBox();
    });
}

void RetryOnline::alert(const std::string& title, const std::string& text) {
    ctx_.engine.alerts->showAlert(title, text, {"OK"}, [](int) {});
}

}  // namespace quillow
