/*
 * Walks a recording's bytes once without replaying them: magic and trailing checksum first, then
 * version, JSON header and inputs, with sizes and counts bounded before they are used. Inputs are
 * stepped over, not interpreted; only the touches that began are counted. Two digests are then
 * taken over different spans of the same bytes. The summary goes to implausibleGame, which holds
 * the header's claims against a score, the clock and the account's age.
 */
#include "server/recording_check.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "server/api.h"  // jsonDepth

namespace quillow::server {
namespace {

constexpr char kMagic[4] = {'Q', 'R', 'P', 'L'};
constexpr std::uint64_t kFormatVersion = 1;
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
constexpr std::uint64_t kMaxInputs = 500'000;
// As deep as the game's own reader takes a start (app/recording_limits.h, engine/core/json_text.h):
// copying a value recurses once per level, so a deeper one could overflow this thread's stack.
constexpr int kMaxHeaderDepth = 32;
// The checksum of the format (docs/replays.md gives why the offset basis is one digit short).
constexpr std::uint64_t kFnvBasis = 1469598103934665603ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// The low three bits are the kind, the next two are flags. Tag 24 is 16 + 8 + 0: a touch that
// began, with a new id and a raw point. Kinds 1 to 3 have no name here but are walked as touches
// too.
enum Tag : std::uint8_t { kBegan = 0, kKeyDown = 4, kKeyUp = 5, kKindMask = 7, kRawPoint = 8, kNewId = 16 };

constexpr std::int64_t kFramesPerSecond = 60;
// The start overlay and the tutorial (whose missed blocks cost nothing) before the first point.
constexpr std::int64_t kTutorialAllowanceSeconds = 10 * 60;
// The slowest spawn is every 1.5 s; doubled for blocks pushed around before they land or leave.
constexpr std::int64_t kFramesPerPoint = 3 * kFramesPerSecond;
// Six misses at most (four lives, one extra, the last), and blocks still in play at the end.
constexpr std::int64_t kSpawnsBeyondScore = 20;
// Clocks of phones and servers disagree a little.
constexpr std::int64_t kClockSlackSeconds = 10 * 60;

// A cursor that keeps `at` <= `end`; `end` is where the checksum starts, so no field can run into
// it.
struct Reader {
    const std::string& bytes;
    std::size_t at, end;

    // Seven bits a byte, lowest first, the high bit meaning that more follow: 0xAC 0x02 is 44 + (2
    // << 7) = 300. Fails when the bytes run out or a tenth byte still asks for more.
    bool varint(std::uint64_t& out) {
        out = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at >= end) return false;
            const auto b = static_cast<unsigned char>(bytes[at++]);
            out |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }
    // Compared with what is left, since `at + n` could wrap around for a huge n.
    bool skip(std::uint64_t n) {
        if (n > end - at) return false;
        at += static_cast<std::size_t>(n);
        return true;
    }
};

std::uint64_t fnv1a(const std::string& bytes, std::size_t n) {
    std::uint64_t h = kFnvBasis;
    for (std::size_t i = 0; i < n; ++i) {
        // The cast keeps bytes above 127 from being sign-extended into the upper bits of the hash.
        h ^= static_cast<unsigned char>(bytes[i]);
        h *= kFnvPrime;
    }
    return h;
}

std::string digestOf(const std::string& mode, std::int64_t seed, const std::string& bytes, std::size_t from,
                     std::size_t to) {
    crypto_generichash_state state;
    unsigned char out[crypto_generichash_BYTES];
    crypto_generichash_init(&state, nullptr, 0, sizeof out);
    // The newlines keep the mode, the seed and the bytes after them from running together.
    const std::string start = mode + '\n' + std::to_string(seed) + '\n';
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(start.data()), start.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(bytes.data() + from), to - from);
    crypto_generichash_final(&state, out, sizeof out);
    char hex[2 * sizeof out + 1];
    sodium_bin2hex(hex, sizeof hex, out, sizeof out);
    return hex;
}

std::optional<RecordingSummary> fail(std::string& error, const char* why) {
    error = why;
    return std::nullopt;
}

}  // namespace

std::optional<RecordingSummary> summarizeRecording(const std::string& bytes, std::string& error) {
    // Nine more bytes than the magic: the checksum's eight and at least one of content. This also
    // keeps the subtraction below from wrapping.
    if (bytes.size() < sizeof kMagic + 9 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return fail(error, "not a recording");
    const std::size_t body = bytes.size() - 8;
    std::uint64_t stored = 0;
    // Assembled from the lowest byte up, so the result does not depend on the host's byte order.
    for (std::size_t i = 0; i < 8; ++i)
        stored |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[body + i])) << (8 * i);
    if (fnv1a(bytes, body) != stored) return fail(error, "damaged recording (checksum)");
    Reader in{bytes, sizeof kMagic, body};
    std::uint64_t version = 0, headerSize = 0, count = 0;
    if (!in.varint(version) || version != kFormatVersion) return fail(error, "unknown recording format");
    if (!in.varint(headerSize) || headerSize > kMaxHeaderBytes || headerSize > body - in.at)
        return fail(error, "damaged header");
    const std::string headerText = bytes.substr(in.at, static_cast<std::size_t>(headerSize));
    // Measured on the text, before a value that deep is built or copied. The limit passed is one
    // above the allowed depth, so that 33 levels can be told from 32.
    if (jsonDepth(headerText, kMaxHeaderDepth + 1) > kMaxHeaderDepth) return fail(error, "header nested too deeply");
    // Text that is no JSON gives a discarded value, which the is_object check below refuses.
    const auto header = nlohmann::json::parse(headerText, nullptr, false);
    in.at += static_cast<std::size_t>(headerSize);
    RecordingSummary s;
    // A missing key or a wrong type throws from at() or get() and ends as a damaged header; a
    // missing profile is no error and stays null.
    try {
        if (!header.is_object()) return fail(error, "damaged header");
        s.mode = header.at("mode").get<std::string>();
        s.seed = header.at("seed").get<std::int64_t>();
        s.frames = header.at("frames").get<std::int64_t>();
        s.score = header.at("score").get<std::int64_t>();
        if (const auto profile = header.find("profile"); profile != header.end() && profile->is_object())
            s.profile = *profile;
    } catch (const nlohmann::json::exception&) {
        return fail(error, "damaged header");
    }
    // Taken before the count is read, so the game digest covers the count as well.
    const std::size_t inputsStart = in.at;
    if (!in.varint(count) || count > kMaxInputs) return fail(error, "damaged inputs");
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t frames = 0, value = 0;
        // The frame number is read only to get past it; the second test guards the tag byte read
        // next.
        if (!in.varint(frames) || in.at >= in.end) return fail(error, "damaged inputs");
        const auto tag = static_cast<std::uint8_t>(bytes[in.at++]);
        const int kind = tag & kKindMask;
        if (kind > kKeyUp) return fail(error, "damaged inputs");
        if (kind == kKeyDown || kind == kKeyUp) {
            // A key event carries a length and then that many bytes.
            if (!in.varint(value) || !in.skip(value)) return fail(error, "damaged inputs");
            continue;
        }
        if (kind == kBegan) ++s.touchesBegan;
        if ((tag & kNewId) && !in.varint(value)) return fail(error, "damaged inputs");
        // A raw point is 16 bytes; otherwise it is two varints.
        const bool point = (tag & kRawPoint) ? in.skip(16) : in.varint(value) && in.varint(value);
        if (!point) return fail(error, "damaged inputs");
    }
    // Bytes left over after the last input are refused: they would change the digests without
    // changing the game.
    if (in.at != body) return fail(error, "damaged inputs");
    s.gameDigest = digestOf(s.mode, s.seed, bytes, inputsStart, body);
    s.recordingDigest = digestOf(s.mode, s.seed, bytes, sizeof kMagic, body);
    return s;
}

// A score of 100 allows 600 * 60 + (100 + 20) * 180 = 57600 frames, 16 minutes at 60 a second. A
// negative score counts as 0.
std::int64_t longestGameFrames(std::int64_t score) {
    return kTutorialAllowanceSeconds * kFramesPerSecond +
           (std::max<std::int64_t>(score, 0) + kSpawnsBeyondScore) * kFramesPerPoint;
}

// The first reason found is the answer. The length is held against the `score` passed in; the
// recording's own claim, s.score, is not compared here.
std::string implausibleGame(const RecordingSummary& s, std::int64_t score, std::int64_t now,
                            std::int64_t accountSince) {
    if (s.touchesBegan == 0) return "the game never started";
    if (s.frames > longestGameFrames(score)) return "far longer than a game of this score can last";
    if (s.seed > now + kClockSlackSeconds) return "played in the future";
    // An account made at 10000 may send games begun from 9400 on; with 0 there is no lower bound.
    if (accountSince > 0 && s.seed < accountSince - kClockSlackSeconds) return "played before its account was made";
    return "";
}

}  // namespace quillow::server
