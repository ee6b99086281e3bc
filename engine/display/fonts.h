#pragma once
#include <map>
#include <set>
#include <string>
#include <utility>

typedef struct _TTF_Font TTF_Font;

namespace engine {

// Font names -> TTF files, read from <assets>/fonts/fonts.json, and the opened fonts by pixel size.
// A name missing from the registry warns once and falls back to DejaVu Sans (or the first
// font the registry knows). The name "system" is the fallback font on purpose, without a warning.
class FontRegistry {
public:
    ~FontRegistry();
    // Reads the registry; a missing or damaged file leaves only the fallback font.
    void load(const std::string& assetRoot);
    // The font for this name at a pixel size, or null when no font file can be opened at all.
    // Every size stays open: for drawing, where switching sizes would throw away rendered glyphs.
    TTF_Font* font(const std::string& name, int pixelSize);
    // The same font, but one open font per file, set to the size asked for: valid until the next
    // call. For measuring, where a game that shows texts at many sizes would otherwise keep a copy
    // of the font's tables for every size it has ever shown.
    TTF_Font* resized(const std::string& name, int pixelSize);
    std::string fileFor(const std::string& name);
    void clear();

private:
    std::string fallbackFile();
    TTF_Font* open(const std::string& file, int pixelSize);
    std::map<std::string, std::string> files_;  // name -> path
    std::set<std::string> warned_;
    std::map<std::pair<std::string, int>, TTF_Font*> open_;
    struct Resizable {
        TTF_Font* font = nullptr;
        int pixelSize = 0;
    };
    std::map<std::string, Resizable> resizable_;  // by file
    std::string fallback_;
    // Each font file's bytes, read once: FreeType reads a font file in small pieces, a seek and a
    // read each, and measuring texts loads glyphs all game long. Kept while a font uses them.
    std::map<std::string, std::string> bytes_;
};

}  // namespace engine
