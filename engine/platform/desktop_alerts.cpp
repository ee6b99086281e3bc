/*
 * Draws modal alerts into the stage overlay and reports which button closed them. showAlert builds
 * the view from the top down, adding heights to a running y, and sizes the panel once the last
 * button is placed. Taps, touch releases and press all end in answer, which moves the entry from
 * open_ to closed_, takes its view off the stage and then runs the callback with a button index
 * counted from 1. Only the last entry of open_ can be answered, so stacked alerts close from the
 * front.
 */
#include "engine/platform/desktop_alerts.h"

#include <algorithm>

#include "engine/core/trace.h"
#include "engine/input/navigation.h"

namespace engine {

namespace {
constexpr double kPanelWidth = 640, kPad = 28, kTitleSize = 34, kTextSize = 26;
constexpr double kButtonHeight = 64, kButtonGap = 16, kLabelSize = 26;
constexpr double kLabelPad = 20;  // at least this between a label and its button's sides

// With anchorY at 0, y is the text's top edge, so callers place the next item by adding height().
// Button labels come with wrap 0 and get a width later only if too wide.
std::shared_ptr<Text> centredText(Group* g, const std::string& s, double y, double size, double wrap) {
    auto t = newText(nullptr, s, 0, 0, DesktopAlerts::kFont, size);
    t->wrapWidth = wrap;
    t->align = Align::Center;
    t->anchorY = 0;
    t->setPosition(0, y);
    g->insert(t);
    t->measure();  // on the stage: with its fonts, as it will be drawn
    return t;
}

// Swallows every touch and tap so the game below does not see them.
void block(DisplayObject& o) {
    o.tags[ButtonNavigation::kBackdrop] = 1;
    o.addTouchListener([](const TouchEvent&) { return true; });
    o.addTapListener([](const TapEvent&) { return true; });
}
}  // namespace

DesktopAlerts::~DesktopAlerts() {
    // Takes the views off the stage without calling onClose, so alerts still open end unanswered.
    for (auto& a : open_) a.view->removeSelf();
}

void DesktopAlerts::showAlert(const std::string& title, const std::string& text,
                              const std::vector<std::string>& buttons, std::function<void(int index)> onClose) {
    trace_.emit("alert", {{"title", title}, {"text", text}, {"buttons", buttons}});
    const double w = stage_.area.width, h = stage_.area.height;
    auto view = newGroup(stage_.overlay.get());
    view->setPosition(w / 2, h / 2);
    auto dim = newRect(view.get(), 0, 0, w, h);
    dim->setFillColour(0, 0, 0, 0.45);
    block(*dim);

    auto panel = newGroup(view.get());
    auto back = newRect(panel.get(), 0, 0, kPanelWidth, 10);
    back->setFillColour(0.97, 0.97, 0.97);
    block(*back);
    double y = kPad;
    auto t1 = centredText(panel.get(), title, y, kTitleSize, kPanelWidth - 2 * kPad);
    t1->setFillColour(0.1, 0.1, 0.1);
    y += t1->height() + kPad / 2;
    if (!text.empty()) {
        auto t2 = centredText(panel.get(), text, y, kTextSize, kPanelWidth - 2 * kPad);
        t2->setFillColour(0.25, 0.25, 0.25);
        y += t2->height();
    }
    y += kPad;

    Shown shown{title, buttons, std::move(onClose), view, {}};
    // Side by side when every label fits its share of the row with room on both sides; otherwise
    // one full-width button under the other, as phones lay out long choices.
    std::vector<std::shared_ptr<Text>> labels;
    double widest = 0;
    for (const auto& label : buttons) {
        labels.push_back(centredText(panel.get(), label, 0, kLabelSize, 0));
        widest = std::max(widest, labels.back()->width());
    }
    const size_t n = std::max<size_t>(buttons.size(), 1);
    const double row = kPanelWidth - 2 * kPad;
    // Two buttons share 640 - 56 = 584 as (584 - 16) / 2 = 284 each, so labels up to 244 wide stay
    // side by side. With no buttons, n = 1 avoids dividing by zero.
    const double shared = (row - kButtonGap * static_cast<double>(n - 1)) / static_cast<double>(n);
    const bool sideBySide = widest + 2 * kLabelPad <= shared;
    const double bw = sideBySide ? shared : row;
    const int id = nextId_++;
    for (size_t i = 0; i < buttons.size(); ++i) {
        // Measured from the panel's middle: two buttons of 284 are centred at -320 + 28 + 142 =
        // -150 and, one step of 300 further, at 150.
        const double bx =
            sideBySide ? -kPanelWidth / 2 + kPad + bw / 2 + static_cast<double>(i) * (bw + kButtonGap) : 0;
        auto& label = labels[i];
        if (label->width() + 2 * kLabelPad > bw) label->wrapWidth = bw - 2 * kLabelPad;  // longer than the panel
        label->measure();
        const double bh = std::max(kButtonHeight, label->height() + kLabelPad);
        auto b = newRect(panel.get(), bx, y + bh / 2, bw, bh);
        b->setFillColour(0.16, 0.5, 0.92);
        b->name = buttons[i];
        label->toFront();  // above its button
        label->setFillColour(1, 1, 1);
        label->anchorY = 0.5;
        label->setPosition(bx, y + bh / 2);
        // Found by id, not position: an earlier alert may close while this one shows.
        auto pressButton = [this, id, i]() {
            auto it =
                std::find_if(open_.begin(), open_.end(), [&](const Shown& s) { return s.view->tags["alertId"] == id; });
            if (it != open_.end() && it + 1 == open_.end()) answer(size_t(it - open_.begin()), int(i) + 1);
            return true;
        };
        b->addTapListener([pressButton](const TapEvent&) { return pressButton(); });
        // The pointer is raw because a shared one, held by the button's own listener, would keep
        // the button alive. A release outside the bounds is swallowed without answering.
        b->addTouchListener([pressButton, raw = b.get()](const TouchEvent& e) {
            if (e.phase != Phase::Ended) return true;
            Bounds bb = raw->contentBounds();
            if (e.x >= bb.xMin && e.x <= bb.xMax && e.y >= bb.yMin && e.y <= bb.yMax) pressButton();
            return true;
        });
        shown.buttonViews.push_back(b);
        // Buttons in one row share the same y, so only the last of them moves it on.
        if (sideBySide && i + 1 < buttons.size()) continue;
        y += bh + (i + 1 < buttons.size() ? kButtonGap : 0);
    }
    if (buttons.empty()) y += kButtonHeight;
    y += kPad;
    // The height is known only now: back is centred at y / 2 to cover 0 to y, and raising the
    // panel by half of y centres it on the screen.
    back->setHeight(y);
    back->setY(y / 2);
    panel->setY(-y / 2);
    view->tags["alertId"] = id;
    open_.push_back(std::move(shown));
}

bool DesktopAlerts::press(const std::string& label) {
    if (open_.empty()) return false;
    const auto& b = open_.back().buttons;
    // Among equal labels the first one is pressed.
    auto it = std::find(b.begin(), b.end(), label);
    if (it == b.end()) return false;
    answer(open_.size() - 1, int(it - b.begin()) + 1);
    return true;
}

std::vector<ObjectRef> DesktopAlerts::frontButtons() const {
    return open_.empty() ? std::vector<ObjectRef>{} : open_.back().buttonViews;
}

void DesktopAlerts::answer(size_t alertIndex, int buttonIndex) {
    // Closed before its callback runs: the callback may show the next alert.
    closed_.clear();
    closed_.push_back(std::move(open_[alertIndex]));
    open_.erase(open_.begin() + std::ptrdiff_t(alertIndex));
    Shown& closed = closed_.back();
    closed.view->removeSelf();
    trace_.emit("alert-press",
                {{"title", closed.title}, {"button", closed.buttons[size_t(buttonIndex - 1)]}, {"index", buttonIndex}});
    // Moved to a local first: if the callback answers another alert, closed_.clear() destroys this
    // entry while its function is still running.
    auto onClose = std::move(closed.onClose);
    if (onClose) onClose(buttonIndex);
}

}  // namespace engine
