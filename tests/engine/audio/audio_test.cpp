#include "engine/audio/audio.h"

#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/trace.h"
#include "tests/engine/media_fixtures.h"

using namespace engine;

namespace {

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        trace.keepInMemory(true);
        media_test::writeWav(dir.str() + "/half.wav", 22050, 1, 500);
        media_test::writeWav(dir.str() + "/second.wav", 44100, 2, 1000);
        std::filesystem::create_directories(dir.path / "music");
        media_test::writeWav(dir.str() + "/music/song.wav", 22050, 2, 2000);
        media_test::writeWav(dir.str() + "/music/long.wav", 22050, 2, 4000);  // measured, decoded on first play
        audio.setAssetRoot(dir.str());
    }
    void advance(double ms) {
        clock.advance(ms);
        audio.update();
    }
    std::vector<nlohmann::json> sounds() const {
        std::vector<nlohmann::json> out;
        for (const auto& l : trace.lines())
            if (l["event"] == "sound") out.push_back(l);
        return out;
    }

    media_test::TempDir dir;
    Clock clock{true, 0};
    Trace trace{clock};
    Audio audio{clock, trace};
};

TEST_F(AudioTest, LengthsComeFromTheFileHeadersAndBadFilesAreRefused) {
    EXPECT_FALSE(audio.openDevice());  // never a device on the virtual clock
    struct Case {
        const char* file;
        double ms;
    } cases[] = {{"half.wav", 500}, {"second.wav", 1000}, {"music/song.wav", 2000}, {"music/long.wav", 4000}};
    for (const auto& c : cases) {
        auto s = audio.loadStream(c.file);
        ASSERT_TRUE(s) << c.file;
        EXPECT_NEAR(s->lengthMs, c.ms, 0.05) << c.file;
    }
    std::ofstream(dir.str() + "/damaged.wav") << "RIFF and then nothing a decoder can use";
    std::ofstream(dir.str() + "/notes.mp3") << "not an mp3 at all";
    LogCapture log;
    EXPECT_EQ(audio.loadSound("missing.wav"), nullptr);
    EXPECT_EQ(audio.loadSound("damaged.wav"), nullptr);
    EXPECT_EQ(audio.loadStream("notes.mp3"), nullptr);
    const std::string err = log.text();
    EXPECT_NE(err.find("missing.wav"), std::string::npos);
    EXPECT_NE(err.find("damaged.wav"), std::string::npos);
    EXPECT_NE(err.find("notes.mp3"), std::string::npos);
    EXPECT_EQ(audio.play(nullptr), 0);
}

// The game runs headless on lengths read from the headers, so each must be what a decoder plays,
// or completions (which reach the trace) would fall at other times than with a device. The shipped
// sounds are all 44.1 kHz, decoded here at that rate so no resampling shortens them.
TEST(ShippedSounds, HeaderLengthsEqualTheDecodedLengthToTheMillisecond) {
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    Mix_Init(MIX_INIT_MP3);
    ASSERT_EQ(Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024), 0) << Mix_GetError();
    int checked = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::filesystem::path(QUILLOW_SOURCE_DIR) / "assets/audio")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".wav" && ext != ".mp3") continue;
        const std::string path = entry.path().string();
        Mix_Chunk* c = Mix_LoadWAV(path.c_str());
        ASSERT_NE(c, nullptr) << path << ": " << Mix_GetError();
        const double decodedMs = 1000.0 * c->alen / (44100.0 * 2 * 2);
        Mix_FreeChunk(c);
        EXPECT_NEAR(soundFileLengthMs(path), decodedMs, 1.0) << path;
        ++checked;
    }
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    EXPECT_GE(checked, 17);  // ten effects and seven tracks
}

// MP3s without an encoder tag are measured by counting their frames.
TEST(SoundLengths, AnUntaggedMp3IsMeasuredByItsFrames) {
    // MPEG 1 layer III, 128 kbit/s, 44.1 kHz, mono: 417 bytes a frame (no padding bit), 1152 samples.
    const unsigned char header[4] = {0xff, 0xfb, 0x90, 0xc0};
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 10; ++i) {
        bytes.insert(bytes.end(), header, header + 4);
        bytes.resize(bytes.size() + 413, 0);
    }
    EXPECT_NEAR(mp3LengthMs(bytes), 1000.0 * 10 * 1152 / 44100, 1e-6);
    EXPECT_LT(mp3LengthMs({1, 2, 3, 4, 5, 6}), 0);
    EXPECT_LT(wavLengthMs(bytes, bytes.size()), 0);
}

// A WAV header is a claim: a data chunk said to hold 4 GB in a file of a few kilobytes is refused
// before any decoder believes it and allocates for it.
TEST_F(AudioTest, AWavWhoseChunksClaimMoreThanTheFileHoldsIsRefused) {
    std::ifstream in(dir.str() + "/half.wav", std::ios::binary);
    const std::vector<unsigned char> good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NEAR(wavLengthMs(good, good.size()), 500, 0.05);
    auto claiming = [&](const char* chunk, uint32_t size) {
        auto b = good;
        const auto at = std::search(b.begin(), b.end(), chunk, chunk + 4) - b.begin() + 4;
        for (int i = 0; i < 4; ++i) b[static_cast<size_t>(at + i)] = static_cast<unsigned char>(size >> (8 * i));
        return b;
    };
    const uint32_t dataSize = static_cast<uint32_t>(good.size() - 44);
    EXPECT_EQ(wavLengthMs(claiming("data", 0xFFFFFFF0u), good.size()), kLyingSoundHeader);
    EXPECT_EQ(wavLengthMs(claiming("data", dataSize + 1), good.size()), kLyingSoundHeader);
    EXPECT_EQ(wavLengthMs(claiming("fmt ", 0xFFFFFFF8u), good.size()), kLyingSoundHeader) << "wraps a 32-bit offset";
    EXPECT_EQ(wavLengthMs(good, good.size() - 1), kLyingSoundHeader) << "the file cut short";

    const auto lying = claiming("data", 0xFFFFFFF0u);
    std::ofstream(dir.str() + "/lying.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(lying.data()), static_cast<std::streamsize>(lying.size()));
    EXPECT_EQ(audio.loadSound("lying.wav"), nullptr);
}

// In a window the device is tried once: a machine without sound loads every sound silently, with
// one line in the log, instead of searching for the device again for each file.
TEST(AudioDevice, AMissingDeviceIsTriedOnceAndTheGamePlaysSilently) {
    media_test::TempDir dir;
    media_test::writeWav(dir.str() + "/half.wav", 44100, 1, 500);
    const char* previous = SDL_GetHint(SDL_HINT_AUDIODRIVER);
    const std::string saved = previous ? previous : "";
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "no-such-driver", SDL_HINT_OVERRIDE);  // over the environment's
    Clock clock{false, 0};
    Trace trace{clock};
    trace.keepInMemory(true);
    Audio audio{clock, trace};
    audio.setAssetRoot(dir.str());
    LogCapture log;
    EXPECT_FALSE(audio.openDevice());
    std::vector<SoundRef> sounds;
    for (int i = 0; i < 4; ++i) sounds.push_back(audio.loadSound("half.wav"));
    EXPECT_FALSE(audio.openDevice());
    const std::string err = log.text();
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, saved.c_str(), SDL_HINT_OVERRIDE);
    size_t said = 0;
    for (size_t at = err.find("no sound device"); at != std::string::npos; at = err.find("no sound device", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << err;
    EXPECT_NE(err.find("plays silently"), std::string::npos) << err;
    for (const auto& s : sounds) {
        ASSERT_TRUE(s);
        EXPECT_NEAR(s->lengthMs, 500, 0.05);
    }
    EXPECT_EQ(audio.play(sounds[0]), 1);
    EXPECT_EQ(trace.lines().size(), 1u);
}

// With a device the mixer resamples to its own rate, which can drop the last few ms; the length
// stays the file's, so a run with sound completes its sounds when a headless run does.
TEST(AudioDevice, ADeviceKeepsTheFileLengths) {
    media_test::TempDir dir;
    media_test::writeWav(dir.str() + "/odd.wav", 44100, 2, 333.3);
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
    Clock clock{false, 0};
    Trace trace{clock};
    Audio audio{clock, trace};
    audio.setAssetRoot(dir.str());
    ASSERT_TRUE(audio.openDevice(22050));
    auto s = audio.loadSound("odd.wav");
    ASSERT_TRUE(s);
    EXPECT_NE(s->chunk, nullptr);
    EXPECT_NEAR(s->lengthMs, 14698 * 1000.0 / 44100, 1e-6);  // whole sample frames of 333.3 ms
    EXPECT_EQ(audio.play(s), 1);
    audio.closeDevice();
}

// A device plays behind the game clock (here far behind: the clock jumps at once). Which channel
// a sound takes and when its completion runs follow the clock alone, so a game with sound takes
// the channels a headless replay of it takes.
TEST(AudioDevice, ChannelsAndCompletionsFollowTheGameClockWithOrWithoutADevice) {
    media_test::TempDir dir;
    media_test::writeWav(dir.str() + "/half.wav", 22050, 1, 500);
    auto run = [&](bool device) {
        SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
        Clock clock{!device, 0};
        Trace trace{clock};
        trace.keepInMemory(true);
        Audio audio{clock, trace};
        audio.setAssetRoot(dir.str());
        EXPECT_EQ(audio.openDevice(22050), device);
        auto s = audio.loadSound("half.wav");
        std::vector<std::string> got;
        auto play = [&] {
            const int ch =
                audio.play(s, {0, 0, [&](bool done) {
                                   got.push_back("done " + std::to_string(clock.now()) + " " + std::to_string(done));
                               }});
            got.push_back("play " + std::to_string(clock.now()) + " on " + std::to_string(ch));
        };
        play();
        play();
        for (int step = 0; step < 4; ++step) {
            clock.advance(250);
            audio.update();
            play();
        }
        audio.stop();
        audio.update();
        audio.closeDevice();
        return got;
    };
    const auto headless = run(false), withDevice = run(true);
    EXPECT_EQ(withDevice, headless);
    // The two first end at 500 ms and their channels are taken again at once.
    ASSERT_GE(headless.size(), 6u);
    EXPECT_EQ(headless[5], "play 500.000000 on 1");
}

TEST_F(AudioTest, PlaysAreTracedWithTheirChannelAndCompleteOnTheGameClock) {
    auto s = audio.loadSound("half.wav");
    std::vector<std::pair<int, bool>> done;
    int a = audio.play(s, {0, 0, [&](bool c) { done.push_back({1, c}); }});
    int b = audio.play(s, {0, 0, [&](bool c) { done.push_back({2, c}); }});
    int m = audio.play(s, {3, 0, [&](bool c) { done.push_back({3, c}); }});
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(m, 3);
    auto traced = sounds();
    ASSERT_EQ(traced.size(), 3u);
    EXPECT_EQ(traced[0]["file"], "half.wav");
    EXPECT_EQ(traced[2]["channel"], 3);
    EXPECT_TRUE(audio.isChannelPlaying(3));

    audio.stop(2);
    EXPECT_TRUE(done.empty());  // delivered in update(), on the game thread
    advance(499);
    EXPECT_EQ(done, (std::vector<std::pair<int, bool>>{{2, false}}));
    advance(1);
    EXPECT_EQ(done, (std::vector<std::pair<int, bool>>{{2, false}, {1, true}, {3, true}}));
    EXPECT_FALSE(audio.isChannelPlaying(1));
    EXPECT_EQ(audio.play(s), 1);  // the channel is free again
}

TEST_F(AudioTest, PauseDelaysTheEndAndLoopsRepeat) {
    auto s = audio.loadSound("half.wav");
    bool paused = false, looped = false;
    audio.play(s, {1, 0, [&](bool) { paused = true; }});
    audio.play(s, {2, 2, [&](bool) { looped = true; }});  // three times
    advance(200);
    audio.pause(1);
    EXPECT_FALSE(audio.isChannelPlaying(1));
    advance(800);
    EXPECT_FALSE(paused);
    audio.resume(1);
    advance(299);
    EXPECT_FALSE(paused);
    advance(1);  // 500 ms of sound plus the 800 ms pause
    EXPECT_TRUE(paused);
    advance(199);
    EXPECT_FALSE(looped);
    advance(1);  // three times 500 ms
    EXPECT_TRUE(looped);
}

TEST_F(AudioTest, VolumeIsKeptPerChannel) {
    auto s = audio.loadStream("music/song.wav");
    audio.setVolume(0.6, 3);
    EXPECT_DOUBLE_EQ(audio.getVolume(3), 0.6);
    EXPECT_DOUBLE_EQ(audio.getVolume(2), 1.0);
    audio.play(s, {3, 0, nullptr});
    audio.stop(3);
    EXPECT_DOUBLE_EQ(audio.getVolume(3), 0.6);
    audio.setVolume(2.0, 4);
    EXPECT_DOUBLE_EQ(audio.getVolume(4), 1.0);
}

// The playlist pattern: a track's completion starts the next on the same channel.
TEST_F(AudioTest, ACompletionHandlerCanStartTheNextTrackAndReleasedSoundsDoNotPlay) {
    auto song = audio.loadStream("music/song.wav");
    int started = 0;
    std::function<void(bool)> next = [&](bool completed) {
        if (!completed) return;
        ++started;
        audio.play(song, {3, 0, next});
    };
    audio.play(song, {3, 0, next});
    for (int i = 0; i < 7; ++i) advance(1000);  // 7 s: the track ends at 2, 4 and 6 s
    EXPECT_EQ(started, 3);
    EXPECT_TRUE(audio.isChannelPlaying(3));
    audio.release(song);
    EXPECT_FALSE(audio.isChannelPlaying(3));
    advance(0);
    EXPECT_EQ(started, 3);  // a stop is not a completion
    EXPECT_EQ(audio.play(song, {3, 0, nullptr}), 0);
}

}  // namespace
