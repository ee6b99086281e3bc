/*
 * Reads a picture's size from the first 24 bytes of its PNG file and remembers it by path.
 * Failures are not remembered, so a file that turns up later is found.
 */
#include "engine/display/image_folder.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <tuple>

namespace engine {

bool ImageFolder::size(const std::string& file, int& w, int& h) const {
    const std::string path = root_ + "/" + file;
    if (auto it = sizes_.find(path); it != sizes_.end()) {
        std::tie(w, h) = it->second;
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
    static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!std::equal(sig, sig + 8, head) || std::string(reinterpret_cast<char*>(head + 12), 4) != "IHDR") return false;
    auto be32 = [&](int at) {
        return static_cast<int>((uint32_t{head[at]} << 24) | (uint32_t{head[at + 1]} << 16) |
                                (uint32_t{head[at + 2]} << 8) | uint32_t{head[at + 3]});
    };
    // The IHDR data starts at byte 16, width first, high byte first: 00 00 01 40 gives 320.
    w = be32(16);
    h = be32(20);
    // A value with its top bit set turns negative in the cast and is refused here.
    if (w <= 0 || h <= 0) return false;
    sizes_.emplace(path, std::make_pair(w, h));
    return true;
}

}  // namespace engine
