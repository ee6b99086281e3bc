#include "engine/display/image_folder.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

namespace engine {

bool ImageFolder::size(const std::string& file, int& w, int& h) const {
    std::ifstream in(root_ + "/" + file, std::ios::binary);
    unsigned char head[24];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
    static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!std::equal(sig, sig + 8, head) || std::string(reinterpret_cast<char*>(head + 12), 4) != "IHDR") return false;
    auto be32 = [&](int at) {
        return static_cast<int>((uint32_t{head[at]} << 24) | (uint32_t{head[at + 1]} << 16) |
                                (uint32_t{head[at + 2]} << 8) | uint32_t{head[at + 3]});
    };
    w = be32(16);
    h = be32(20);
    return w > 0 && h > 0;
}

}  // namespace engine
