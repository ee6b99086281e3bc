/*
 * Loads image files and renders texts into ARGB8888 surfaces, and caches both. image resolves a
 * name to a file and gets its picture from load; text renders on a cache miss and then trims the
 * text cache to its byte budget. Both give new surfaces an id through keep, and drop reports that
 * id before freeing the pixels. Callers borrow the returned pointers: an image lasts until close,
 * a text only until it is dropped.
 */
#include "engine/display/pictures.h"

#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/shared_library.h"
#include "engine/display/display.h"
#include "engine/display/text_measure.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

struct ImageFiles {
    decltype(&IMG_Init) init = nullptr;
    decltype(&IMG_Load) load = nullptr;
    decltype(&IMG_SavePNG) savePng = nullptr;
};

// The library's functions, or nullptr with the reason in `error`.
const ImageFiles* imageFiles(std::string& error) {
    static ImageFiles f;
    static LazyLibrary<ImageFiles> lib(
        "libSDL2_image-2.0.so.0", f,
        [](SharedLibrary& l, ImageFiles& t) {
            return l.bindAll(t.init, "IMG_Init", t.load, "IMG_Load", t.savePng, "IMG_SavePNG");
        },
        [](ImageFiles& t, std::string&) {
            // Missing PNG support is only warned about, and the library still counts as loaded.
            // IMG_GetError is a macro for SDL_GetError, so it needs no binding.
            if ((t.init(IMG_INIT_PNG) & IMG_INIT_PNG) == 0)
                logWarn(std::string("renderer: PNG support: ") + IMG_GetError());
            return true;
        });
    return lib.load(error);
}

std::string twoX(const std::string& file) {
    auto dot = file.rfind('.');
    if (dot == std::string::npos) return file + "@2x";
    return file.substr(0, dot) + "@2x" + file.substr(dot);
}

// The separators keep neighbouring fields apart, so size 1 with wrap 23 differs from size 12 with
// wrap 3. Colour is left out because texts are rendered white and tinted when drawn.
std::string textKey(const Text& t, int px, int wrapPx) {
    std::string k = t.font;
    k += '\x1f';
    k += std::to_string(px);
    k += '\x1f';
    k += std::to_string(wrapPx);
    k += '\x1f';
    k += char('0' + int(t.align));
    k += '\x1f';
    k += t.text();
    return k;
}

}  // namespace

SDL_Surface* loadPicture(const std::string& path, std::string& error) {
    const ImageFiles* img = imageFiles(error);
    SDL_Surface* s = img ? img->load(path.c_str()) : nullptr;
    if (img && !s) error = IMG_GetError();
    return s;
}

bool savePicture(SDL_Surface* s, const std::string& path, std::string& error) {
    const ImageFiles* img = imageFiles(error);
    if (!img) return false;
    if (img->savePng(s, path.c_str()) == 0) return true;
    error = IMG_GetError();
    return false;
}

Pictures::Pictures() = default;

Pictures::~Pictures() { close(); }

bool Pictures::open(const std::string& assetRoot) {
    close();
    root_ = assetRoot;
    // On failure root_ is already set and ttf_ stays false, so images still load while text
    // returns null for anything not cached.
    if (TTF_Init() != 0) return false;  // counted: each TTF_Init has its TTF_Quit
    ttf_ = true;
    fonts_.load(assetRoot);  // the registry sits in <asset folder>/fonts
    return true;
}

// Fonts must be closed before TTF_Quit, and ttf_ keeps a repeated close from quitting twice.
// nextId_ is not reset, so ids stay unique after a reopen.
void Pictures::close() {
    while (!texts_.empty()) dropText(texts_.begin());
    textOrder_.clear();
    textBytes_ = 0;
    for (auto& [path, p] : files_) drop(p);
    files_.clear();
    resolved_.clear();
    missing_.clear();
    fonts_.clear();
    if (ttf_) TTF_Quit();
    ttf_ = false;
    textsCreated_ = 0;
}

Picture Pictures::keep(SDL_Surface* s) { return {s, nextId_++}; }

void Pictures::drop(Picture& p) {
    // The destructor also gets here through close, so whatever the callback uses must still exist
    // then.
    if (dropped_) dropped_(p.id);
    SDL_FreeSurface(p.pixels);
    p.pixels = nullptr;
}

const Picture* Pictures::load(const std::string& path) {
    auto it = files_.find(path);
    if (it != files_.end()) return &it->second;
    if (missing_.count(path)) return nullptr;
    std::string why;
    SDL_Surface* s = loadPicture(path, why);
    // One pixel format for every image keeps the blitters on their fast paths.
    SDL_Surface* conv = s ? SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0) : nullptr;
    if (s) SDL_FreeSurface(s);
    if (!conv) {
        logWarn("renderer: cannot load image " + path + ": " + (why.empty() ? std::string(SDL_GetError()) : why));
        // A failed path is remembered until close, so it is neither read nor warned about again.
        missing_.insert(path);
        return nullptr;
    }
    // References to unordered_map elements survive rehashing, so this pointer and the copies in
    // resolved_ stay valid as more files load.
    return &(files_[path] = keep(conv));
}

const Picture* Pictures::image(const std::string& file, bool dense, bool& is2x) {
    auto& slot = resolved_[dense ? "2x:" + file : file];
    if (!slot.looked) {
        slot.looked = true;
        std::vector<std::string> names;
        if (dense) names.push_back(twoX(file));
        names.push_back(file);
        for (const auto& name : names) {
            for (const fs::path& dir : {fs::path(root_), fs::path(root_) / "images"}) {
                fs::path p = dir / name;
                if (slot.pic || !fs::exists(p)) continue;
                slot.pic = load(p.string());
                slot.is2x = slot.pic && name != file;
            }
        }
        if (!slot.pic) logWarn("renderer: no image file " + file + " under " + root_);
    }
    is2x = slot.is2x;
    return slot.pic;
}

void Pictures::dropText(std::unordered_map<std::string, TextEntry>::iterator it) {
    drop(it->second.pic);
    textBytes_ -= it->second.bytes;
    // The list node goes first, since its iterator is stored in the map entry erased next.
    textOrder_.erase(it->second.lru);
    texts_.erase(it);
}

// Over the budget: the least recently drawn go, but never one drawn in this frame.
void Pictures::keepTextsInBudget(uint64_t frame) {
    while (textBytes_ > textBudget_ && !textOrder_.empty()) {
        auto it = texts_.find(textOrder_.back());
        // The back is the least recently drawn, so if it belongs to this frame, the rest do too.
        // One frame's texts may therefore exceed the budget.
        if (it->second.lastUsed == frame) break;
        dropText(it);
    }
}

void Pictures::setTextBudget(size_t bytes) {
    textBudget_ = bytes;
    keepTextsInBudget(lastFrame_);
}

const Picture* Pictures::text(const Text& t, double scale, uint64_t frame) {
    lastFrame_ = frame;
    int px = fontPixelSize(t.size, scale);
    // At least 1, because 0 means no wrapping: a wrapWidth of 0.3 at scale 1 would otherwise
    // truncate to 0.
    int wrapPx = t.wrapWidth > 0 ? std::max(1, int(t.wrapWidth * scale)) : 0;
    std::string key = textKey(t, px, wrapPx);
    auto it = texts_.find(key);
    if (it != texts_.end()) {
        it->second.lastUsed = frame;
        // splice moves the node without invalidating the stored iterator.
        textOrder_.splice(textOrder_.begin(), textOrder_, it->second.lru);
        return &it->second.pic;
    }
    if (!ttf_) return nullptr;
    TTF_Font* font = fonts_.font(t.font, px);
    if (!font) return nullptr;
    static const int aligns[] = {TTF_WRAPPED_ALIGN_LEFT, TTF_WRAPPED_ALIGN_CENTER, TTF_WRAPPED_ALIGN_RIGHT};
    // The font handle is shared between texts, so the alignment is set before each render. The
    // table is indexed by Align's values, and their orders must match.
    TTF_SetFontWrappedAlign(font, aligns[int(t.align)]);
    const SDL_Color white{255, 255, 255, 255};
    SDL_Surface* surf = wrapPx > 0
                            ? TTF_RenderUTF8_Blended_Wrapped(font, t.text().c_str(), white, static_cast<Uint32>(wrapPx))
                            : TTF_RenderUTF8_Blended(font, t.text().c_str(), white);
    if (!surf) return nullptr;
    SDL_Surface* conv = SDL_ConvertSurfaceFormat(surf, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(surf);
    if (!conv) return nullptr;
    ++textsCreated_;
    TextEntry e;
    e.pic = keep(conv);
    e.lastUsed = frame;
    // A 200 x 50 text with a copy factor of 2 counts as 80000 bytes. The sum is stored, so
    // dropText subtracts the same amount even if the factor changes later.
    e.bytes = size_t(conv->w) * size_t(conv->h) * 4 * size_t(textCopies_);
    textOrder_.push_front(key);
    e.lru = textOrder_.begin();
    textBytes_ += e.bytes;
    TextEntry& made = texts_[key] = e;
    // The new entry carries this frame's number, so trimming cannot drop it and made stays valid.
    keepTextsInBudget(frame);
    return &made.pic;
}

}  // namespace engine
