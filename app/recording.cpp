/*
 * Turns one game into a compact byte string and back, and keeps such recordings on disk as games
 * are played. While a game runs, Recorder takes a snapshot of the starting state, then stamps each
 * delivered touch or key with the current frame. A game that ends in a loss is encoded, decoded
 * again as a self-check, written as the mode's last game, queued for the server and, if it beats
 * the stored one, written as the best. Encoder and decoder walk the inputs with the same running
 * state (frame, touch id, last grid point), so a change to one needs the same change in the other.
 * Decoding treats every length, count and value as unproven until checked.
 */
#include "app/recording.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/context.h"
#include "app/playlist.h"
#include "app/recording_limits.h"
#include "build_id.h"  // generated at every build: QUILLOW_BUILD_ID
#include "engine/core/file_read.h"
#include "engine/core/json_text.h"
#include "engine/engine.h"
#include "engine/storage/box_store.h"
#include "online/progress_queue.h"
#include "progress/objectives.h"

namespace quillow {

namespace {

// An array of exactly four characters with no closing zero, so it is written and compared with
// sizeof and never as a C string.
constexpr char kMagic[4] = {'Q', 'R', 'P', 'L'};
using namespace recording_limits;
// Coordinates on a grid of 1/16 content unit (the window's own) are stored as small deltas.
constexpr double kGrid = 16;

// One byte before each input's data: the low three bits are the kind, the higher bits are flags.
// For example 17 is kMoved with kNewId, and 24 is kBegan with both kRawCoordinates and kNewId.
// These numbers are stored in files, so changing one makes existing recordings read differently.
// Key tags carry no flags.
enum Tag : uint8_t {
    kBegan = 0,
    kMoved = 1,
    kEnded = 2,
    kCancelled = 3,
    kKeyDown = 4,
    kKeyUp = 5,
    kKindMask = 7,
    kRawCoordinates = 8,
    kNewId = 16,
};

// The offset basis is one digit short of FNV's usual 14695981039346656037. Every recording written
// so far carries this sum, so it stays: docs/replays.md gives the constant for other readers.
uint64_t fnv1a(const std::string& s, size_t n) {
    // Hashes only the first n bytes, so the decoder can pass the whole file and stop short of the
    // sum stored at its end.
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) {
        // Without the unsigned cast, a byte of 0x80 or more would be sign-extended where char is
        // signed and flip the upper bits too, giving a different sum from one platform to another.
        h ^= static_cast<unsigned char>(s[i]);
        h *= 1099511628211ull;
    }
    return h;
}

// Seven bits per byte, lowest first, with the top bit meaning that more follows. 300 becomes 0xAC
// 0x02: its low seven bits are 0x2C, plus 0x80, and then 300 >> 7 = 2. Zero still takes one byte.
void putVarint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// Folds the sign into the lowest bit so that small steps either way stay short as varints: 0, -1,
// 1, -2 become 0, 1, 2, 3. A plain cast would make -1 a ten-byte number.
uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

// Lowest byte first whatever the machine's own order, matching Reader::real; the bits are copied,
// so the value comes back exactly.
void putDouble(std::string& out, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
}

// True only when the value is a whole number of grid units, so that nothing is lost by storing it
// as one: 10.25 gives 164, while 10.3 gives 164.8 and is refused. The size limit also keeps the
// cast to int64_t in range; units is left alone on failure.
bool onGrid(double v, int64_t& units) {
    const double scaled = v * kGrid;
    if (!std::isfinite(scaled) || std::fabs(scaled) > 1e12 || scaled != std::floor(scaled)) return false;
    units = static_cast<int64_t>(scaled);
    return true;
}

// Reads with bounds checks; every failure names what was being read.
class Reader {
public:
    // Holds a reference, so the string must outlive the reader. `end` is where reading stops,
    // which lets the decoder leave the checksum out. The position never passes it as long as skip
    // stays within it, and the subtractions below rely on that.
    Reader(const std::string& s, size_t end) : s_(s), end_(end) {}
    bool varint(uint64_t& v, const char* what) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (pos_ >= end_) return fail(std::string("truncated in ") + what);
            const auto b = static_cast<unsigned char>(s_[pos_++]);
            // The tenth byte lands at shift 63, where only one bit of the 64 is left. Anything
            // above 1 would lose bits silently.
            if (shift == 63 && b > 1) return fail(std::string("number too large in ") + what);
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) return true;
        }
        return fail(std::string("number too long in ") + what);
    }
    bool byte(uint8_t& b, const char* what) {
        if (pos_ >= end_) return fail(std::string("truncated in ") + what);
        b = static_cast<uint8_t>(s_[pos_++]);
        return true;
    }
    // A length read from the file is 64 bits wide, wider than size_t in the browser build.
    bool bytes(uint64_t n, std::string& out, const char* what) {
        // Compares with what remains instead of adding n to the position, because a huge n could
        // wrap the sum around and pass.
        if (n > end_ - pos_) return fail(std::string("truncated in ") + what);
        out.assign(s_, pos_, static_cast<size_t>(n));
        pos_ += static_cast<size_t>(n);
        return true;
    }
    // Accepts any bit pattern, NaN and infinity included; the caller has to check the number.
    bool real(double& d, const char* what) {
        if (end_ - pos_ < 8) return fail(std::string("truncated in ") + what);
        uint64_t bits = 0;
        for (size_t i = 0; i < 8; ++i)
            bits |= static_cast<uint64_t>(static_cast<unsigned char>(s_[pos_ + i])) << (8 * i);
        pos_ += 8;
        std::memcpy(&d, &bits, sizeof d);
        return true;
    }
    bool atEnd() const { return pos_ == end_; }
    bool fail(std::string why) {
        error = std::move(why);
        return false;
    }
    std::string error;

private:
    const std::string& s_;
    size_t end_;
    size_t pos_ = 0;

public:
    // Has no bounds check of its own: the decoder calls it only after making sure that the file is
    // longer than the magic.
    void skip(size_t n) { pos_ += n; }
};

// Plain ASCII from space to tilde, at most maxLength bytes. An empty string passes, which the
// scene name needs: begin stores "" when there is no previous scene.
bool printable(const std::string& s, size_t maxLength) {
    if (s.size() > maxLength) return false;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

// A sound file as the game names them ("plop1.wav", "music/cute.mp3"): no way out of the folder.
bool soundName(const std::string& s) {
    // Any ".." is refused, even inside a name such as "a..b.wav", and so is a leading slash. Other
    // slashes are fine, since music sits in a subfolder.
    if (s.empty() || s.size() > 64 || s.front() == '/' || s.find("..") != std::string::npos) return false;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (!std::isalnum(c) && c != '_' && c != '-' && c != '.' && c != '/') return false;
    }
    return true;
}

// The header check accepts only these names, and keep runs that check on each finished game. A new
// platform or mode that is not added here would have its recordings dropped with a warning.
const char* const kPlatforms[] = {"Win", "Android", "iPhone OS"};
const char* const kModes[] = {"game-single", "game-multi"};

template <size_t N>
bool oneOf(const std::string& s, const char* const (&list)[N]) {
    for (const char* k : list)
        if (s == k) return true;
    return false;
}

// The JSON part of a recording, everything but the inputs. readHeader asks for each of these
// fields except "bot", so a field renamed here must be renamed there too.
nlohmann::json headerOf(const Recording& r) {
    nlohmann::json channels = nlohmann::json::array();
    // Each channel is a bare list of five values, read back by position; their order is part of
    // the format.
    for (const auto& c : r.channels) channels.push_back({c.channel, c.file, c.streamed, c.startedAt, c.loops});
    nlohmann::json j = {
        {"build", r.build},
        {"mode", r.mode},
        {"from", r.fromScreen},
        {"enter", r.enterEffect},
        {"enterMs", r.enterMs},
        {"platform", r.platform},
        {"model", r.model},
        {"device", {r.pixelWidth, r.pixelHeight}},
        {"content", {r.contentWidth, r.contentHeight}},
        {"seed", r.seed},
        {"start", r.startMs},
        {"profile", r.profile},
        {"music",
         {{"table", r.tracks}, {"index", r.musicIndex}, {"playing", r.musicPlaying}, {"startedAt", r.musicStartedAt}}},
        {"channels", channels},
        {"frames", r.lengthFrames},
        {"score", r.score}};
    if (r.bot) j["bot"] = true;  // absent in a person's game
    return j;
}

// The header's fields, each checked for its type and range.
struct HeaderCheck {
    // Only a reference, so the JSON must outlive the check. The first failure's text stays in
    // `error` for the caller to pass on.
    const nlohmann::json& j;
    std::string error;

    // Checks the type only as strictly as the JSON library's conversion does, which turns a
    // fraction into an int without complaint. Numbers whose exact form or range matters go through
    // `whole` or `number` instead.
    template <typename T>
    bool get(const char* key, T& out) {
        const auto it = j.find(key);
        if (it == j.end()) return fail(std::string("missing ") + key);
        try {
            out = it->template get<T>();
        } catch (const nlohmann::json::exception&) {
            return fail(std::string("wrong type of ") + key);
        }
        return true;
    }
    bool number(const char* key, double& out, double lo, double hi) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_number()) return fail(std::string("missing or wrong type of ") + key);
        out = it->get<double>();
        if (!std::isfinite(out) || out < lo || out > hi) return fail(std::string(key) + " out of range");
        return true;
    }
    // Takes only numbers written as integers: 3 passes, 3.0 is refused.
    bool whole(const char* key, int64_t& out, int64_t lo, int64_t hi) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_number_integer()) return fail(std::string("missing or wrong type of ") + key);
        out = it->get<int64_t>();
        if (out < lo || out > hi) return fail(std::string(key) + " out of range");
        return true;
    }
    bool fail(std::string why) {
        error = std::move(why);
        return false;
    }
};

// The profile a game starts from: plain values, and the numbers the game builds from (lives,
// levels, rows) in the ranges the game itself writes, so that a made-up profile cannot ask for a
// billion lives.
bool checkProfile(const nlohmann::json& profile, std::string& error) {
    // Keys listed here have their own range; other numbers may lie between -1e12 and 1e12. The
    // table only applies to numbers: a text under myLives passes here, and the profile's accessors
    // then read it as unset.
    static const std::map<std::string_view, std::pair<double, double>, std::less<>> kRanges = {
        {keys::myLives.name, {0, 10}},
        {keys::extraLives.name, {0, 10}},
        {keys::boostLevelAvailable.name, {0, kMaxBoostLevel}},
        {keys::current_obj_pos.name, {1, 13}},
        {keys::challenge_number.name, {1, 49}},
        {keys::scene_viewed.name, {0, 13}},
        {keys::currentRewardProgress.name, {0, 1}},
        {keys::score_total.name, {0, static_cast<double>(kMaxScoreTotal)}},
        {keys::current_score.name, {0, 1e9}},
    };
    if (profile.size() > 64) return error = "too many profile keys", false;
    for (const auto& [key, value] : profile.items()) {
        if (!printable(key, 64)) return error = "unreadable profile key", false;
        if (value.is_string() && !printable(value.get<std::string>(), 256))
            return error = "profile value of " + key + " is unreadable", false;
        // Nested values are not searched for unreadable text or odd numbers; only their size as
        // JSON text is limited.
        if (value.is_structured() && value.dump().size() > 1024)
            return error = "profile value of " + key + " is too large", false;
        if (!value.is_number()) continue;
        const double v = value.get<double>();
        const auto range = kRanges.find(key);
        // score_total needs its own entry because its limit, 2^53 - 1 or about 9e15, lies far
        // above the general one. A total of 1e15 passes, while the same number under an unlisted
        // key is refused.
        const auto [lo, hi] = range == kRanges.end() ? std::pair<double, double>{-1e12, 1e12} : range->second;
        if (!std::isfinite(v) || v < lo || v > hi) return error = "profile value of " + key + " out of range", false;
    }
    return true;
}

// Fills r field by field as the checks pass, so after a failure r is half filled and must be
// thrown away, as decodeRecording does. On failure `error` holds the reason without the "header: "
// prefix.
bool readHeader(const nlohmann::json& j, Recording& r, const RecordingLimits& limits, std::string& error) {
    HeaderCheck h{j, {}};
    auto failed = [&] { return error = h.error, false; };
    if (!j.is_object()) return error = "the header is not an object", false;
    if (!h.get("build", r.build) || !h.get("mode", r.mode) || !h.get("from", r.fromScreen) ||
        !h.get("platform", r.platform) || !h.get("model", r.model))
        return failed();
    if (!printable(r.build, 64)) return error = "unreadable build id", false;
    if (!oneOf(r.mode, kModes)) return error = "unknown game mode", false;
    if (!printable(r.fromScreen, 32)) return error = "unreadable scene name", false;
    if (!oneOf(r.platform, kPlatforms)) return error = "unknown platform", false;
    if (!printable(r.model, 64)) return error = "unreadable device model", false;
    int64_t effect = 0, frames = 0, seed = 0, score = 0;
    if (!h.whole("enter", effect, 0, 2) || !h.number("enterMs", r.enterMs, 0, 10000)) return failed();
    r.enterEffect = static_cast<int>(effect);
    std::vector<double> device, content;
    if (!h.get("device", device) || !h.get("content", content)) return failed();
    if (device.size() != 2 || content.size() != 2) return error = "device and content need two sizes", false;
    // Pixel sizes must be whole since they are cast to int below; content sizes may have
    // fractions. The tests are written as "not inside the range" so that a NaN would fail them
    // too.
    for (double d : device)
        if (!(d >= 1 && d <= 16384 && d == std::floor(d))) return error = "device size out of range", false;
    for (double c : content)
        if (!(c >= 1 && c <= 1e5)) return error = "content size out of range", false;
    r.pixelWidth = static_cast<int>(device[0]);
    r.pixelHeight = static_cast<int>(device[1]);
    r.contentWidth = content[0];
    r.contentHeight = content[1];
    if (!h.whole("seed", seed, kMinSeed, kMaxSeed) || !h.number("start", r.startMs, 0, 1e10) ||
        !h.whole("frames", frames, 1, limits.maxFrames) || !h.whole("score", score, 0, kMaxScore))
        return failed();
    r.seed = seed;
    // The one optional field, as headerOf leaves it out of a person's game. When present it still
    // has to be a boolean.
    if (const auto bot = j.find("bot"); bot != j.end()) {
        if (!bot->is_boolean()) return error = "wrong type of bot", false;
        r.bot = bot->get<bool>();
    }
    r.lengthFrames = static_cast<uint32_t>(frames);
    r.score = score;
    if (!h.get("profile", r.profile)) return failed();
    if (!r.profile.is_object()) return error = "the profile is not an object", false;
    if (!checkProfile(r.profile, error)) return false;

    const auto music = j.find("music");
    if (music == j.end() || !music->is_object()) return error = "missing music", false;
    HeaderCheck m{*music, {}};
    int64_t index = 0;
    if (!m.get("table", r.tracks) || !m.whole("index", index, 1, 64) || !m.get("playing", r.musicPlaying) ||
        !m.number("startedAt", r.musicStartedAt, -1e10, 1e10))
        return error = "music: " + m.error, false;
    r.musicIndex = static_cast<int>(index);
    // The tracks may come in any order, but must be exactly the game's own list: comparing sorted
    // copies also catches a track that is missing or listed twice. The index counts from 1, so it
    // may equal the number of tracks.
    auto sorted = r.tracks, known = Playlist::defaultTracks();
    std::sort(sorted.begin(), sorted.end());
    std::sort(known.begin(), known.end());
    if (sorted != known || r.musicIndex > static_cast<int>(r.tracks.size()))
        return error = "music: not this game's playlist", false;

    const auto channels = j.find("channels");
    if (channels == j.end() || !channels->is_array() || channels->size() > engine::Audio::kChannels)
        return error = "missing or too many sound channels", false;
    // One slot more than there are channels, because channel numbers start at 1 and index this
    // list directly.
    std::vector<bool> taken(engine::Audio::kChannels + 1, false);
    for (const auto& c : *channels) {
        engine::Audio::ChannelSnapshot s;
        try {
            // Thrown on purpose so that a wrong shape ends in the same message as a value of the
            // wrong type.
            if (!c.is_array() || c.size() != 5) throw std::invalid_argument("shape");
            s.channel = c.at(0).get<int>();
            s.file = c.at(1).get<std::string>();
            s.streamed = c.at(2).get<bool>();
            s.startedAt = c.at(3).get<double>();
            s.loops = c.at(4).get<int>();
        } catch (const std::exception&) {
            return error = "unreadable sound channel", false;
        }
        // The range test on the channel has to come before the look-up in `taken`, which would
        // otherwise read outside the list. A second entry for the same channel is refused.
        if (s.channel < 1 || s.channel > engine::Audio::kChannels || taken[static_cast<size_t>(s.channel)] ||
            !soundName(s.file) || !std::isfinite(s.startedAt) || std::fabs(s.startedAt) > 1e10 || s.loops < -1 ||
            s.loops > 1000)
            return error = "sound channel out of range", false;
        taken[static_cast<size_t>(s.channel)] = true;
        r.channels.push_back(s);
    }
    return true;
}

}  // namespace

const std::string& buildId() {
    static const std::string id = QUILLOW_BUILD_ID;
    return id;
}

double Recording::lengthMs() const { return lengthFrames * engine::Engine::kFrameMs; }

// Keys that begin leaves out of a recording's profile. Recordings are queued for the server and
// handed out by `best`, so a new key holding account data or a token has to be added here or it
// travels with them.
bool isAccountKey(const std::string& key) {
    static constexpr std::string_view kKeys[] = {keys::createdAccount, keys::myLocation.name, keys::noCity.name,
                                                 keys::platform.name,  keys::progressId.name, keys::progressToken.name};
    for (const auto k : kKeys)
        if (key == k) return true;
    return false;
}

// Layout: magic, format version, header length, header JSON, input count, inputs, then eight bytes
// of checksum over all before it. Inputs must be in rising frame order: an earlier frame would
// wrap the unsigned difference into a huge step, and the decoder would refuse the file.
std::string encodeRecording(const Recording& r) {
    std::string out(kMagic, sizeof kMagic);
    putVarint(out, Recording::kFormatVersion);
    // With `replace`, bytes that are not valid UTF-8 become replacement characters; the library's
    // default would throw in the middle of saving a game.
    const std::string header = headerOf(r).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    putVarint(out, header.size());
    out += header;
    putVarint(out, r.inputs.size());
    uint32_t frame = 0;
    int lastId = 0;
    int64_t lastX = 0, lastY = 0;
    // Most of the saving is here. A first touch with id 1 at (10.25, 20) is tagged 16, with id 2
    // and steps 328 and 640 after zigzag. If it moves to (10.5, 20) one frame later, that takes
    // four bytes: frame step 1, tag 1, x step 8, y step 0.
    for (const auto& in : r.inputs) {
        putVarint(out, in.frame - frame);
        frame = in.frame;
        if (in.isKey) {
            // Any phase other than "down" is stored as a key release.
            out.push_back(static_cast<char>(in.key.phase == "down" ? kKeyDown : kKeyUp));
            putVarint(out, in.key.keyName.size());
            out += in.key.keyName;
            continue;
        }
        const auto& t = in.touch;
        int64_t x = 0, y = 0;
        // Both coordinates must fit the grid; if one does not, the pair is stored as raw doubles.
        const bool grid = onGrid(t.x, x) && onGrid(t.y, y);
        // The phase's own number goes into the file and is cast back on reading, so engine::Phase
        // has to number its phases as Tag does.
        uint8_t tag = static_cast<uint8_t>(t.phase);
        if (!grid) tag |= kRawCoordinates;
        if (t.id != lastId) tag |= kNewId;
        out.push_back(static_cast<char>(tag));
        if (t.id != lastId) putVarint(out, zigzag(t.id));
        lastId = t.id;
        if (grid) {
            putVarint(out, zigzag(x - lastX));
            putVarint(out, zigzag(y - lastY));
            lastX = x;
            lastY = y;
        } else {
            // A raw point does not move lastX and lastY; the next grid point is still measured
            // from the last grid point. The decoder does the same, and a change on one side alone
            // would shift all later points.
            putDouble(out, t.x);
            putDouble(out, t.y);
        }
    }
    const uint64_t sum = fnv1a(out, out.size());
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((sum >> (8 * i)) & 0xff));
    return out;
}

// Rebuilds a recording or returns nullopt with the reason in `error`. Cheap checks come first:
// size, magic, version and checksum all pass before any JSON is parsed. A matching checksum shows
// only that the bytes are undamaged, so each value is still checked afterwards.
std::optional<Recording> decodeRecording(const std::string& bytes, std::string& error, const RecordingLimits& limits) {
    if (bytes.size() > limits.maxBytes)
        return error = "recording too large (" + std::to_string(bytes.size()) + " bytes)", std::nullopt;
    // The shortest input worth reading is 13 bytes: four of magic, at least one of version and
    // eight of checksum. This also keeps the subtraction below from wrapping.
    if (bytes.size() < sizeof kMagic + 9 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return error = "not a recording", std::nullopt;
    const size_t body = bytes.size() - 8;
    uint64_t stored = 0;
    for (size_t i = 0; i < 8; ++i)
        stored |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[body + i])) << (8 * i);
    Reader in(bytes, body);
    in.skip(sizeof kMagic);
    uint64_t version = 0, headerSize = 0, count = 0;
    if (!in.varint(version, "the version")) return error = in.error, std::nullopt;
    // Tested before the checksum, so that a file in another format is reported as such and not as
    // damaged.
    if (version != Recording::kFormatVersion)
        return error = "recording format version " + std::to_string(version) + " (this build reads " +
                       std::to_string(Recording::kFormatVersion) + ")",
               std::nullopt;
    if (fnv1a(bytes, body) != stored) return error = "damaged recording (checksum)", std::nullopt;
    if (!in.varint(headerSize, "the header size")) return error = in.error, std::nullopt;
    if (headerSize > kMaxHeaderBytes) return error = "header too large", std::nullopt;
    std::string headerText;
    if (!in.bytes(headerSize, headerText, "the header")) return error = in.error, std::nullopt;
    std::string fault;
    const auto header = engine::parseJson(headerText, fault, {kMaxHeaderBytes, engine::JsonLimits::kMaxDepth});
    if (!header) return error = "the header is " + fault, std::nullopt;
    Recording r;
    if (!readHeader(*header, r, limits, error)) return error = "header: " + error, std::nullopt;

    if (!in.varint(count, "the input count")) return error = in.error, std::nullopt;
    // Each input takes at least one byte, so a count above the body's size cannot be true. Without
    // this, a tiny file could ask for a huge reserve.
    if (count > limits.maxInputs || count > body) return error = "too many inputs", std::nullopt;
    r.inputs.reserve(static_cast<size_t>(count));  // at most the body's size, checked above
    uint64_t frame = 0;
    int lastId = 0;
    int64_t lastX = 0, lastY = 0;
    for (uint64_t i = 0; i < count; ++i) {
        // Inputs are counted from 1 in messages. The lambda returns nullopt so that a failed check
        // fits in one statement.
        auto bad = [&](const std::string& why) {
            error = "input " + std::to_string(i + 1) + ": " + why;
            return std::nullopt;
        };
        uint64_t delta = 0;
        uint8_t tag = 0;
        if (!in.varint(delta, "an input's frame") || !in.byte(tag, "an input")) return bad(in.error);
        // The step is capped so that the sum cannot wrap past 64 bits and come out as a small,
        // valid frame. 2^40 is still beyond any 32-bit length, so a capped step fails the next
        // test anyway.
        frame += std::min<uint64_t>(delta, uint64_t(1) << 40);
        if (frame > r.lengthFrames) return bad("after the end of the game");
        Recording::Input ev;
        ev.frame = static_cast<uint32_t>(frame);
        const int kind = tag & kKindMask;
        if (kind == kKeyDown || kind == kKeyUp) {
            // Flags on a key have no meaning in this format, so they are refused instead of
            // ignored.
            if (tag & ~kKindMask) return bad("unknown flags");
            uint64_t n = 0;
            if (!in.varint(n, "a key name")) return bad(in.error);
            if (n == 0 || n > kMaxKeyName) return bad("key name length");
            if (!in.bytes(n, ev.key.keyName, "a key name")) return bad(in.error);
            if (!printable(ev.key.keyName, kMaxKeyName)) return bad("unreadable key name");
            ev.isKey = true;
            ev.key.phase = kind == kKeyDown ? "down" : "up";
            r.inputs.push_back(std::move(ev));
            continue;
        }
        if (kind > kCancelled || (tag & ~(kKindMask | kRawCoordinates | kNewId))) return bad("unknown kind");
        ev.touch.phase = static_cast<engine::Phase>(kind);
        if (tag & kNewId) {
            uint64_t id = 0;
            if (!in.varint(id, "a touch id")) return bad(in.error);
            const int64_t v = unzigzag(id);
            if (v < 0 || v > kMaxTouchId) return bad("touch id out of range");
            lastId = static_cast<int>(v);
        }
        // Without kNewId the touch belongs to the same id as the touch before it; before the first
        // one that is 0. Keys in between do not change it.
        ev.touch.id = lastId;
        if (tag & kRawCoordinates) {
            if (!in.real(ev.touch.x, "a touch point") || !in.real(ev.touch.y, "a touch point")) return bad(in.error);
        } else {
            uint64_t dx = 0, dy = 0;
            if (!in.varint(dx, "a touch point") || !in.varint(dy, "a touch point")) return bad(in.error);
            const int64_t ux = unzigzag(dx), uy = unzigzag(dy);
            // Two valid points lie at most twice the limit apart, from one edge to the other, so a
            // larger step is wrong. Refusing it before the addition also keeps lastX and lastY
            // from overflowing.
            const int64_t limit = static_cast<int64_t>(kMaxCoordinate * kGrid);
            if (ux > 2 * limit || ux < -2 * limit || uy > 2 * limit || uy < -2 * limit)
                return bad("point out of range");
            lastX += ux;
            lastY += uy;
            ev.touch.x = static_cast<double>(lastX) / kGrid;
            ev.touch.y = static_cast<double>(lastY) / kGrid;
        }
        // Covers both forms: raw doubles may be NaN or infinite, and a grid step within bounds may
        // still lead outside the limit.
        if (!std::isfinite(ev.touch.x) || !std::isfinite(ev.touch.y) || std::fabs(ev.touch.x) > kMaxCoordinate ||
            std::fabs(ev.touch.y) > kMaxCoordinate)
            return bad("point out of range");
        r.inputs.push_back(ev);
    }
    // Leftover bytes mean that the count and the content disagree, even though the checksum
    // matches.
    if (!in.atEnd()) return error = "bytes after the last input", std::nullopt;
    return r;
}

// The folder's error code is not looked at: if the folder could not be made, the write that
// follows is what reports the failure.
bool writeRecordingFile(const std::string& path, const Recording& r, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return engine::writeFileAtomically(path, encodeRecording(r), error);
}

// Applies the size limit while reading, so an oversized file is refused before it is decoded.
std::optional<Recording> readRecordingFile(const std::string& path, std::string& error, const RecordingLimits& limits) {
    const engine::FileRead file = engine::readFileLimited(path, limits.maxBytes);
    if (file.status == engine::ReadStatus::TooLarge) return error = "recording too large: " + file.error, std::nullopt;
    if (!file.ok()) return error = file.error, std::nullopt;
    return decodeRecording(file.bytes, error, limits);
}

// --- Recorder ---------------------------------------------------------------------------------

Recorder::Recorder(AppContext& ctx, std::string dataDir)
    : ctx_(ctx),
      dir_(std::move(dataDir)),
      boundaries_(ctx, {[this](const std::string& mode) { begin(mode); },
                        [this](const GameEnded& e) {
                            // The score has to arrive before the game is finished, because finish
                            // takes current_ away; with no game being recorded it is ignored.
                            if (current_) current_->score = e.score;
                        },
                        [this](uint32_t frames, bool lost) { finish(frames, lost); }}) {
    auto& eng = ctx_.engine;
    // These hooks and the boundary callbacks hold `this`, so the recorder must stay at one address
    // for as long as they are set. Assigning them replaces any hook set before.
    eng.input.onTouchDelivered = [this](const engine::TouchEvent& t) {
        Recording::Input in;
        in.touch = t;
        add(std::move(in));
    };
    eng.input.onKeyDelivered = [this](const engine::KeyEvent& k) {
        Recording::Input in;
        in.isKey = true;
        in.key = k;
        add(std::move(in));
    };
    ctx_.recordings = this;
    ctx_.progressQueue = std::make_shared<ProgressQueue>(folder() + "/queue");
}

// Clears the hooks first, as the engine belongs to the context and could otherwise call into a
// destroyed recorder. The context's pointer is cleared only if it still names this recorder, so
// another one that has taken its place is left alone.
Recorder::~Recorder() {
    auto& eng = ctx_.engine;
    eng.input.onTouchDelivered = nullptr;
    eng.input.onKeyDelivered = nullptr;
    if (ctx_.recordings == this) ctx_.recordings = nullptr;
    ctx_.progressQueue.reset();
}

std::optional<std::string> Recorder::best(const std::string& mode, int64_t score) const {
    // The mode becomes part of a file name, so only the known ones get that far.
    if (!oneOf(mode, kModes)) return std::nullopt;
    std::string error;
    const auto kept = readRecordingFile(folder() + "/best-" + mode + ".qrp", error);
    // The score must match exactly: a file left from a better or worse game is not passed off as
    // the recording of this one.
    if (!kept || kept->mode != mode || kept->score != score) return std::nullopt;
    return encodeRecording(*kept);
}

void Recorder::add(Recording::Input in) {
    if (!current_) return;
    // Set before the size cut-off below, so an automated player who joins late still marks the
    // game. Nothing clears the mark again during the game.
    if (ctx_.engine.input.automatedPlayers > 0) current_->bot = true;
    // One past what a reader takes is enough to know the game will not be kept (see keep).
    if (current_->inputs.size() > kMaxInputs) return;
    in.frame = boundaries_.frames();
    current_->inputs.push_back(std::move(in));
}

// Copies everything the game starts from at this moment, since box, music and clock all change
// during play. A recording still open from an earlier game is replaced.
void Recorder::begin(const std::string& mode) {
    auto& eng = ctx_.engine;
    Recording r;
    r.build = buildId();
    r.mode = mode;
    const auto& enter = eng.composer.lastChangeOptions();
    r.fromScreen = enter.params.from_screen.value_or("");
    r.enterEffect = static_cast<int>(enter.effect);
    r.enterMs = enter.time;
    r.platform = eng.config.platform.platformName;
    r.model = eng.config.platform.model;
    r.pixelWidth = eng.config.platform.pixelWidth;
    r.pixelHeight = eng.config.platform.pixelHeight;
    r.contentWidth = eng.contentWidth();
    r.contentHeight = eng.contentHeight();
    r.seed = eng.clock.wallSeconds();
    r.startMs = eng.clock.now();
    for (const auto& [key, value] : ctx_.box.items())
        if (!isAccountKey(key)) r.profile[key] = value;
    if (ctx_.playlist) {
        r.tracks = ctx_.playlist->tracks();
        r.musicIndex = ctx_.playlist->currentMusicIndex();
    } else {
        r.tracks = Playlist::defaultTracks();
    }
    for (const auto& c : eng.audio.snapshot()) {
        // The playlist's channel goes into the music fields while music is playing, and so is not
        // listed a second time among the channels. Without a playing playlist it counts as an
        // ordinary channel.
        if (c.channel == Playlist::kChannel && ctx_.playlist && ctx_.playlist->isPlaying()) {
            r.musicPlaying = true;
            r.musicStartedAt = c.startedAt;
        } else {
            r.channels.push_back(c);
        }
    }
    r.bot = eng.input.automatedPlayers > 0;
    current_ = std::move(r);
}

void Recorder::finish(uint32_t frames, bool lost) {
    if (!current_) return;
    // Taken out before anything else, so that inputs arriving after the end are no longer
    // recorded, whether the game is kept or not.
    Recording r = std::move(*current_);
    current_.reset();
    if (!lost) return;  // left before the end: nothing to keep
    // The reader refuses a length of zero frames, so a game that ended at once counts as one.
    r.lengthFrames = std::max<uint32_t>(1, frames);
    keep(r);
    // Moved only after keep has used it. last_ and games_ are updated even when keep refuses the
    // game or cannot write it.
    last_ = std::move(r);
    ++games_;
}

// Failures are logged and never passed on, and most do not stop the later steps: the game is still
// queued and compared with the best when writing the last-game file fails. Only a recording that
// cannot be read back ends it at once.
void Recorder::keep(const Recording& r) {
    const std::string folder = this->folder(), best = folder + "/best-" + r.mode + ".qrp";
    // Only what the game itself can read back is kept: a game past the limits (longer than an
    // hour, more inputs than a reader takes, a clock beyond the seeds it knows) would be a file
    // that neither --replay nor a score server could open.
    const std::string bytes = encodeRecording(r);
    std::string error;
    if (!decodeRecording(bytes, error)) {
        engine::logWarn("this game's recording is not kept: it is beyond what a recording may hold (" + error + ")");
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!engine::writeFileAtomically(folder + "/last-" + r.mode + ".qrp", bytes, error))
        engine::logWarn("could not keep the game's recording: " + error);
    // The server follows the player's progress through every game, in order (online/progress_queue.h).
    if (ctx_.connectivity && ctx_.progressQueue && !ctx_.progressQueue->add(encodeRecording(r), error))
        engine::logWarn("could not queue the game for the server: " + error);
    std::string why;
    const auto stored = readRecordingFile(best, why);
    // Only a higher score replaces the best: with 500 stored, another 500 leaves the older game in
    // place and 501 takes over.
    if (stored && stored->score >= r.score) return;
    // symlink_status looks at the entry itself, so a link to a file that is gone counts as
    // something present and is moved aside, not overwritten. When there is nothing at all, this is
    // the mode's first best game.
    if (!stored && std::filesystem::symlink_status(best).type() != std::filesystem::file_type::not_found) {
        // There is one but it cannot be read: kept aside for the player, as a damaged profile is,
        // rather than lost under this game.
        std::string moveError;
        const std::string aside = engine::moveAside(best, moveError);
        if (aside.empty()) {
            engine::logWarn("the best game's recording " + best + " cannot be read (" + why + ") nor moved aside (" +
                            moveError + "); it is left as it is");
            return;
        }
        engine::logWarn("the best game's recording could not be read (" + why + "); moved aside to " + aside);
    }
    if (!engine::writeFileAtomically(best, bytes, error))
        engine::logWarn("could not keep the best game's recording: " + error);
}

}  // namespace quillow
