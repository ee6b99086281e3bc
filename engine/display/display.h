#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Group;
class Body;
class Emitter;
class DisplayObject;
class Text;
class ImageFolder;

struct Colour {
    double r = 1, g = 1, b = 1, a = 1;  // fractions 0..1
};

struct Bounds {
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

enum class Prop { X, Y, Width, Height, XScale, YScale, Rotation, Alpha };

enum class Phase { Began, Moved, Ended, Cancelled };
const char* phaseName(Phase p);  // "began", "moved", "ended", "cancelled"

struct TouchEvent {
    int id = 0;
    Phase phase = Phase::Began;
    double x = 0, y = 0;            // content units
    double xStart = 0, yStart = 0;  // where this touch began
};

struct TapEvent {
    double x = 0, y = 0;
    int numTaps = 1;
};

// What the physics world does when an object with a body is moved by the game or removed. The
// world that made the body is the object's hooks, so each engine's objects reach their own world.
class BodyHooks {
public:
    virtual void bodyFollowObject(DisplayObject& obj) = 0;
    virtual void destroyBodyOf(DisplayObject& obj) = 0;

protected:
    virtual ~BodyHooks() = default;  // a world is never destroyed through its hooks
};

// Base of everything on the stage. Objects are shared_ptr; tweens, timers and bodies only hold
// weak references. Coordinates are the anchor point's position in the parent group.
class DisplayObject : public std::enable_shared_from_this<DisplayObject> {
public:
    enum class Kind { Group, Rect, Image, Text, Custom };
    explicit DisplayObject(Kind k) : kind(k) {}
    virtual ~DisplayObject();

    const Kind kind;
    std::string name;

    double x() const { return x_; }
    double y() const { return y_; }
    void setX(double v);  // moves the body too, when the object has one
    void setY(double v);
    void setPosition(double x, double y);
    double width() const { return width_; }
    double height() const { return height_; }
    virtual void setWidth(double v) { width_ = v; }
    virtual void setHeight(double v) { height_ = v; }
    double xScale = 1, yScale = 1;
    double rotation = 0;  // degrees, clockwise
    double alpha = 1;
    double anchorX = 0.5, anchorY = 0.5;
    bool isVisible = true;
    bool isHitTestable = false;  // takes touches while invisible
    Colour fill;                 // fill of rects, tint of images, colour of texts
    void setFillColour(double r, double g, double b, double a = 1) { fill = {r, g, b, a}; }

    double get(Prop p) const;
    void set(Prop p, double v);

    Group* parent() const { return parent_; }
    // Screen bounds in content units: every parent's transform, scale, rotation and anchor.
    Bounds contentBounds() const;
    // Content position of a point given in the object's local, anchor-relative units.
    void localToContent(double lx, double ly, double& cx, double& cy) const;
    bool removed() const { return removed_; }
    // Takes the object out of its group, cancels its tweens, destroys its body. Safe twice.
    void removeSelf();
    void toFront();
    void toBack();

    // Listeners return true when they handled the event, which stops its propagation.
    void addTouchListener(std::function<bool(const TouchEvent&)> fn) { touchListeners_.push_back(std::move(fn)); }
    void addTapListener(std::function<bool(const TapEvent&)> fn) { tapListeners_.push_back(std::move(fn)); }
    void clearListeners() {
        touchListeners_.clear();
        tapListeners_.clear();
    }
    bool hasTouchListeners() const { return !touchListeners_.empty() || !tapListeners_.empty(); }
    bool dispatchTouch(const TouchEvent& e);
    bool dispatchTap(const TapEvent& e);

    Body* body() const { return body_.get(); }
    std::shared_ptr<Body> bodyRef() const { return body_; }

    // Free-form numeric/text fields a game may hang on an object (e.g. a block's record lives
    // elsewhere; this is for small tags).
    std::map<std::string, double> tags;

protected:
    double x_ = 0, y_ = 0, width_ = 0, height_ = 0;

private:
    friend class Group;
    friend class Physics;
    friend class Text;
    Group* parent_ = nullptr;
    bool removed_ = false;
    std::shared_ptr<Body> body_;
    BodyHooks* bodyHooks_ = nullptr;  // the world of body_
    std::vector<std::function<bool(const TouchEvent&)>> touchListeners_;
    std::vector<std::function<bool(const TapEvent&)>> tapListeners_;
};
using ObjectRef = std::shared_ptr<DisplayObject>;

class Group : public DisplayObject {
public:
    Group() : DisplayObject(Kind::Group) {
        anchorX = 0;
        anchorY = 0;
    }
    void insert(const ObjectRef& child);                // on top
    void insert(size_t index, const ObjectRef& child);  // 0 = back; clamps
    void remove(DisplayObject* child);                  // takes out without destroying
    size_t numChildren() const { return children_.size(); }
    const std::vector<ObjectRef>& children() const { return children_; }
    int indexOf(const DisplayObject* child) const;  // -1 when absent
    void removeAll();                               // removeSelf() on every child
    // A group's width/height are those of its children's bounds.
    Bounds localBounds() const;
    // Set on a stage's root: measures every text inside it (the engine's fonts).
    std::function<bool(const Text&, double& w, double& h)> textMeasurer;
    // Set beside it: where a text's glyphs leave ink, from the top left of its drawn line box.
    std::function<bool(const Text&, Bounds& ink, double& boxW, double& boxH)> textInk;

private:
    friend class DisplayObject;
    std::vector<ObjectRef> children_;
};
using GroupRef = std::shared_ptr<Group>;

class Rect : public DisplayObject {
public:
    Rect(double w, double h) : DisplayObject(Kind::Rect) {
        width_ = w;
        height_ = h;
    }
};

// An image at a given content size. `file` is the 1x name ("bricktest11.png"); the renderer
// chooses the "@2x" file when the display has 1.5 or more device pixels per content unit.
// A sheet frame is an image with a source rectangle in 1x pixels.
class Image : public DisplayObject {
public:
    Image(std::string fileName, double w, double h) : DisplayObject(Kind::Image), file(std::move(fileName)) {
        width_ = w;
        height_ = h;
    }
    std::string file;
    bool hasFrame = false;
    int frameX = 0, frameY = 0, frameW = 0, frameH = 0;
};

enum class Align { Left, Center, Right };

class Text : public DisplayObject {
public:
    Text(std::string text, std::string fontName, double fontSize)
        : DisplayObject(Kind::Text), font(std::move(fontName)), size(fontSize), text_(std::move(text)) {
        fill = {0, 0, 0, 1};
    }
    const std::string& text() const { return text_; }
    void setText(const std::string& t);
    std::string font;
    double size;
    Align align = Align::Left;
    double wrapWidth = 0;  // 0 = one line
    // Measured size comes from the font, through the text measurer of the stage the text is on;
    // off any stage (or without fonts) a fixed-width estimate stands in, so layout still works.
    void measure();
    // Where the drawn glyphs leave ink, in the text's own units around its (x, y), before its scale
    // and rotation: an "x" at size 60 sits well inside its line box, a "g" reaches below the others.
    // False off a stage with fonts, or for a text without ink.
    bool inkBounds(Bounds& ink) const;
    void setWidth(double) override {}
    void setHeight(double) override {}

private:
    std::string text_;
    bool measured_ = false;
};

// Image sheet: one PNG cut into frames of 1x pixel rectangles.
struct ImageSheet {
    std::string file;
    struct Frame {
        int x, y, w, h;
    };
    std::vector<Frame> frames;
};

// Factories, as the game uses them. `parent` may be null (the object stays off-stage).
std::shared_ptr<Rect> newRect(Group* parent, double x, double y, double w, double h);
std::shared_ptr<Image> newImageRect(Group* parent, const std::string& file, double w, double h);
// At its natural size, read from the picture in `images` (the engine's folder).
std::shared_ptr<Image> newImage(const ImageFolder& images, Group* parent, const std::string& file);
std::shared_ptr<Image> newSheetImage(Group* parent, const ImageSheet& sheet, int frameIndex, double w,
                                     double h);  // frame 1-based
std::shared_ptr<Text> newText(Group* parent, const std::string& text, double x, double y, const std::string& font,
                              double size);
std::shared_ptr<Group> newGroup(Group* parent = nullptr);

// Touch and tap delivery into a tree: front-most first, invisible objects skipped unless
// hit-testable; the first listener returning true stops the event.
bool hitTest(const DisplayObject& obj, double cx, double cy);
bool deliverTouch(Group& root, const TouchEvent& e);
bool deliverTap(Group& root, const TapEvent& e);

}  // namespace engine
