#pragma once
#include <SDL.h>

#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <unordered_map>

#include "engine/display/fonts.h"
#include "engine/display/stage.h"

namespace engine {

class Text;

// A decoded picture (an image file, or a rendered text in white) in ARGB8888, which every
// backend draws from: SDL's renderer makes a texture of it, our software path blends from it.
// Pictures belong to the renderer, not to a backend, so a new window surface or a new SDL
// renderer keeps them.
struct Picture {
    SDL_Surface* pixels = nullptr;
    uint64_t id = 0;  // names the picture in the backends' caches (addresses are reused)
    int w() const { return pixels->w; }
    int h() const { return pixels->h; }
};

// The pictures of one renderer: images by file, resolved once per file and density, and texts by
// font, pixel size, wrap width, alignment and string, kept up to a memory budget.
class Pictures {
public:
    static constexpr size_t kTextBudgetBytes = 16u << 20;
    Pictures();
    ~Pictures();
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;

    // Fonts from <assets>/fonts; false when SDL_ttf cannot start.
    bool open(const std::string& assetRoot);
    void close();
    // Told when a picture is freed, so the backends drop what they made of it.
    void onDrop(std::function<void(uint64_t id)> fn) { dropped_ = std::move(fn); }

    // The @2x file when `dense` and it exists, looked for in the asset folder and its images/
    // folder; null (warned once) when there is none or it cannot be read.
    const Picture* image(const std::string& file, bool dense, bool& is2x);
    // The text rendered in white at `scale` (tinted when drawn); null when no font can draw it.
    // `frame` counts frames: a text drawn in this frame is never dropped for the budget.
    const Picture* text(const Text& t, double scale, uint64_t frame);
    // The bytes a text's copy costs in a backend besides its pixels (a texture): counted against
    // the budget too.
    void setTextCopyFactor(int copies) { textCopies_ = copies; }

    size_t textCount() const { return texts_.size(); }
    size_t textsCreated() const { return textsCreated_; }
    size_t textBytes() const { return textBytes_; }
    void setTextBudget(size_t bytes);

private:
    struct TextEntry {
        Picture pic;
        uint64_t lastUsed = 0;
        size_t bytes = 0;
        std::list<std::string>::iterator lru;  // its place in the use order
    };
    Picture keep(SDL_Surface* s);
    void drop(Picture& p);
    void dropText(std::unordered_map<std::string, TextEntry>::iterator it);
    void keepTextsInBudget(uint64_t frame);
    const Picture* load(const std::string& path);

    std::string root_;
    bool ttf_ = false;
    FontRegistry fonts_;
    uint64_t nextId_ = 1;
    std::function<void(uint64_t)> dropped_;
    std::unordered_map<std::string, Picture> files_;  // resolved path -> picture
    struct Resolved {
        const Picture* pic = nullptr;
        bool is2x = false, looked = false;
    };
    std::unordered_map<std::string, Resolved> resolved_;  // file as the game names it -> picture
    std::set<std::string> missing_;
    // Text pictures are kept up to a memory budget, least recently drawn dropped first, so a
    // rebuilt scene finds its texts still made; a score counting up drops its old numbers in turn.
    std::unordered_map<std::string, TextEntry> texts_;
    std::list<std::string> textOrder_;  // most recently drawn first
    size_t textBytes_ = 0, textBudget_ = kTextBudgetBytes, textsCreated_ = 0;
    uint64_t lastFrame_ = 0;
    int textCopies_ = 1;
};

// Reads and writes PNG files through SDL_image, loaded with the first picture read or written, so
// a run that draws nothing (a headless game without screenshots) never loads it or its codecs.
SDL_Surface* loadPicture(const std::string& path, std::string& error);
bool savePicture(SDL_Surface* s, const std::string& path, std::string& error);

}  // namespace engine
