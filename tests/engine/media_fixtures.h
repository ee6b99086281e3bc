/*
 * Makes media files on disk for tests and reads frames back: a folder that lives as long as its
 * object, writers that produce PNG and WAV files, and a loader for checking pixels. The writers
 * create no folders, so the target folder must exist first. Colours go in and come out as Rgb with
 * channels 0 to 255, so a written band can be compared with what is read.
 */
#pragma once
#include <SDL.h>
#include <SDL_image.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace media_test {

// A temporary asset folder, removed with the fixture.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // The process id keeps parallel test runs apart; the counter keeps folders apart within
        // one process.
        path = std::filesystem::temp_directory_path() /
               ("quillow-media-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string str() const { return path.string(); }
    static int& counter() {
        static int n = 0;
        return n;
    }
};

struct Rgb {
    int r, g, b;
};

// Writes a PNG whose pixels are given column by column as colour bands of equal width.
inline void writePng(const std::string& file, int w, int h, const std::vector<Rgb>& bands) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    // Needs at least one band. The division drops the remainder: 100 pixels in 3 bands gives 33
    // each, and column 99 stays unfilled.
    int bandW = w / int(bands.size());
    for (size_t i = 0; i < bands.size(); ++i) {
        SDL_Rect r{int(i) * bandW, 0, bandW, h};
        SDL_FillRect(s, &r, SDL_MapRGBA(s->format, Uint8(bands[i].r), Uint8(bands[i].g), Uint8(bands[i].b), 255));
    }
    IMG_SavePNG(s, file.c_str());
    SDL_FreeSurface(s);
}

// A frame read back from a PNG, to look at single pixels.
struct Picture {
    SDL_Surface* s = nullptr;
    explicit Picture(const std::string& file) {
        if (SDL_Surface* raw = IMG_Load(file.c_str())) {
            // One fixed layout of 4 bytes per pixel, whatever the file holds; at() relies on it.
            s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
            SDL_FreeSurface(raw);
        }
    }
    ~Picture() { SDL_FreeSurface(s); }
    int width() const { return s ? s->w : 0; }
    int height() const { return s ? s->h : 0; }
    // Needs a loaded picture and a point inside it. Rows are stepped by pitch, which can exceed
    // width times 4.
    Rgb at(int x, int y) const {
        auto* row = static_cast<const uint8_t*>(s->pixels) + y * s->pitch;
        uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
        return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
    }
};

// A PCM WAV file of the given length (16-bit).
inline void writeWav(const std::string& file, int rate, int channels, double ms) {
    uint32_t frames = uint32_t(rate * ms / 1000.0);
    uint32_t dataBytes = frames * uint32_t(channels) * 2;
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The size after this field: 4 for "WAVE", 24 for the format chunk, 8 for the data chunk's
    // header, then the samples.
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(uint16_t(channels));
    u32(uint32_t(rate));
    u32(uint32_t(rate * channels * 2));
    u16(uint16_t(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    std::vector<char> silence(dataBytes, 0);
    out.write(silence.data(), std::streamsize(silence.size()));
}

}  // namespace media_test
