#include "engine/audio/audio.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unordered_map>

#include "engine/audio/arriving.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/shared_library.h"
#include "engine/core/trace.h"

namespace engine {

namespace {

constexpr uintmax_t kDecodeLaterBytes = 256 * 1024;
// Enough of a file for a WAV's chunks or an MP3's first frame and its encoder tag.
constexpr size_t kHeaderBytes = 64 * 1024;

// SDL_mixer is loaded with the sound device, so a run without one (headless, or a machine
// without sound) never loads it or the decoders it brings.
struct Mixer {
    decltype(&Mix_Init) init = nullptr;
    decltype(&Mix_OpenAudio) openAudio = nullptr;
    decltype(&Mix_AllocateChannels) allocateChannels = nullptr;
    decltype(&Mix_HaltChannel) haltChannel = nullptr;
    decltype(&Mix_CloseAudio) closeAudio = nullptr;
    decltype(&Mix_FreeChunk) freeChunk = nullptr;
    decltype(&Mix_LoadWAV) loadWav = nullptr;
    decltype(&Mix_QuerySpec) querySpec = nullptr;
    decltype(&Mix_Volume) volume = nullptr;
    decltype(&Mix_PlayChannel) playChannel = nullptr;
    decltype(&Mix_Pause) pause = nullptr;
    decltype(&Mix_Resume) resume = nullptr;
    decltype(&Mix_MasterVolume) masterVolume = nullptr;
    decltype(&Mix_Playing) playing = nullptr;
    decltype(&Mix_QuickLoad_RAW) quickLoadRaw = nullptr;
};

Mixer& mixerFunctions() {
    static Mixer m;
    return m;
}

// Only called once the device is open (which needs the library).
const Mixer& mixer() { return mixerFunctions(); }

bool loadMixer(std::string& error) {
    static LazyLibrary<Mixer> lib("libSDL2_mixer-2.0.so.0", mixerFunctions(), [](SharedLibrary& l, Mixer& m) {
        return l.bindAll(m.init, "Mix_Init", m.openAudio, "Mix_OpenAudio", m.allocateChannels, "Mix_AllocateChannels",
                         m.haltChannel, "Mix_HaltChannel", m.closeAudio, "Mix_CloseAudio", m.freeChunk, "Mix_FreeChunk",
                         m.loadWav, "Mix_LoadWAV", m.querySpec, "Mix_QuerySpec", m.volume, "Mix_Volume", m.playChannel,
                         "Mix_PlayChannel", m.pause, "Mix_Pause", m.resume, "Mix_Resume", m.masterVolume,
                         "Mix_MasterVolume", m.playing, "Mix_Playing", m.quickLoadRaw, "Mix_QuickLoad_RAW");
    });
    return lib.load(error) != nullptr;
}

// A volume of 0..1 on the mixer's scale.
int mixerVolume(double v) { return static_cast<int>(std::lround(v * MIX_MAX_VOLUME)); }

uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

struct Mp3Frame {
    int version = 0;  // 3 = MPEG 1, 2 = MPEG 2, 0 = MPEG 2.5
    int rate = 0, samples = 0, bytes = 0, sideInfo = 0;
};

// The frame header at p, or false when p holds none (layer III only).
bool mp3Frame(const unsigned char* p, Mp3Frame& f) {
    if (p[0] != 0xff || (p[1] & 0xe0) != 0xe0) return false;
    static const int kMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int kMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static const int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    const int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3, bitIndex = p[2] >> 4, rateIndex = (p[2] >> 2) & 3;
    if (layer != 1 || version == 1 || rateIndex == 3) return false;
    const int kbps = version == 3 ? kMpeg1[bitIndex] : kMpeg2[bitIndex];
    if (kbps == 0) return false;
    const bool mono = (p[3] >> 6) == 3;
    f.version = version;
    f.rate = kRates[version][rateIndex];
    f.samples = version == 3 ? 1152 : 576;
    f.bytes = (version == 3 ? 144000 : 72000) * kbps / f.rate + ((p[2] >> 1) & 1);
    f.sideInfo = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    return true;
}

}  // namespace

// Length of the samples of a RIFF/WAVE file: the data chunk's size over the byte rate.
double wavLengthMs(const std::vector<unsigned char>& b, uint64_t fileSize) {
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return -1;
    uint32_t rate = 0, blockAlign = 0;
    for (size_t i = 12; i + 8 <= b.size();) {
        // In 64 bits: a chunk size near 4 GB must not wrap a 32-bit size_t (the browser's) round.
        const uint64_t size = le32(&b[i + 4]);
        if (i + 8 + size > fileSize) return kLyingSoundHeader;
        if (std::memcmp(&b[i], "fmt ", 4) == 0 && i + 24 <= b.size()) {
            rate = le32(&b[i + 12]);
            blockAlign = le16(&b[i + 20]);
        }
        if (std::memcmp(&b[i], "data", 4) == 0) {
            if (rate == 0 || blockAlign == 0) return -1;
            const uint64_t frames = size / blockAlign;  // whole sample frames, as a decoder counts them
            return 1000.0 * static_cast<double>(frames) / rate;
        }
        i += static_cast<size_t>(8 + size + (size & 1));  // within the file, checked above
    }
    return -1;
}

// Length of an MP3 as a gapless decoder plays it. An encoder tag (Xing/Info, with LAME's delay and
// padding) gives the frame count and the samples the encoder added; without one the frames are
// counted. Needs the whole file only when it has no tag.
double mp3LengthMs(const std::vector<unsigned char>& b) {
    size_t i = 0;
    if (b.size() >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3')
        i = 10 + static_cast<size_t>((b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f));
    Mp3Frame first;
    for (; i + 4 <= b.size() && !mp3Frame(&b[i], first); ++i) {
    }
    if (i + 4 > b.size()) return -1;
    const size_t tag = i + 4 + size_t(first.sideInfo);
    if (tag + 8 <= b.size() && (std::memcmp(&b[tag], "Xing", 4) == 0 || std::memcmp(&b[tag], "Info", 4) == 0)) {
        const uint32_t flags = be32(&b[tag + 4]);
        size_t p = tag + 8;
        if ((flags & 1) && p + 4 <= b.size()) {
            const double frames = be32(&b[p]);
            p += 4 + ((flags & 2) ? 4u : 0u) + ((flags & 4) ? 100u : 0u) + ((flags & 8) ? 4u : 0u);
            double trimmed = 0;
            if (p + 24 <= b.size() && std::memcmp(&b[p], "LAME", 4) == 0) {
                const unsigned char* d = &b[p + 21];
                trimmed = (d[0] << 4 | d[1] >> 4) + ((d[1] & 15) << 8 | d[2]);
            }
            const double samples = frames * first.samples - trimmed;
            return samples > 0 ? 1000.0 * samples / first.rate : -1;
        }
    }
    double samples = 0;
    Mp3Frame f;
    for (size_t j = i; j + 4 <= b.size() && mp3Frame(&b[j], f) && f.rate == first.rate; j += size_t(f.bytes))
        samples += f.samples;
    return samples > 0 ? 1000.0 * samples / first.rate : -1;
}

namespace {

std::vector<unsigned char> readBytes(const std::string& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes(limit);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(limit));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

// The length a file's headers give, or -1 when they give none. A stand-in for a file on its way
// (engine/audio/arriving.h) holds only the real file's first bytes: its chunks cannot be held to
// its own size, and the real file's are checked when it comes.
double fileLengthMs(const std::string& path, bool onItsWay) {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return -1;
    std::vector<unsigned char> head = readBytes(path, kHeaderBytes);
    double ms = wavLengthMs(head, onItsWay ? UINT64_MAX : size);
    if (ms == kLyingSoundHeader) return ms;
    if (ms < 0) ms = mp3LengthMs(head);
    if (ms < 0 && head.size() == kHeaderBytes)
        ms = mp3LengthMs(readBytes(path, static_cast<size_t>(std::min<uint64_t>(size, SIZE_MAX))));
    return ms;
}

// Lengths already read, for every engine in the process (a bot benchmark builds hundreds). Not an
// engine's state but a fact about a file: the key is the file's absolute path, size and time, so
// engines reading different folders (or one folder through different relative paths) never share
// an entry, and a changed file is read again.
class MeasuredLengths {
public:
    static std::string key(const std::string& path) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) return {};
        const auto time = std::filesystem::last_write_time(path, ec).time_since_epoch().count();
        if (ec) return {};
        const auto where = std::filesystem::absolute(path, ec).lexically_normal();
        if (ec) return {};
        return where.string() + '|' + std::to_string(size) + '|' + std::to_string(static_cast<long long>(time));
    }
    static bool find(const std::string& key, double& ms) {
        std::lock_guard<std::mutex> lock(mutex());
        auto it = table().find(key);
        if (key.empty() || it == table().end()) return false;
        ms = it->second;
        return true;
    }
    static void keep(const std::string& key, double ms) {
        if (key.empty()) return;
        std::lock_guard<std::mutex> lock(mutex());
        table()[key] = ms;
    }

private:
    static std::unordered_map<std::string, double>& table() {
        static std::unordered_map<std::string, double> t;
        return t;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
};

double chunkLengthMs(const Mix_Chunk* c) {
    int freq = 0, channels = 0;
    Uint16 format = 0;
    if (!mixer().querySpec(&freq, &format, &channels) || freq <= 0 || channels <= 0) return -1;
    int bytesPerSample = SDL_AUDIO_BITSIZE(format) / 8;
    return 1000.0 * c->alen / (double(freq) * channels * bytesPerSample);
}

}  // namespace

double soundFileLengthMs(const std::string& path, bool onItsWay) {
    const std::string key = MeasuredLengths::key(path);
    double ms = -1;
    if (MeasuredLengths::find(key, ms)) return ms;
    ms = fileLengthMs(path, onItsWay);
    if (ms > 0) MeasuredLengths::keep(key, ms);
    return ms;
}

Audio::Audio(const Clock& clock, Trace& trace) : clock_(clock), trace_(trace), channels_(kChannels) {}

Audio::~Audio() {
    // The game is going away: its completion handlers must not run any more.
    for (auto& c : channels_) c.onComplete = nullptr;
    pendingCompletions_.clear();
    closeDevice();
}

bool Audio::outputs() const { return device_; }

bool Audio::openDevice(int frequency) {
    // On the virtual clock nothing may be heard, and lengths come from the files: no device at all.
    if (clock_.isVirtual() || deviceTried_) return device_;
    // Tried once: a missing device costs a long time to find out, and it will not appear later.
    deviceTried_ = true;
    auto silent = [](const std::string& why) {
        logWarn("audio: no sound device (" + why + "); the game plays silently");
        return false;
    };
    std::string missing;
    if (!loadMixer(missing)) return silent(missing);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return silent(SDL_GetError());
    // Stopped with the audio: stopping it now would wait ~100 ms for SDL's device watcher thread.
    audioStarted_ = true;
    mixer().init(MIX_INIT_MP3 | MIX_INIT_OGG);
    if (mixer().openAudio(frequency, AUDIO_S16SYS, 2, 1024) != 0) return silent(Mix_GetError());
    if (mixer().allocateChannels(-1) < kChannels) mixer().allocateChannels(kChannels);
    device_ = true;
    return true;
}

void Audio::closeDevice() {
    if (device_) {
        for (int i = 0; i < kChannels; ++i) {
            if (state(i + 1).playing) mixer().haltChannel(i);
        }
        mixer().closeAudio();
    }
    if (audioStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device_ = audioStarted_ = false;
}

SoundRef Audio::load(const std::string& file, bool streamed) {
    std::string path = root_ + "/" + file;
    if (!std::filesystem::exists(path)) {
        logWarn("audio: missing sound " + path);
        return nullptr;
    }
    // The chunk goes with the last reference to its sound.
    SoundRef s(new Sound, [](Sound* p) {
        for (void* t : p->tails) mixer().freeChunk(static_cast<Mix_Chunk*>(t));
        if (p->chunk) mixer().freeChunk(static_cast<Mix_Chunk*>(p->chunk));
        delete p;
    });
    s->file = file;
    s->streamed = streamed;
    // The length comes from the file's headers, with or without a device, so completions fall at
    // the same game time in every run (the mixer's resampler may drop a few ms at a sound's end).
    // A file still on its way holds no samples yet: it is decoded once it has come.
    const bool arriving = soundFileArriving(file);
    s->lengthMs = soundFileLengthMs(path, arriving);
    if (s->lengthMs == kLyingSoundHeader) {
        logWarn("audio: " + path + " is damaged: its header claims more samples than the file holds");
        return nullptr;
    }
    // A long stream (music) is decoded when it first plays, so start-up does not pay ~100 ms a
    // track for music that is not playing yet.
    const bool decodeNow = device_ && !arriving && !(streamed && std::filesystem::file_size(path) > kDecodeLaterBytes);
    if (decodeNow || (device_ && !arriving && s->lengthMs <= 0)) {
        Mix_Chunk* c = mixer().loadWav(path.c_str());
        if (!c) {
            logWarn("audio: cannot decode " + path + ": " + Mix_GetError());
            return nullptr;
        }
        s->chunk = c;
        if (s->lengthMs <= 0) s->lengthMs = chunkLengthMs(c);
    }
    if (s->lengthMs <= 0) {
        logWarn("audio: cannot read the length of " + path + " (not a WAV or MP3 file?)");
        return nullptr;
    }
    return s;
}

SoundRef Audio::loadSound(const std::string& file) { return load(file, false); }

// Streams are decoded whole as well: every sound then runs on one channel model, which keeps the
// timing of completions the same with and without a device.
SoundRef Audio::loadStream(const std::string& file) { return load(file, true); }

int Audio::play(const SoundRef& s, PlayOptions opts) {
    if (!s || s->released || opts.channel < 0 || opts.channel > kChannels) return 0;
    int ch = opts.channel;
    if (ch == 0) {
        auto it = std::find_if(channels_.begin(), channels_.end(), [](const ChannelState& c) { return !c.playing; });
        if (it == channels_.end()) return 0;
        ch = int(it - channels_.begin()) + 1;
    } else if (state(ch).playing) {
        finish(ch, false);
    }
    if (outputs() && !s->chunk && !soundFileArriving(s->file)) {
        if (Mix_Chunk* c = mixer().loadWav((root_ + "/" + s->file).c_str())) {
            s->chunk = c;
        } else {
            logWarn("audio: cannot decode " + s->file + ": " + Mix_GetError());
        }
    }
    ChannelState& st = state(ch);
    st.sound = s;
    st.startedAt = clock_.now();
    st.pausedAt = -1;
    st.elapsedBeforePause = 0;
    st.onComplete = std::move(opts.onComplete);
    st.playing = true;
    st.loops = opts.loops;
    trace_.emit("sound", {{"file", s->file}, {"channel", ch}});
    if (outputs() && s->chunk) {
        mixer().volume(ch - 1, mixerVolume(st.volume));
        if (mixer().playChannel(ch - 1, static_cast<Mix_Chunk*>(s->chunk), opts.loops) < 0)
            logWarn("audio: cannot play " + s->file + ": " + Mix_GetError());
    }
    return ch;
}

std::vector<Audio::ChannelSnapshot> Audio::snapshot() const {
    std::vector<ChannelSnapshot> out;
    for (int c = 1; c <= kChannels; ++c) {
        const ChannelState& st = state(c);
        if (!st.playing || !st.sound || st.pausedAt >= 0) continue;  // a paused channel is resumed by no game
        out.push_back({c, st.sound->file, st.sound->streamed, st.startedAt, st.loops});
    }
    return out;
}

int Audio::restore(const SoundRef& s, const ChannelSnapshot& c, std::function<void(bool)> onComplete) {
    if (!s || s->released || c.channel < 1 || c.channel > kChannels) return 0;
    if (state(c.channel).playing) finish(c.channel, false);
    if (outputs() && !s->chunk && !soundFileArriving(s->file)) {
        if (Mix_Chunk* chunk = mixer().loadWav((root_ + "/" + s->file).c_str())) s->chunk = chunk;
    }
    ChannelState& st = state(c.channel);
    st.sound = s;
    st.startedAt = c.startedAt;
    st.pausedAt = -1;
    st.elapsedBeforePause = 0;
    st.onComplete = std::move(onComplete);
    st.playing = true;
    st.loops = c.loops;
    if (outputs() && s->chunk) {
        mixer().volume(c.channel - 1, mixerVolume(st.volume));
        mixer().playChannel(c.channel - 1, static_cast<Mix_Chunk*>(s->chunk), c.loops);
    }
    return c.channel;
}

void Audio::finish(int channel, bool completed) {
    ChannelState& st = state(channel);
    if (!st.playing) return;
    // A stopped sound stops at once. One that has come to its end by the clock is left to the
    // device, which runs a little behind it, to play its last samples; a new sound on the channel
    // (or freeing the samples) cuts that tail short.
    if (outputs() && !completed) mixer().haltChannel(channel - 1);
    if (st.onComplete) pendingCompletions_.emplace_back(std::move(st.onComplete), completed);
    st.onComplete = nullptr;
    st.sound.reset();
    st.playing = false;
    st.pausedAt = -1;
}

template <typename Fn>
static void forChannels(int channel, int count, Fn fn) {
    if (channel == 0) {
        for (int c = 1; c <= count; ++c) fn(c);
    } else if (channel > 0 && channel <= count) {
        fn(channel);
    }
}

void Audio::stop(int channel) {
    forChannels(channel, kChannels, [&](int c) { finish(c, false); });
}

void Audio::pause(int channel) {
    forChannels(channel, kChannels, [&](int c) {
        ChannelState& st = state(c);
        if (!st.playing || st.pausedAt >= 0) return;
        st.pausedAt = clock_.now();
        if (outputs()) mixer().pause(c - 1);
    });
}

void Audio::resume(int channel) {
    forChannels(channel, kChannels, [&](int c) {
        ChannelState& st = state(c);
        if (!st.playing || st.pausedAt < 0) return;
        st.startedAt += clock_.now() - st.pausedAt;  // the pause does not count towards the length
        st.pausedAt = -1;
        if (outputs()) mixer().resume(c - 1);
    });
}

void Audio::setVolume(double v, int channel) {
    v = std::clamp(v, 0.0, 1.0);
    if (channel == 0) {
        master_ = v;
        if (device_) mixer().masterVolume(mixerVolume(v));
        return;
    }
    if (channel < 0 || channel > kChannels) return;
    state(channel).volume = v;
    if (outputs()) mixer().volume(channel - 1, mixerVolume(v));
}

double Audio::getVolume(int channel) const {
    if (channel == 0) return master_;
    if (channel < 0 || channel > kChannels) return 0;
    return state(channel).volume;
}

bool Audio::isChannelPlaying(int channel) const {
    if (channel < 1 || channel > kChannels) return false;
    const ChannelState& st = state(channel);
    return st.playing && st.pausedAt < 0;
}

void Audio::stopSound(const SoundRef& s) {
    if (!s) return;
    for (int c = 1; c <= kChannels; ++c) {
        if (state(c).sound == s) finish(c, false);
    }
}

void Audio::release(const SoundRef& s) {
    if (!s || s->released) return;
    stopSound(s);
    for (void* t : s->tails) mixer().freeChunk(static_cast<Mix_Chunk*>(t));
    s->tails.clear();
    if (s->chunk) mixer().freeChunk(static_cast<Mix_Chunk*>(s->chunk));
    s->chunk = nullptr;
    s->released = true;
}

void Audio::fileArrived(const std::string& file) {
    if (!outputs()) return;
    int frequency = 0, channels = 0;
    Uint16 format = 0;
    if (!mixer().querySpec(&frequency, &format, &channels)) return;
    const size_t frameBytes = static_cast<size_t>(SDL_AUDIO_BITSIZE(format) / 8 * channels);
    for (int c = 1; c <= kChannels; ++c) {
        ChannelState& st = state(c);
        if (!st.playing || !st.sound || st.sound->file != file) continue;
        Sound& s = *st.sound;
        if (!s.chunk) {
            if (fileLengthMs(root_ + "/" + file, false) == kLyingSoundHeader) {
                logWarn("audio: " + file + " is damaged: its header claims more samples than the file holds");
                return;
            }
            Mix_Chunk* whole = mixer().loadWav((root_ + "/" + file).c_str());
            if (!whole) {
                logWarn("audio: cannot decode " + file + ": " + Mix_GetError());
                return;
            }
            s.chunk = whole;
        }
        auto* whole = static_cast<Mix_Chunk*>(s.chunk);
        mixer().volume(c - 1, mixerVolume(st.volume));
        // Where the game clock has got to in the sound (pauses counted out, loops counted round).
        const double heard = (st.pausedAt >= 0 ? st.pausedAt : clock_.now()) - st.startedAt;
        const double at = s.lengthMs > 0 ? std::fmod(std::max(0.0, heard), s.lengthMs) : 0;
        const size_t offset = static_cast<size_t>(at / 1000.0 * frequency) * frameBytes;
        if (st.loops != 0 || offset >= whole->alen) {
            if (offset < whole->alen) mixer().playChannel(c - 1, whole, st.loops);
        } else if (Mix_Chunk* tail =
                       mixer().quickLoadRaw(whole->abuf + offset, whole->alen - static_cast<Uint32>(offset))) {
            s.tails.push_back(tail);
            mixer().playChannel(c - 1, tail, 0);
        }
        if (st.pausedAt >= 0) mixer().pause(c - 1);
    }
}

void Audio::update() {
    double now = clock_.now();
    for (int c = 1; c <= kChannels; ++c) {
        const ChannelState& st = state(c);
        if (!st.playing || st.pausedAt >= 0 || st.loops < 0) continue;
        // A sound ends when the game clock says so, device or not: which channel the next sound
        // takes, and when a completion runs, must never depend on how far the device has got.
        if (now < st.startedAt + st.sound->lengthMs * (st.loops + 1)) continue;
        finish(c, true);
    }
    // Handlers may play or stop sounds; they see a consistent state and queue their own completions.
    auto due = std::move(pendingCompletions_);
    pendingCompletions_.clear();
    for (auto& [fn, completed] : due) fn(completed);
}

}  // namespace engine
