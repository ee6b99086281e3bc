/*
 * Turns a finished score into a post. shareScore() leads: it composes the message, builds the card
 * into the screen, saves its picture, fades the card and opens the service's sheet, whose answer
 * becomes an alert. The order matters, as the picture is taken from the live card before it fades.
 * findWatchLink() stands apart: it asks the score server for a link, which a caller can then pass
 * in as `watchLink`.
 */
#include "video/score_share.h"

#include <algorithm>
#include <filesystem>

#include "app/modes.h"
#include "game/colour.h"
#include "online/mod_halvern.h"

namespace quillow {

namespace {

constexpr double kCardWidth = 1100, kCardHeight = 200, kLineOffset = 35, kTextSize = 40;
constexpr double kFingerWidth = 178, kFingerHeight = 77, kFingerScale = 0.8;
constexpr Rgb kRecordColour{44, 44, 44};
constexpr Rgb kHashtagColour{255, 107, 107};
constexpr double kLeftOnScreen = 0.01;  // the card stays in the screen, all but invisible

// `anchorX` is the side of the image that sits on `x`: 1 for its right edge, 0 for its left.
// Scaled by 0.8, a finger is 142.4 wide and 61.6 high.
std::shared_ptr<engine::Image> finger(engine::Group* g, const std::string& file, double anchorX, double x, double y) {
    auto f = engine::newImageRect(g, file, kFingerWidth, kFingerHeight);
    f->anchorX = anchorX;
    f->setPosition(x, y);
    f->xScale = f->yScale = kFingerScale;
    return f;
}

void tellResult(AppContext& ctx, const std::string& action) {
    if (action == "cancelled" || !ctx.engine.alerts) return;
    if (action == "sent") {
        ctx.engine.alerts->showAlert("Success", "Your score and position were successfully posted.", {"OK"},
                                     [](int) {});
    } else {
        ctx.engine.alerts->showAlert("Error", "There was a problem with posting the message.", {"OK"}, [](int) {});
    }
}

}  // namespace

std::string shareMessage(int64_t rank, const std::string& locationText, const std::string& watchLink) {
    const std::string message =
        "Can you beat my record?\nI'm currently #" + std::to_string(rank) + " in " + locationText + " top.";
    // An empty or refused link just leaves the line out; sharing goes on.
    return isWatchLink(watchLink) ? message + "\nWatch it: " + watchLink : message;
}

bool isWatchLink(const std::string& link) {
    const bool http = link.rfind("https://", 0) == 0 || link.rfind("http://", 0) == 0;
    // Printable ASCII only: spaces, line breaks and other control characters fail the lower bound,
    // DEL and every byte of a non-ASCII character the upper one. A link therefore can't add lines
    // of its own to the message.
    return http && link.size() <= 300 &&
           std::all_of(link.begin(), link.end(), [](unsigned char c) { return c > ' ' && c < 0x7f; });
}

void findWatchLink(AppContext& ctx, const std::string& mode, std::function<void(const std::string&)> then) {
    const auto name = modeAccount(ctx.profile(), mode).get(accountField::username);
    // Without a server or a username there is nothing to look up, so `then` runs at once, before
    // this function returns.
    if (!ctx.halvern || !name || name->empty()) return then("");
    const nlohmann::json where = {{"where", {{"username", *name}}}};
    // `then` is captured by value, since the answer may come after this call has returned.
    ctx.halvern->getObjects(gameMode(mode).scoreClass, where, [then](const HalvernResponse& r) {
        // The order of these tests matters: the first element may be touched only once the result
        // is known to be a non-empty array, and value() below throws on anything but an object.
        const bool found = !r.error && r.result.is_array() && !r.result.empty() && r.result[0].is_object();
        // A missing "watchUrl" gives a JSON null, which the is_string() test below turns into "".
        const auto link = found ? r.result[0].value("watchUrl", nlohmann::json()) : nlohmann::json();
        then(link.is_string() && isWatchLink(link.get<std::string>()) ? link.get<std::string>() : "");
    });
}

engine::GroupRef buildShareCard(engine::Group& screen, double w, double h, int highscore, const std::string& font) {
    auto card = engine::newGroup(&screen);
    card->name = "shareCard";
    const double cx = w / 2, cy = h / 2;
    auto back = engine::newRect(card.get(), cx, cy, kCardWidth, kCardHeight);
    back->setFillColour(1, 1, 1);
    auto record =
        engine::newText(card.get(), "Record " + std::to_string(highscore), cx, cy - kLineOffset, font, kTextSize);
    record->align = engine::Align::Center;
    record->name = "shareRecord";
    tint(*record, kRecordColour);
    auto hashtag = engine::newText(card.get(), "#Quillow", cx, cy + kLineOffset, font, kTextSize);
    hashtag->align = engine::Align::Center;
    tint(*hashtag, kHashtagColour);
    // Both fingers lie inside the card, flush with its ends and level with the hashtag: the right
    // one spans cx + 407.6 to cx + 550.
    finger(card.get(), "fingerRightShare4.png", 1, cx + kCardWidth / 2, hashtag->y());
    finger(card.get(), "fingerLeftShare4.png", 0, cx - kCardWidth / 2, hashtag->y());
    return card;
}

std::string shareCardPath(const AppContext& ctx) {
    // With no store the parent folder is empty, and the result is the bare file name, relative to
    // the working directory.
    const std::filesystem::path box = ctx.store ? ctx.store->path() : "";
    return (box.parent_path() / "sharegroup.png").string();
}

bool saveShareCard(engine::Engine& eng, const engine::Group& card, const std::string& path) {
    if (eng.renderer) return eng.renderer->saveObject(card, path);
    // Lives for this one picture only, opened at the device's pixel size so that the result
    // doesn't depend on whether the run draws.
    engine::Renderer offScreen;
    const auto& p = eng.config.platform;
    if (!offScreen.open(true, p.pixelWidth, p.pixelHeight, eng.config.title)) return false;
    return offScreen.saveObject(card, path);
}

bool hasShareSheet(const engine::PlatformInfo& platform, const std::string& service) {
    if (service == "facebook") return true;
    return service == "twitter" && (platform.isAndroid() || platform.isIOS());
}

void shareScore(AppContext& ctx, engine::Group& screen, const std::string& service, int64_t rank,
                const std::string& locationText, const std::string& watchLink) {
    const std::string message = shareMessage(rank, locationText, watchLink);
    // A mode with no highscore yet gives a card reading "Record 0".
    const int highscore = modeAccount(ctx.profile(), ctx.currentGameMode()).get(accountField::highscore).value_or(0);
    auto card =
        buildShareCard(screen, ctx.engine.contentWidth(), ctx.engine.contentHeight(), highscore, ctx.customFont);
    const std::string path = shareCardPath(ctx);
    std::vector<std::string> images;
    if (saveShareCard(ctx.engine, *card, path)) {
        images.push_back(path);
    } else {
        // A failed save doesn't stop the share: `images` stays empty and the sheet gets the text
        // alone.
        engine::logWarn("the share card could not be saved; sharing the message alone");
    }
    card->alpha = kLeftOnScreen;
    // Checked last, so the card is built and its picture attempted even where no sheet opens.
    if (!hasShareSheet(ctx.engine.config.platform, service) || !ctx.engine.shareSheet) return;
    // The sheet may answer after the screen has gone: the answer needs only the context.
    ctx.engine.shareSheet->show(service, message, images,
                                [&ctx](const std::string& action) { tellResult(ctx, action); });
}

}  // namespace quillow
