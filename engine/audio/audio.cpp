#include "engine/audio/audio.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unordered_map>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/trace.h"

namespace engine {

namespace {

// A real device runs a little behind the game clock; a sound that should have ended by the clock
// is given this long to finish in the mixer before its channel is taken back.
constexpr double kDeviceGraceMs = 250;
constexpr double kUnknownLengthMs = 1000;
constexpr uintmax_t kDecodeLaterBytes = 256 * 1024;

uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// Length from a RIFF/WAVE header: the data chunk's size over the byte rate.
double wavLengthMs(const std::vector<unsigned char>& b) {
    if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
        std::string(b.begin() + 8, b.begin() + 12) != "WAVE")
        return -1;
    uint32_t byteRate = 0;
    for (size_t i = 12; i + 8 <= b.size();) {
        std::string id(b.begin() + i, b.begin() + i + 4);
        uint32_t size = le32(&b[i + 4]);
        if (id == "fmt " && i + 20 <= b.size()) byteRate = le32(&b[i + 16]);
        if (id == "data") return byteRate ? 1000.0 * size / byteRate : -1;
        i += 8 + size + (size & 1);
    }
    return -1;
}

// Length of a constant-bit-rate MP3 from its first frame header and the file size.
double mp3LengthMs(const std::vector<unsigned char>& b) {
    size_t i = 0;
    if (b.size() >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3')
        i = 10 + ((b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f));
    static const int kMpeg1L3[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int kMpeg2L3[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    for (; i + 4 <= b.size(); ++i) {
        if (b[i] != 0xff || (b[i + 1] & 0xe0) != 0xe0) continue;
        int version = (b[i + 1] >> 3) & 3, layer = (b[i + 1] >> 1) & 3, rate = b[i + 2] >> 4;
        if (layer != 1 || version == 1) continue;  // layer III only
        int kbps = version == 3 ? kMpeg1L3[rate] : kMpeg2L3[rate];
        if (kbps == 0) continue;
        return 8.0 * double(b.size() - i) / kbps;
    }
    return -1;
}

double estimateLengthMs(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    double ms = wavLengthMs(bytes);
    if (ms < 0) ms = mp3LengthMs(bytes);
    return ms > 0 ? ms : kUnknownLengthMs;
}

// Lengths of the files decoded without a device, for every engine in the process: there a sound
// is only measured, and decoding the same files again for each new engine cost more than a whole
// headless game. The key holds the file's size and time, so a changed file is decoded again, and
// the mixer's format, which the decoded length depends on.
class MeasuredLengths {
public:
    static std::string key(const std::string& path) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        const auto time = std::filesystem::last_write_time(path, ec).time_since_epoch().count();
        if (ec) return {};
        int freq = 0, channels = 0;
        Uint16 format = 0;
        Mix_QuerySpec(&freq, &format, &channels);
        return path + '|' + std::to_string(size) + '|' + std::to_string(time) + '|' + std::to_string(freq) + '|' +
               std::to_string(format) + '|' + std::to_string(channels);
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
    if (!Mix_QuerySpec(&freq, &format, &channels) || freq <= 0 || channels <= 0) return kUnknownLengthMs;
    int bytesPerSample = SDL_AUDIO_BITSIZE(format) / 8;
    return 1000.0 * c->alen / (double(freq) * channels * bytesPerSample);
}

}  // namespace

Audio::Audio(const Clock& clock, Trace& trace) : clock_(clock), trace_(trace), channels_(kChannels) {}

Audio::~Audio() {
    // The game is going away: its completion handlers must not run any more.
    for (auto& c : channels_) c.onComplete = nullptr;
    pendingCompletions_.clear();
    closeDevice();
}

bool Audio::outputs() const { return device_; }

bool Audio::openDevice(int frequency) {
    if (mixer_) return device_;
    // On the virtual clock nothing may be heard; the dummy driver still lets the mixer decode.
    if (clock_.isVirtual()) SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        logWarn(std::string("audio: no audio: ") + SDL_GetError());
        return false;
    }
    Mix_Init(MIX_INIT_MP3 | MIX_INIT_OGG);
    if (Mix_OpenAudio(frequency, AUDIO_S16SYS, 2, 1024) != 0) {
        logWarn(std::string("audio: cannot open the mixer: ") + Mix_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    mixer_ = true;
    if (Mix_AllocateChannels(-1) < kChannels) Mix_AllocateChannels(kChannels);
    device_ = !clock_.isVirtual();
    return device_;
}

void Audio::closeDevice() {
    if (!mixer_) return;
    for (int i = 0; i < kChannels; ++i) {
        if (channels_[i].playing) Mix_HaltChannel(i);
    }
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    mixer_ = device_ = false;
}

SoundRef Audio::load(const std::string& file, bool streamed) {
    std::string path = root_ + "/" + file;
    if (!std::filesystem::exists(path)) {
        logWarn("audio: missing sound " + path);
        return nullptr;
    }
    if (!mixer_) openDevice();
    // The chunk goes with the last reference to its sound.
    SoundRef s(new Sound, [](Sound* p) {
        if (p->chunk) Mix_FreeChunk(static_cast<Mix_Chunk*>(p->chunk));
        delete p;
    });
    s->file = file;
    s->streamed = streamed;
    if (mixer_ && streamed && std::filesystem::file_size(path) > kDecodeLaterBytes) {
        // A long stream (music) is only measured here; it is decoded when it first plays on a
        // device, so start-up and headless runs do not pay ~100 ms a track for music nobody hears.
        if (Mix_Music* m = Mix_LoadMUS(path.c_str())) {
            double seconds = Mix_MusicDuration(m);
            Mix_FreeMusic(m);
            if (seconds > 0) {
                s->lengthMs = seconds * 1000.0;
                return s;
            }
        } else {
            logWarn("audio: cannot decode " + path + ": " + Mix_GetError());
            return nullptr;
        }
    }
    if (mixer_) {
        // Without a device the samples are never used: measured once, not kept.
        const std::string key = device_ ? std::string() : MeasuredLengths::key(path);
        if (!device_ && MeasuredLengths::find(key, s->lengthMs)) return s;
        Mix_Chunk* c = Mix_LoadWAV(path.c_str());
        if (!c) {
            logWarn("audio: cannot decode " + path + ": " + Mix_GetError());
            return nullptr;
        }
        s->lengthMs = chunkLengthMs(c);
        if (device_) {
            s->chunk = c;
        } else {
            MeasuredLengths::keep(key, s->lengthMs);
            Mix_FreeChunk(c);
        }
    } else {
        s->lengthMs = estimateLengthMs(path);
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
    } else if (channels_[ch - 1].playing) {
        finish(ch, false);
    }
    if (outputs() && !s->chunk) {
        if (Mix_Chunk* c = Mix_LoadWAV((root_ + "/" + s->file).c_str())) {
            s->chunk = c;
            s->lengthMs = chunkLengthMs(c);
        } else {
            logWarn("audio: cannot decode " + s->file + ": " + Mix_GetError());
        }
    }
    ChannelState& st = channels_[ch - 1];
    st.sound = s;
    st.startedAt = clock_.now();
    st.pausedAt = -1;
    st.elapsedBeforePause = 0;
    st.onComplete = std::move(opts.onComplete);
    st.playing = true;
    st.loops = opts.loops;
    trace_.emit("sound", {{"file", s->file}, {"channel", ch}});
    if (outputs() && s->chunk) {
        Mix_Volume(ch - 1, int(st.volume * MIX_MAX_VOLUME + 0.5));
        if (Mix_PlayChannel(ch - 1, static_cast<Mix_Chunk*>(s->chunk), opts.loops) < 0)
            logWarn("audio: cannot play " + s->file + ": " + Mix_GetError());
    }
    return ch;
}

void Audio::finish(int channel, bool completed) {
    ChannelState& st = channels_[channel - 1];
    if (!st.playing) return;
    if (outputs()) Mix_HaltChannel(channel - 1);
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
        ChannelState& st = channels_[c - 1];
        if (!st.playing || st.pausedAt >= 0) return;
        st.pausedAt = clock_.now();
        if (outputs()) Mix_Pause(c - 1);
    });
}

void Audio::resume(int channel) {
    forChannels(channel, kChannels, [&](int c) {
        ChannelState& st = channels_[c - 1];
        if (!st.playing || st.pausedAt < 0) return;
        st.startedAt += clock_.now() - st.pausedAt;  // the pause does not count towards the length
        st.pausedAt = -1;
        if (outputs()) Mix_Resume(c - 1);
    });
}

void Audio::setVolume(double v, int channel) {
    v = std::clamp(v, 0.0, 1.0);
    if (channel == 0) {
        master_ = v;
        if (mixer_) Mix_MasterVolume(int(v * MIX_MAX_VOLUME + 0.5));
        return;
    }
    if (channel < 0 || channel > kChannels) return;
    channels_[channel - 1].volume = v;
    if (outputs()) Mix_Volume(channel - 1, int(v * MIX_MAX_VOLUME + 0.5));
}

double Audio::getVolume(int channel) const {
    if (channel == 0) return master_;
    if (channel < 0 || channel > kChannels) return 0;
    return channels_[channel - 1].volume;
}

bool Audio::isChannelPlaying(int channel) const {
    if (channel < 1 || channel > kChannels) return false;
    const ChannelState& st = channels_[channel - 1];
    return st.playing && st.pausedAt < 0;
}

void Audio::stopSound(const SoundRef& s) {
    if (!s) return;
    for (int c = 1; c <= kChannels; ++c) {
        if (channels_[c - 1].sound == s) finish(c, false);
    }
}

void Audio::release(const SoundRef& s) {
    if (!s || s->released) return;
    stopSound(s);
    if (s->chunk) Mix_FreeChunk(static_cast<Mix_Chunk*>(s->chunk));
    s->chunk = nullptr;
    s->released = true;
}

void Audio::update() {
    double now = clock_.now();
    for (int c = 1; c <= kChannels; ++c) {
        const ChannelState& st = channels_[c - 1];
        if (!st.playing || st.pausedAt >= 0 || st.loops < 0) continue;
        double end = st.startedAt + st.sound->lengthMs * (st.loops + 1);
        if (now < end) continue;
        if (outputs() && Mix_Playing(c - 1) && now < end + kDeviceGraceMs) continue;
        finish(c, true);
    }
    // Handlers may play or stop sounds; they see a consistent state and queue their own completions.
    auto due = std::move(pendingCompletions_);
    pendingCompletions_.clear();
    for (auto& [fn, completed] : due) fn(completed);
}

}  // namespace engine
