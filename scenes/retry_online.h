#pragma once
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/profile.h"
#include "engine/engine.h"
#include "engine/platform/map_view.h"
#include "online/mod_halvern.h"
#include "scenes/results_online_view.h"

namespace quillow {

struct AppContext;

// `RandomString` with the game's alphabet: `length` characters drawn uniformly from "0"-"9" and
// "a"-"z".
std::string randomUsername(engine::Random& random, int length = 8);

// The count query of the player's position: higher scores of the mode's class, in the player's
// city, or country when no city is known, or everywhere before any place is known.
nlohmann::json positionQuery(ProfileView profile, const std::string& gameMode);

// The player's position from the server's count of higher scores: the count plus one, when the
// count is a whole number from 0 to kMaxRankCount; none for anything else.
constexpr int64_t kMaxRankCount = 1'000'000'000'000;
std::optional<int64_t> positionFromCount(const nlohmann::json& count);

// Text size of the position "#N" by its value.
int positionTextSize(int64_t position);

// One visit's online work on the results screen, as steps run one after the other: locating the
// player and creating the mode's account on a first visit, else uploading a pending best score,
// then fetching and showing the player's position. Every answer of the device or the server lands
// in `advance`, which picks the next step. The profile changes of a server answer happen whether
// or not the screen is still shown; the screen is touched only while it is.
class RetryOnline : public std::enable_shared_from_this<RetryOnline> {
public:
    RetryOnline(AppContext& ctx, ResultsOnlineView& view);
    void start();
    void leave();  // the screen hides
    // The position query on its own (the share step asks for a fresh rank): `then` runs when the
    // count has come back while the screen is shown.
    void getScores(std::function<void()> then);
    int64_t position() const { return position_; }

    static constexpr int kLocationRetries = 40;
    static constexpr int kFixRetriesFirstVisit = 40, kFixRetriesLater = 20;
    static constexpr double kLocationRetryMs = 80, kFixRetryMs = 200;
    // A taken name is drawn again after a wait that doubles each time, a few times at most.
    static constexpr int kMaxNameRetries = 5;
    static constexpr double kNameRetryFirstMs = 250;

private:
    enum class Step {
        Idle,
        Locate,             // first visit: the probe, the hidden map view and the creation delay
        CheckOnline,        // online again before the account is made (a new name each time)
        PollLocation,       // the map's location read until it has a fix, or the tries run out
        ReadAddress,        // the fix's address: the city
        CreateWithCity,     // the account record sent with the city
        CreateWithoutCity,  // sent without, then the country the server placed it in read back
        NameTaken,          // the name was taken: a wait before a new one
        Upload,             // the pending best score sent to the account's record
        Position,           // the player's position counted and shown
        Done,               // nothing more this visit (also after an error the player was shown)
        Left,               // the screen hid
    };
    using Weak = std::weak_ptr<RetryOnline>;
    bool onScreen() const;
    void sendProgressFirst();  // the games waiting for the server, then the steps below
    void startSteps();
    Account account();
    std::string db();
    // The best game's recording when it made `score`: the server verifies the score with it.
    std::optional<std::string> bestRecording(int64_t score);

    // The one place a step begins: what it sends, reads or waits for.
    void advance(Step next);
    // The object behind `weak` while it is there and the screen is shown, else none.
    static std::shared_ptr<RetryOnline> shown(const Weak& weak);

    // Locate: the probe's answer, the map view and the creation delay meet here.
    void probed(bool online);
    void makeMapView();
    void createWhenDue();
    void pollLocation();
    void addressFound(const engine::AddressAnswer& answer);
    void sendAccount(const nlohmann::json& record);
    void sendAccountWithoutCity();
    void uploadBest();
    void positionShown();

    // Answers of the server, run whether or not the screen is still there.
    static void created(const Weak& weak, AppContext& ctx, const std::string& mode, const std::string& username,
                        const std::string& writeToken);
    static void creationFailed(const Weak& weak, const HalvernResponse& r);
    void failed(const std::string& title, const std::string& error);  // "Please try again later" and an alert

    void offlineNotice();
    void alert(const std::string& title, const std::string& text);

    AppContext& ctx_;
    ResultsOnlineView& view_;
    std::string mode_;
    std::string username_;
    Step step_ = Step::Idle;
    // Locate: the first probe's answer, and whether the creation delay has passed.
    bool probeAnswered_ = false, probeOnline_ = false, creationDue_ = false;
    // Tries this visit: location errors, reads without a fix, "Username taken" answers.
    int locationErrors_ = 0, readsWithoutFix_ = 0, nameRetries_ = 0;
    int64_t position_ = 0;
    engine::LocationAnswer fix_;  // the location the address is looked up for
    std::string city_;
    std::shared_ptr<engine::MapView> map_;
};

}  // namespace quillow
