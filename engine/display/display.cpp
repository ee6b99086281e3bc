/*
 * Implements the scene tree: objects in nested groups, their transforms, bounds and text sizes,
 * and the delivery of touches and taps. Each object's transform maps its own units into its
 * parent's, and chaining these up to the root gives the content units that bounds and hit tests
 * work in. A group owns its children by shared_ptr while a child points back with a plain parent_,
 * so insert() and remove() change both sides together. Moves through the position setters also
 * reach the physics body when there is one. Listeners and removals may change the tree, so the
 * loops that trigger them run over copies.
 */
#include "engine/display/display.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/core/det_math.h"
#include "engine/core/log.h"
#include "engine/display/image_folder.h"
#include "engine/physics/physics.h"

namespace engine {

namespace {

// 2D affine transform: x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    // The right-hand transform applies first: a shift by 10 times a scale of 2 takes x = 3 to 16,
    // not 26. Parents therefore always stand on the left.
    Affine operator*(const Affine& o) const {
        return {a * o.a + c * o.b, b * o.a + d * o.b,        a * o.c + c * o.d,
                b * o.c + d * o.d, a * o.tx + c * o.ty + tx, b * o.tx + d * o.ty + ty};
    }
    void apply(double x, double y, double& ox, double& oy) const {
        ox = a * x + c * y + tx;
        oy = b * x + d * y + ty;
    }
    bool invert(Affine& out) const {
        const double det = a * d - b * c;
        // For these transforms the determinant is the product of all the x and y scales up the
        // chain, so an object scaled to 0 on either axis has no inverse.
        if (std::abs(det) < 1e-12) return false;
        out = {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
        return true;
    }
};

// Position, then rotation (clockwise on a y-down screen), then scale.
Affine localTransform(const DisplayObject& o) {
    const double r = o.rotation * std::numbers::pi / 180.0;
    const double cs = det::cos(r), sn = det::sin(r);
    // Scale works on the object's own axes before the turn: at rotation 90 and xScale 2, the local
    // point (1, 0) lands 2 units below the position.
    return {cs * o.xScale, sn * o.xScale, -sn * o.yScale, cs * o.yScale, o.x(), o.y()};
}

Affine contentTransform(const DisplayObject& o) {
    Affine m = localTransform(o);
    for (const Group* p = o.parent(); p; p = p->parent()) m = localTransform(*p) * m;
    return m;
}

struct BoundsAcc {
    // The limits start inside out, at plus and minus infinity, so the first point sets all four
    // sides and empty() holds until then.
    double xMin = std::numeric_limits<double>::infinity(), yMin = xMin;
    double xMax = -xMin, yMax = -xMin;
    bool empty() const { return xMin > xMax; }
    void add(double x, double y) {
        xMin = std::min(xMin, x);
        yMin = std::min(yMin, y);
        xMax = std::max(xMax, x);
        yMax = std::max(yMax, y);
    }
};

// The untransformed rectangle of a leaf object, relative to its anchor point.
void ownRect(const DisplayObject& o, double& x0, double& y0, double& x1, double& y1) {
    // The anchor is a fraction of the size: a width of 100 with anchorX 0.5 spans -50 to 50, with
    // anchorX 0 it spans 0 to 100.
    x0 = -o.anchorX * o.width();
    y0 = -o.anchorY * o.height();
    x1 = x0 + o.width();
    y1 = y0 + o.height();
}

// Adds the corners of `o` and all its descendants, mapped by `m` (o's parent space -> target).
void accumulate(const DisplayObject& o, const Affine& m, BoundsAcc& acc) {
    const Affine mo = m * localTransform(o);
    // A group has no rectangle of its own: its anchor plays no part, hidden children count like
    // visible ones, and an empty group adds nothing.
    if (o.kind == DisplayObject::Kind::Group) {
        const auto& g = static_cast<const Group&>(o);
        for (const auto& child : g.children()) accumulate(*child, mo, acc);
        return;
    }
    double x0, y0, x1, y1;
    ownRect(o, x0, y0, x1, y1);
    // All four corners are needed, since after a rotation any of them may be the outermost on a
    // side.
    const double xs[2] = {x0, x1}, ys[2] = {y0, y1};
    for (double x : xs) {
        for (double y : ys) {
            double cx, cy;
            mo.apply(x, y, cx, cy);
            acc.add(cx, cy);
        }
    }
}

size_t codePoints(const std::string& s) {
    // Skips UTF-8 continuation bytes, which have the form 10xxxxxx, so a two-byte "é" counts as
    // one.
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
}

// A group's size is that of its children's bounds.
double groupSize(const DisplayObject& o, bool wide) {
    // Walks the whole subtree on each call; an empty group gives 0.
    const Bounds b = static_cast<const Group&>(o).localBounds();
    return wide ? b.xMax - b.xMin : b.yMax - b.yMin;
}

}  // namespace

const char* phaseName(Phase p) {
    // Indexed by the enum's value, so the order must match Phase and a new phase needs its name
    // here.
    static const char* names[] = {"began", "moved", "ended", "cancelled"};
    return names[static_cast<int>(p)];
}

DisplayObject::~DisplayObject() = default;

void DisplayObject::setX(double v) {
    // Stored before the hook is called, because the hook gets only the object and has to find the
    // new position in it.
    x_ = v;
    if (body_ && bodyHooks_) bodyHooks_->bodyFollowObject(*this);
}

void DisplayObject::setY(double v) {
    y_ = v;
    if (body_ && bodyHooks_) bodyHooks_->bodyFollowObject(*this);
}

void DisplayObject::setPosition(double x, double y) {
    // Both coordinates are stored before the single hook call, so the body does not see the new x
    // paired with the old y, as it would with setX() followed by setY().
    x_ = x;
    y_ = y;
    if (body_ && bodyHooks_) bodyHooks_->bodyFollowObject(*this);
}

double DisplayObject::get(Prop p) const {
    switch (p) {
        case Prop::X:
            return x_;
        case Prop::Y:
            return y_;
        case Prop::Width:
            // Worked out from the children here, whereas width() returns the stored width_ for
            // groups too.
            return kind == Kind::Group ? groupSize(*this, true) : width_;
        case Prop::Height:
            return kind == Kind::Group ? groupSize(*this, false) : height_;
        case Prop::XScale:
            return xScale;
        case Prop::YScale:
            return yScale;
        case Prop::Rotation:
            return rotation;
        case Prop::Alpha:
            return alpha;
    }
    return 0;
}

void DisplayObject::set(Prop p, double v) {
    switch (p) {
        case Prop::X:
            setX(v);
            break;
        case Prop::Y:
            setY(v);
            break;
        case Prop::Width:
            // Goes through the virtual setter, so on a Text, whose override is empty, the value is
            // dropped and the measured size stays.
            setWidth(v);
            break;
        case Prop::Height:
            setHeight(v);
            break;
        case Prop::XScale:
            xScale = v;
            break;
        case Prop::YScale:
            yScale = v;
            break;
        case Prop::Rotation:
            // Writing the public rotation field directly calls no hook; a turn reaches the body
            // from here.
            rotation = v;
            if (body_ && bodyHooks_)
                bodyHooks_->bodyFollowObject(*this);  // a turning body turns with its object, as x and y do
            break;
        case Prop::Alpha:
            // A tween whose easing overshoots to 1.1 leaves alpha at 1.
            alpha = std::clamp(v, 0.0, 1.0);
            break;
    }
}

Bounds DisplayObject::contentBounds() const {
    // Starts at the parent because accumulate() applies the object's own transform itself;
    // contentTransform() here would apply it twice.
    Affine parentM;
    for (const Group* p = parent(); p; p = p->parent()) parentM = localTransform(*p) * parentM;
    BoundsAcc acc;
    accumulate(*this, parentM, acc);
    if (acc.empty()) {  // an empty group: its origin
        double cx, cy;
        localToContent(0, 0, cx, cy);
        return {cx, cy, cx, cy};
    }
    return {acc.xMin, acc.yMin, acc.xMax, acc.yMax};
}

void DisplayObject::localToContent(double lx, double ly, double& cx, double& cy) const {
    contentTransform(*this).apply(lx, ly, cx, cy);
}

void DisplayObject::removeSelf() {
    if (removed_) return;
    // Set before anything else, so a call that comes back to this object during the teardown
    // returns at once.
    removed_ = true;
    auto keep = weak_from_this().lock();  // the group may hold the last reference
    if (kind == Kind::Group) {
        auto& g = static_cast<Group&>(*this);
        // Each child's removeSelf() erases it from children_, which would upset a loop over the
        // vector itself.
        auto children = g.children_;
        for (auto& c : children) c->removeSelf();
    }
    if (body_ && bodyHooks_) bodyHooks_->destroyBodyOf(*this);
    if (parent_) parent_->remove(this);
}

void DisplayObject::toFront() {
    if (!parent_) return;
    auto& v = parent_->children_;
    auto it = std::find_if(v.begin(), v.end(), [this](const ObjectRef& o) { return o.get() == this; });
    // The last child is the front-most. Bringing B to the front of [A, B, C, D] gives [A, C, D,
    // B]; the others keep their order.
    if (it != v.end()) std::rotate(it, it + 1, v.end());
}

void DisplayObject::toBack() {
    if (!parent_) return;
    auto& v = parent_->children_;
    auto it = std::find_if(v.begin(), v.end(), [this](const ObjectRef& o) { return o.get() == this; });
    // The mirror case: sending C to the back of [A, B, C, D] gives [C, A, B, D].
    if (it != v.end()) std::rotate(v.begin(), it, it + 1);
}

bool DisplayObject::dispatchTouch(const TouchEvent& e) {
    auto keep = weak_from_this().lock();  // a listener may remove the object
    // A listener may add or clear listeners while this runs. The copy is what gets called, so such
    // changes take effect from the next event.
    auto listeners = touchListeners_;
    for (auto& fn : listeners) {
        if (fn(e)) return true;
    }
    return false;
}

bool DisplayObject::dispatchTap(const TapEvent& e) {
    auto keep = weak_from_this().lock();
    auto listeners = tapListeners_;
    for (auto& fn : listeners) {
        if (fn(e)) return true;
    }
    return false;
}

void Group::insert(const ObjectRef& child) { insert(children_.size(), child); }

void Group::insert(size_t index, const ObjectRef& child) {
    // Only the group itself is refused; inserting one of its ancestors would make a cycle that the
    // parent walks could not leave, so callers must avoid that.
    if (!child || child.get() == this) return;
    ObjectRef keep = child;  // `child` may be the old parent's own reference, gone after remove()
    if (keep->parent_) keep->parent_->remove(keep.get());
    keep->parent_ = this;
    // The index is clamped after the child has left its old parent, which may be this same group.
    // Re-inserting A on top of [A, B, C] asks for index 3, finds two children left and ends as [B,
    // C, A].
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(std::min(index, children_.size())),
                     std::move(keep));
}

void Group::remove(DisplayObject* child) {
    auto it =
        std::find_if(children_.begin(), children_.end(), [child](const ObjectRef& o) { return o.get() == child; });
    if (it == children_.end()) return;
    // Keeps the child alive past the erase, so that its parent_ can still be cleared if the group
    // held the last reference.
    ObjectRef keep = *it;
    children_.erase(it);
    keep->parent_ = nullptr;
}

int Group::indexOf(const DisplayObject* child) const {
    for (size_t i = 0; i < children_.size(); ++i) {
        if (children_[i].get() == child) return static_cast<int>(i);
    }
    return -1;
}

void Group::removeAll() {
    auto children = children_;
    // Unlike remove(), this marks the children as removed and takes their own children and bodies
    // with them.
    for (auto& c : children) c->removeSelf();
}

Bounds Group::localBounds() const {
    BoundsAcc acc;
    // Starting from the identity gives the result in the group's own units, without its own
    // position, scale or rotation.
    for (const auto& child : children_) accumulate(*child, Affine{}, acc);
    if (acc.empty()) return {};
    return {acc.xMin, acc.yMin, acc.xMax, acc.yMax};
}

void Text::setText(const std::string& t) {
    // measured_ lets the first call through even when the text is unchanged. A change of font,
    // size or wrapWidth is not noticed here and needs a call to measure().
    if (t == text_ && measured_) return;
    text_ = t;
    measure();
}

void Text::measure() {
    const DisplayObject* top = this;
    while (top->parent_) top = top->parent_;
    // A text without a parent is its own top and not a group, so root is null and the estimate
    // below is used.
    const auto* root = top->kind == Kind::Group ? static_cast<const Group*>(top) : nullptr;
    double w = 0, h = 0;
    if (!root || !root->textMeasurer || !root->textMeasurer(*this, w, h)) {
        // Without fonts: a fixed-width estimate, wrapped by whole characters.
        const double charW = 0.6 * size, lineH = 1.2 * size;
        const double oneLine = charW * static_cast<double>(codePoints(text_));
        if (wrapWidth > 0 && oneLine > wrapWidth) {
            const double perLine = std::max(1.0, std::floor(wrapWidth / charW));
            w = wrapWidth;
            h = lineH * std::ceil(static_cast<double>(codePoints(text_)) / perLine);
        } else {
            w = oneLine;
            h = lineH;
        }
    }
    width_ = w;
    height_ = h;
    measured_ = true;
}

bool Text::inkBounds(Bounds& ink) const {
    const DisplayObject* top = this;
    while (top->parent_) top = top->parent_;
    const auto* root = top->kind == Kind::Group ? static_cast<const Group*>(top) : nullptr;
    double boxW = 0, boxH = 0;
    if (!root || !root->textInk || !root->textInk(*this, ink, boxW, boxH)) return false;
    // Laid out as the renderer lays out the drawn texture: the anchor on the text's box, the
    // texture inside it by the alignment.
    const double outerW = wrapWidth > 0 ? wrapWidth : boxW;
    // With wrapWidth 200 and a drawn box 120 wide, centring shifts the box by 40; anchorX 0.5 then
    // puts its left edge at -100 + 40 = -60.
    const double dx = align == Align::Center ? (outerW - boxW) / 2 : align == Align::Right ? outerW - boxW : 0;
    const double ox = -anchorX * outerW + dx, oy = -anchorY * boxH;
    ink = {ox + ink.xMin, oy + ink.yMin, ox + ink.xMax, oy + ink.yMax};
    return true;
}

namespace {
template <class T>
std::shared_ptr<T> placed(Group* parent, std::shared_ptr<T> obj) {
    // Without a parent the returned pointer is the only owner, so the caller must keep it.
    if (parent) parent->insert(obj);
    return obj;
}
}  // namespace

std::shared_ptr<Rect> newRect(Group* parent, double x, double y, double w, double h) {
    auto r = std::make_shared<Rect>(w, h);
    r->setPosition(x, y);
    return placed(parent, r);
}

std::shared_ptr<Image> newImageRect(Group* parent, const std::string& file, double w, double h) {
    return placed(parent, std::make_shared<Image>(file, w, h));
}

std::shared_ptr<Image> newImage(const ImageFolder& images, Group* parent, const std::string& file) {
    int w = 0, h = 0;
    // A failed lookup is logged but still yields an Image, so callers get an object either way.
    if (!images.size(file, w, h)) logWarn("image not found or not a PNG: " + file);
    return placed(parent, std::make_shared<Image>(file, w, h));
}

std::shared_ptr<Image> newSheetImage(Group* parent, const ImageSheet& sheet, int frameIndex, double w, double h) {
    auto img = std::make_shared<Image>(sheet.file, w, h);
    // Frame 1 reads frames[0]. For 0, a negative number or one past the end, hasFrame stays false
    // and the object is still created.
    if (frameIndex >= 1 && static_cast<size_t>(frameIndex) <= sheet.frames.size()) {
        const auto& f = sheet.frames[static_cast<size_t>(frameIndex - 1)];
        img->hasFrame = true;
        img->frameX = f.x;
        img->frameY = f.y;
        img->frameW = f.w;
        img->frameH = f.h;
    } else {
        logWarn("sheet " + sheet.file + " has no frame " + std::to_string(frameIndex));
    }
    return placed(parent, img);
}

std::shared_ptr<Text> newText(Group* parent, const std::string& text, double x, double y, const std::string& font,
                              double size) {
    auto t = placed(parent, std::make_shared<Text>(text, font, size));
    t->measure();  // on its stage: measured with that engine's fonts
    t->setPosition(x, y);
    return t;
}

std::shared_ptr<Group> newGroup(Group* parent) { return placed(parent, std::make_shared<Group>()); }

bool hitTest(const DisplayObject& obj, double cx, double cy) {
    if (obj.kind == DisplayObject::Kind::Group) {
        // A group is hit where one of its live children is. The flags of `obj` itself are not
        // looked at, so the caller has to check those.
        for (const auto& child : static_cast<const Group&>(obj).children()) {
            const bool live = !child->removed() && (child->isVisible || child->isHitTestable);
            if (live && hitTest(*child, cx, cy)) return true;
        }
        return false;
    }
    Affine inv;
    // An object scaled to nothing has no area and cannot be hit.
    if (!contentTransform(obj).invert(inv)) return false;
    double lx, ly, x0, y0, x1, y1;
    // Taking the point into local units tests the rotated rectangle itself, not the larger upright
    // box around it. Points on the edge count as inside.
    inv.apply(cx, cy, lx, ly);
    ownRect(obj, x0, y0, x1, y1);
    return lx >= x0 && lx <= x1 && ly >= y0 && ly <= y1;
}

namespace {
bool takesTouches(const DisplayObject& o) { return !o.removed() && (o.isVisible || o.isHitTestable); }

// Front-most first: children from the top of the drawing order down, each group after its own
// children and before whatever lies behind it.
template <class Event, class Dispatch>
bool deliverTree(DisplayObject& obj, const Event& e, Dispatch dispatch) {
    // Refusing a group shuts out its whole subtree, even children that are visible themselves.
    if (!takesTouches(obj)) return false;
    if (obj.kind == DisplayObject::Kind::Group) {
        // The copied references also keep the children alive through the loop; one removed by an
        // earlier listener is then skipped by takesTouches().
        auto children = static_cast<Group&>(obj).children();  // listeners may change the tree
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (deliverTree(**it, e, dispatch)) return true;
        }
    }
    // hasTouchListeners() is also true for an object with tap listeners alone. A touch sent there
    // finds an empty list, returns false and goes on to what lies behind.
    return obj.hasTouchListeners() && hitTest(obj, e.x, e.y) && dispatch(obj, e);
}
}  // namespace

bool deliverTouch(Group& root, const TouchEvent& e) {
    return deliverTree(root, e, [](DisplayObject& o, const TouchEvent& ev) { return o.dispatchTouch(ev); });
}

bool deliverTap(Group& root, const TapEvent& e) {
    return deliverTree(root, e, [](DisplayObject& o, const TapEvent& ev) { return o.dispatchTap(ev); });
}

}  // namespace engine
