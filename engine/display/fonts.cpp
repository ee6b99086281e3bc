/*
 * Turns font names into open SDL_ttf fonts and falls back to another file when a name or file
 * fails. load fills the name table; font and resized both resolve a name through fileFor, then
 * open the file unless a cached handle exists. The two keep separate handles but share the file
 * bytes that open reads. Handles belong to the registry and become invalid with clear or the next
 * load.
 */
#include "engine/display/fonts.h"

#include <SDL_ttf.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/core/json_text.h"
#include "engine/core/log.h"

namespace engine {

namespace fs = std::filesystem;

namespace {
const char* const kSystemFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
};
}  // namespace

FontRegistry::~FontRegistry() { clear(); }

void FontRegistry::clear() {
    // Fonts close before bytes_ is emptied, because they read from that memory for as long as they
    // are open.
    for (auto& [key, f] : open_) TTF_CloseFont(f);
    open_.clear();
    for (auto& [file, r] : resizable_) TTF_CloseFont(r.font);
    resizable_.clear();
    bytes_.clear();
}

TTF_Font* FontRegistry::open(const std::string& file, int pixelSize) {
    auto it = bytes_.find(file);
    if (it == bytes_.end()) {
        // Opening at the end makes tellg return the size. An empty file, or one above INT32_MAX,
        // leaves data empty and takes the direct TTF_OpenFont path; the memory stream takes its
        // size as an int.
        std::ifstream in(file, std::ios::binary | std::ios::ate);
        const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
        std::string data(size > 0 && size <= INT32_MAX ? static_cast<size_t>(size) : 0, '\0');
        // Unreadable: SDL_ttf tries the file itself and says why it cannot.
        if (data.empty() || !in.seekg(0) || !in.read(data.data(), size)) return TTF_OpenFont(file.c_str(), pixelSize);
        it = bytes_.emplace(file, std::move(data)).first;
    }
    // The stream points into the map's string without copying it, and map entries do not move when
    // others are added. The 1 makes SDL_ttf close the stream along with the font.
    SDL_RWops* rw = SDL_RWFromConstMem(it->second.data(), static_cast<int>(it->second.size()));
    return rw ? TTF_OpenFontRW(rw, 1, pixelSize) : nullptr;
}

void FontRegistry::load(const std::string& assetRoot) {
    clear();
    files_.clear();
    fallback_.clear();
    fs::path dir = fs::path(assetRoot) / "fonts";
    std::ifstream in(dir / "fonts.json");
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    std::string why = "not a JSON object";
    const auto parsed = parseJson(text.str(), why);
    if (!parsed || !parsed->is_object()) {
        logWarn("fonts: " + (dir / "fonts.json").string() + " is " + why + "; using the fallback font");
        return;
    }
    const nlohmann::json& j = *parsed;
    // Accepts {"Name": "file.ttf"} and {"Name": {"file": "file.ttf"}}.
    for (auto& [name, v] : j.items()) {
        std::string file;
        if (v.is_string())
            file = v.get<std::string>();
        else if (v.is_object() && v.contains("file") && v["file"].is_string())
            file = v["file"].get<std::string>();
        // An entry of another shape is skipped without a warning here; its name then counts as
        // unknown in fileFor.
        if (file.empty()) continue;
        fs::path p = fs::path(file).is_absolute() ? fs::path(file) : dir / file;
        files_[name] = p.string();
    }
}

// A path once found is kept until the next load. An empty result is not remembered, so the search
// runs again on the next call.
std::string FontRegistry::fallbackFile() {
    if (!fallback_.empty()) return fallback_;
    for (const char* f : kSystemFonts) {
        if (fs::exists(f)) return fallback_ = f;
    }
    for (auto& [name, file] : files_) {
        if (fs::exists(file)) return fallback_ = file;
    }
    return fallback_;
}

std::string FontRegistry::fileFor(const std::string& name) {
    auto it = files_.find(name);
    // A file whose bytes are already held needs no look at the disk.
    if (it != files_.end() && (bytes_.count(it->second) || fs::exists(it->second))) return it->second;
    if (name != "system" && warned_.insert(name).second) {
        logWarn("fonts: no font file for \"" + name + "\"; using " + fallbackFile());
    }
    return fallbackFile();
}

TTF_Font* FontRegistry::font(const std::string& name, int pixelSize) {
    if (pixelSize < 1) pixelSize = 1;
    std::string file = fileFor(name);
    if (file.empty()) return nullptr;
    // Keyed by file, not name, so two names for one file share a handle at each size.
    auto key = std::make_pair(file, pixelSize);
    auto it = open_.find(key);
    if (it != open_.end()) return it->second;
    TTF_Font* f = open(file, pixelSize);
    if (!f) {
        if (warned_.insert(file).second) logWarn("fonts: cannot open " + file + ": " + TTF_GetError());
        if (file != fallbackFile()) f = open(fallbackFile(), pixelSize);
        if (!f) return nullptr;
    }
    // After a failure this stores the fallback font under the failed file's key, so the next
    // request is a cache hit instead of another attempt.
    open_[key] = f;
    return f;
}

TTF_Font* FontRegistry::resized(const std::string& name, int pixelSize) {
    if (pixelSize < 1) pixelSize = 1;
    std::string file = fileFor(name);
    if (file.empty()) return nullptr;
    auto it = resizable_.find(file);
    if (it == resizable_.end()) {
        TTF_Font* f = open(file, pixelSize);
        if (!f) {
            if (warned_.insert(file).second) logWarn("fonts: cannot open " + file + ": " + TTF_GetError());
            if (file != fallbackFile()) f = open(fallbackFile(), pixelSize);
            if (!f) return nullptr;
        }
        it = resizable_.emplace(file, Resizable{f, pixelSize}).first;
    }
    Resizable& r = it->second;
    // The size changes on the shared handle, so pointers from earlier calls for this file change
    // with it. If setting it fails, the recorded size stays as it was and the next call for the
    // new size tries again.
    if (r.pixelSize != pixelSize) {
        if (TTF_SetFontSize(r.font, pixelSize) != 0) return nullptr;
        r.pixelSize = pixelSize;
    }
    return r.font;
}

}  // namespace engine
