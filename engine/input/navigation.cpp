#include "engine/input/navigation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/display/stage.h"
#include "engine/input/input.h"
#include "engine/platform/platform.h"

namespace engine {

namespace {
constexpr double kFullScreenShare = 0.9;  // an object this much of the screen takes taps anywhere
constexpr double kFramePad = 10, kFrameWidth = 6;
constexpr double kRowSlack = 40;  // buttons whose centres are this close in height read as one row

// Shown to the player: visible, not transparent, and so is every group it is in.
bool shown(const DisplayObject& o) {
    double alpha = 1;
    for (const DisplayObject* p = &o; p; p = p->parent()) {
        if (p->removed() || !p->isVisible) return false;
        alpha *= p->alpha;
    }
    return alpha > 0.01;
}

// Takes touches (a hidden but hit-testable object does), and so does every group it is in.
bool takesTouches(const DisplayObject& o) {
    for (const DisplayObject* p = &o; p; p = p->parent())
        if (p->removed() || !(p->isVisible || p->isHitTestable)) return false;
    return true;
}

double share(const Bounds& b, const ContentArea& a) {
    const double w = std::max(0.0, std::min(b.xMax, a.width) - std::max(b.xMin, 0.0));
    const double h = std::max(0.0, std::min(b.yMax, a.height) - std::max(b.yMin, 0.0));
    return w * h / std::max(1.0, a.width * a.height);
}

void centre(const DisplayObject& o, double& x, double& y) {
    const Bounds b = o.contentBounds();
    x = (b.xMin + b.xMax) / 2;
    y = (b.yMin + b.yMax) / 2;
}

// Back to front, the objects that listen.
void collect(const ObjectRef& o, std::vector<ObjectRef>& out) {
    if (!o || o->removed()) return;
    if (o->hasTouchListeners()) out.push_back(o);
    if (o->kind == DisplayObject::Kind::Group)
        for (const auto& child : static_cast<const Group&>(*o).children()) collect(child, out);
}

bool isPress(const std::string& key) { return key == "return" || key == "space" || key == "keypad enter"; }
}  // namespace

bool ButtonNavigation::key(const KeyEvent& e) {
    const bool down = e.phase == "down";
    if (e.keyName == "left shift" || e.keyName == "right shift") {
        shiftHeld_[e.keyName == "right shift"] = down;
        return false;
    }
    if (input_.keyTouchesOn()) return false;  // in play: the keys are the fingers'
    const bool arrow = e.keyName == "left" || e.keyName == "right" || e.keyName == "up" || e.keyName == "down";
    if (e.keyName == "escape") {
        Alerts* alert = alertShowing();
        if (!alert) return false;
        if (down) alert->dismiss();
        return true;
    }
    if (!arrow && e.keyName != "tab" && !isPress(e.keyName)) return false;
    if (!down) return true;
    if (e.keyName == "left") move(-1, 0);
    if (e.keyName == "right") move(1, 0);
    if (e.keyName == "up") move(0, -1);
    if (e.keyName == "down") move(0, 1);
    if (e.keyName == "tab") step(!shiftHeld_[0] && !shiftHeld_[1]);
    if (isPress(e.keyName)) press();
    return true;
}

Alerts* ButtonNavigation::alertShowing() const {
    Alerts* a = alerts_ ? alerts_() : nullptr;
    return a && a->isShowing() ? a : nullptr;
}

bool ButtonNavigation::catchesTapsAnywhere(const ObjectRef& o) const {
    return takesTouches(*o) && share(o->contentBounds(), stage_.area) >= kFullScreenShare;
}

std::vector<ObjectRef> ButtonNavigation::buttons() const {
    std::vector<ObjectRef> listening, out;
    collect(stage_.root, listening);  // the overlay (alerts) is in it, in front
    for (const auto& o : listening) {
        if (catchesTapsAnywhere(o))
            out.clear();  // whatever lies behind a full-screen object cannot be reached
        else if (shown(*o) && !o->tags.count(kBackdrop))
            out.push_back(o);
    }
    return out;
}

ObjectRef ButtonNavigation::current(const std::vector<ObjectRef>& choices) const {
    auto c = chosen_.lock();
    return c && std::find(choices.begin(), choices.end(), c) != choices.end() ? c : nullptr;
}

ObjectRef ButtonNavigation::firstChoice(const std::vector<ObjectRef>& choices) const {
    // A default button on screen that does not listen yet (the results screen's waits a moment)
    // is waited for; one covered by an alert, or of a screen that has gone, counts for nothing.
    auto preferred = default_.lock();
    if (preferred && std::find(choices.begin(), choices.end(), preferred) != choices.end()) return preferred;
    if (preferred && shown(*preferred) && !preferred->hasTouchListeners()) return nullptr;
    return choices.empty() ? nullptr : choices.front();
}

void ButtonNavigation::press() {
    if (input_.keyTouchesOn()) return;  // in play: a tap would move a finger
    const auto choices = buttons();
    double x = stage_.area.width / 2, y = stage_.area.height * 0.75;
    auto chosen = current(choices);
    if (Alerts* alert = alertShowing()) {
        // Only one of the alert's own buttons is pressed where it stands (an alert that is not
        // drawn leaves the screen's buttons framable, and they are behind it).
        const auto labels = alert->frontChoices();
        if (!chosen || std::find(labels.begin(), labels.end(), chosen->name) == labels.end()) {
            alert->confirm();
            return;
        }
    }
    if (chosen) {
        centre(*chosen, x, y);
        input_.queueTap(x, y);
        return;
    }
    std::vector<ObjectRef> listening;
    collect(stage_.root, listening);
    bool anywhere = false;
    for (const auto& o : listening) anywhere = anywhere || catchesTapsAnywhere(o);
    if (!anywhere) {
        const auto first = firstChoice(choices);
        if (!first) return;
        centre(*first, x, y);
    }
    input_.queueTap(x, y);
}

void ButtonNavigation::move(double dx, double dy) {
    const auto choices = buttons();
    auto from = current(choices);
    if (!from) {
        chosen_ = firstChoice(choices);  // the first press shows where the frame starts
        return;
    }
    double cx, cy;
    centre(*from, cx, cy);
    ObjectRef best;
    double bestScore = std::numeric_limits<double>::max();
    for (const auto& o : choices) {
        if (o == from) continue;
        double x, y;
        centre(*o, x, y);
        const double along = (x - cx) * dx + (y - cy) * dy;
        const double across = std::abs((x - cx) * dy - (y - cy) * dx);
        if (along <= 1) continue;  // not in that direction
        const double score = along + 2 * across;
        if (score < bestScore) {
            bestScore = score;
            best = o;
        }
    }
    if (best) chosen_ = best;
}

void ButtonNavigation::step(bool forward) {
    auto order = buttons();
    if (order.empty()) return;
    // Reading order: rows from the top, each from the left.
    std::stable_sort(order.begin(), order.end(), [](const ObjectRef& a, const ObjectRef& b) {
        double ax, ay, bx, by;
        centre(*a, ax, ay);
        centre(*b, bx, by);
        if (std::abs(ay - by) > kRowSlack) return ay < by;
        return ax < bx;
    });
    auto from = current(order);
    if (!from) {
        chosen_ = firstChoice(buttons());
        return;
    }
    const auto at = std::find(order.begin(), order.end(), from) - order.begin();
    const auto n = static_cast<std::ptrdiff_t>(order.size());
    chosen_ = order[static_cast<size_t>(((at + (forward ? 1 : -1)) % n + n) % n)];
}

void ButtonNavigation::update() {
    auto chosen = chosen_.lock();
    const bool show = chosen && current(buttons()) == chosen;
    if (!show) {
        if (frame_) frame_->isVisible = false;
        return;
    }
    if (!frame_ || frame_->removed()) {
        frame_ = newGroup(stage_.overlay.get());
        for (int i = 0; i < 4; ++i) newRect(frame_.get(), 0, 0, 1, 1)->setFillColour(0.26, 0.26, 0.26, 0.9);
    }
    frame_->toFront();
    frame_->isVisible = true;
    const Bounds b = chosen->contentBounds();
    const double x0 = b.xMin - kFramePad, y0 = b.yMin - kFramePad, x1 = b.xMax + kFramePad, y1 = b.yMax + kFramePad;
    const double w = x1 - x0, h = y1 - y0, t = kFrameWidth;
    const double sides[4][4] = {
        {x0 + w / 2, y0, w + t, t}, {x0 + w / 2, y1, w + t, t}, {x0, y0 + h / 2, t, h + t}, {x1, y0 + h / 2, t, h + t}};
    const auto& parts = frame_->children();
    for (size_t i = 0; i < parts.size() && i < 4; ++i) {
        parts[i]->setPosition(sides[i][0], sides[i][1]);
        parts[i]->setWidth(sides[i][2]);
        parts[i]->setHeight(sides[i][3]);
    }
}

}  // namespace engine
