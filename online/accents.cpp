/*
 * Cuts the text into characters and swaps the accented letters found in a table for plain ASCII
 * ones. stripAccents finds where each character ends, and appendFolded decodes it, looks it up and
 * appends either the plain letter or the original bytes. The result is never longer than the
 * input, so the space reserved up front is enough.
 */
#include "online/accents.h"

#include <array>
#include <cstdint>

namespace quillow {

namespace {

// Entries may stand in any order, as the search is linear. Adding one means raising the array's
// size, and only code points from U+0080 to U+07FF can match.
struct Fold {
    char32_t codePoint;
    char plain;
};

// One line per plain letter.
// clang-format off
constexpr std::array<Fold, 65> kFolds = {{
    {U'\u00E0', 'a'}, {U'\u00E1', 'a'}, {U'\u00E2', 'a'}, {U'\u00E3', 'a'}, {U'\u00E4', 'a'},
    {U'\u0103', 'a'}, {U'\u00E5', 'a'}, {U'\u0101', 'a'},
    {U'\u00E7', 'c'},
    {U'\u00E8', 'e'}, {U'\u00E9', 'e'}, {U'\u00EA', 'e'}, {U'\u00EB', 'e'},
    {U'\u00EC', 'i'}, {U'\u00ED', 'i'}, {U'\u00EE', 'i'}, {U'\u00EF', 'i'},
    {U'\u00F1', 'n'},
    {U'\u00F2', 'o'}, {U'\u00F3', 'o'}, {U'\u00F4', 'o'}, {U'\u00F5', 'o'}, {U'\u00F6', 'o'},
    {U'\u021B', 't'},
    {U'\u015F', 's'}, {U'\u0219', 's'},
    {U'\u00F9', 'u'}, {U'\u00FA', 'u'}, {U'\u00FB', 'u'}, {U'\u00FC', 'u'},
    {U'\u00FD', 'y'}, {U'\u00FF', 'y'},
    {U'\u017E', 'z'},
    {U'\u00C0', 'A'}, {U'\u00C1', 'A'}, {U'\u00C2', 'A'}, {U'\u00C3', 'A'}, {U'\u00C4', 'A'},
    {U'\u0102', 'A'}, {U'\u00C5', 'A'}, {U'\u0100', 'A'},
    {U'\u00C7', 'C'},
    {U'\u00C8', 'E'}, {U'\u00C9', 'E'}, {U'\u00CA', 'E'}, {U'\u00CB', 'E'},
    {U'\u00CC', 'I'}, {U'\u00CD', 'I'}, {U'\u00CE', 'I'}, {U'\u00CF', 'I'},
    {U'\u00D1', 'N'},
    {U'\u00D2', 'O'}, {U'\u00D3', 'O'}, {U'\u00D4', 'O'}, {U'\u00D5', 'O'}, {U'\u00D6', 'O'},
    {U'\u021A', 'T'},
    {U'\u015E', 'S'},
    {U'\u00D9', 'U'}, {U'\u00DA', 'U'}, {U'\u00DB', 'U'}, {U'\u00DC', 'U'},
    {U'\u00DD', 'Y'}, {U'\u0178', 'Y'},
    {U'\u017D', 'Z'},
}};
// clang-format on

bool isContinuation(uint8_t b) { return b >= 0x80 && b <= 0xBF; }
// 0xC0, 0xC1 and everything above 0xF4 never occur in valid UTF-8.
bool isLead(uint8_t b) { return b <= 0x7F || (b >= 0xC2 && b <= 0xF4); }

// Every folded letter is a two-byte character, so only those need decoding.
bool decodeTwoByte(std::string_view ch, char32_t& cp) {
    if (ch.size() != 2) return false;
    const auto lead = static_cast<uint8_t>(ch[0]);
    if (lead < 0xC2 || lead > 0xDF) return false;
    // Five bits come from the lead byte and six from the next: 0xC3 0xA9 gives 0xC0 | 0x29 = 0xE9,
    // which folds to 'e'.
    cp = (char32_t(lead & 0x1F) << 6) | (static_cast<uint8_t>(ch[1]) & 0x3F);
    return true;
}

void appendFolded(std::string& out, std::string_view ch) {
    char32_t cp;
    if (decodeTwoByte(ch, cp)) {
        for (const auto& f : kFolds) {
            if (f.codePoint == cp) {
                out += f.plain;
                return;
            }
        }
    }
    out += ch;
}

}  // namespace

std::string stripAccents(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (!isLead(b)) {  // a stray continuation byte or one that no character may start with
            ++i;
            continue;
        }
        // Takes all continuation bytes, even more than the lead byte calls for. 0xC3 0xA9 0xA9 is
        // thus one three-byte piece, which is not decoded and is copied as it stands.
        size_t end = i + 1;
        while (end < text.size() && isContinuation(static_cast<uint8_t>(text[end]))) ++end;
        appendFolded(out, text.substr(i, end - i));
        i = end;
    }
    return out;
}

}  // namespace quillow
