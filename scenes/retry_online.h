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

namespace quillow {

class RetryScene;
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

// One visit's online work on the results screen: creating the mode's account (locating the
// player first), uploading a pending best score, and fetching and showing the player's position.
// The profile changes of a server answer happen whether or not the screen is still shown; the
// screen's objects are touched only while it is.
class RetryOnline : public std::enable_shared_from_this<RetryOnline> {
public:
    explicit RetryOnline(RetryScene& scene);
    void start();
    void leave();  // the screen hides
    void getScores(std::function<void()> then);
    int64_t position() const { return position_; }

    static constexpr int kLocationRetries = 40;
    static constexpr int kFixRetriesFirstVisit = 40, kFixRetriesLater = 20;
    static constexpr double kLocationRetryMs = 80, kFixRetryMs = 200;
    // A taken name is drawn again after a wait that doubles each time, a few times at most.
    static constexpr int kMaxNameRetries = 5;
    static constexpr double kNameRetryFirstMs = 250;

private:
    using Weak = std::weak_ptr<RetryOnline>;
    bool onScreen() const;
    Account account();
    std::string db();
    // The best game's recording when it made `score`: the server verifies the score with it.
    std::optional<std::string> bestRecording(int64_t score);

    void makeMapView();
    void createWhenDue();
    void createAccount();
    void pollLocation();
    void addressStep(const engine::AddressAnswer& answer);
    void createUserWithoutCity();
    void uploadBest();
    void getMyPosition();
    void display();

    // Answers of the server, run whether or not the screen is still there.
    static void created(const Weak& weak, AppContext& ctx, const std::string& mode, const std::string& username,
                        const std::string& writeToken);
    static void creationFailed(const Weak& weak, const HalvernResponse& r);

    void showError(const std::string& text);
    void clearError();
    void hideSpinner();
    void fadeSpinnerIn();
    void offlineNotice();
    void alert(const std::string& title, const std::string& text);

    RetryScene& scene_;
    AppContext& ctx_;
    std::string mode_;
    std::string username_;
    int locationDisabledCount_ = 0, locationHackCount_ = 0;
    int nameRetries_ = 0;  // "Username taken" answers this visit
    bool probeAnswered_ = false, probeOnline_ = false, creationDue_ = false;
    int64_t position_ = 0;
    bool left_ = false;
    std::shared_ptr<engine::MapView> map_;
    std::shared_ptr<engine::Text> myPos_;
};

}  // namespace quillow
