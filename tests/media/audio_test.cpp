/*
 * Plays short WAV files, written to a temp folder, against a clock that the tests move by hand, so
 * a sound's end can be checked to the millisecond. advance() moves the clock and then calls
 * update(), which delivers the completion handlers; stopping a sound does not call its handler at
 * once. A handler receives true when the sound ran to its end and false when it was cut off. Plays
 * also leave "sound" lines in the trace, which sounds() collects.
 */
#include "engine/audio/audio.h"

#include <gtest/gtest.h>

#include "engine/core/clock.h"
#include "engine/core/trace.h"
#include "media_fixtures.h"

using namespace engine;

namespace {

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        trace.keepInMemory(true);
        media_test::writeWav(dir.str() + "/half.wav", 22050, 1, 500);
        // The files differ in sample rate and channel count, so a length worked out without either
        // would come out wrong.
        media_test::writeWav(dir.str() + "/second.wav", 44100, 2, 1000);
        std::filesystem::create_directories(dir.path / "music");
        media_test::writeWav(dir.str() + "/music/song.wav", 22050, 2, 2000);
        media_test::writeWav(dir.str() + "/music/long.wav", 22050, 2, 4000);  // measured, decoded on first play
        // Set before any load, because the tests name their files relative to this folder.
        audio.setAssetRoot(dir.str());
        audio.openDevice();
    }
    void advance(double ms) {
        // The clock goes first, so an end that falls on the new time is delivered in this same
        // call.
        clock.advance(ms);
        audio.update();
    }
    std::vector<nlohmann::json> sounds() const {
        std::vector<nlohmann::json> out;
        for (const auto& l : trace.lines())
            if (l["event"] == "sound") out.push_back(l);
        return out;
    }

    // Members are built in this order and destroyed in reverse: the trace needs the clock, and the
    // audio needs both for as long as it lives.
    media_test::TempDir dir;
    Clock clock{true, 0};
    Trace trace{clock};
    Audio audio{clock, trace};
};

TEST_F(AudioTest, LengthsComeFromTheDecodedSound) {
    struct Case {
        const char* file;
        double ms;
    } cases[] = {{"half.wav", 500}, {"second.wav", 1000}, {"music/song.wav", 2000}, {"music/long.wav", 4000}};
    for (const auto& c : cases) {
        auto s = audio.loadStream(c.file);
        ASSERT_TRUE(s) << c.file;
        EXPECT_NEAR(s->lengthMs, c.ms, 2) << c.file;
    }
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is loaded.
    std::ofstream(dir.str() + "/damaged.wav") << "RIFF and then nothing a decoder can use";
    testing::internal::CaptureStderr();
    EXPECT_EQ(audio.loadSound("missing.wav"), nullptr);
    EXPECT_EQ(audio.loadSound("damaged.wav"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("missing.wav"), std::string::npos);
    EXPECT_NE(err.find("damaged.wav"), std::string::npos);
    // Channels count from 1, so 0 says that nothing was played.
    EXPECT_EQ(audio.play(nullptr), 0);
}

TEST_F(AudioTest, PlaysAreTracedWithTheirChannelAndCompleteOnTheGameClock) {
    auto s = audio.loadSound("half.wav");
    std::vector<std::pair<int, bool>> done;
    // The options are channel, repeats and handler. Channel 0 asks for a free one, which gives 1
    // and then 2. The number stored in done is the test's own label for the play.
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
    // One millisecond before the 500 ms end, so only the stopped play reports, with false.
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
    // The second number counts repeats after the first pass: 2 gives three passes, 1500 ms in all.
    audio.play(s, {2, 2, [&](bool) { looped = true; }});  // three times
    advance(200);
    audio.pause(1);
    EXPECT_FALSE(audio.isChannelPlaying(1));
    advance(800);
    EXPECT_FALSE(paused);
    audio.resume(1);
    // 200 ms were heard before the pause, so 300 remain; the end moves from 500 to 1300.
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
    // Set before anything plays on the channel, and it must outlast both the play and the stop.
    audio.setVolume(0.6, 3);
    EXPECT_DOUBLE_EQ(audio.getVolume(3), 0.6);
    EXPECT_DOUBLE_EQ(audio.getVolume(2), 1.0);
    audio.play(s, {3, 0, nullptr});
    audio.stop(3);
    EXPECT_DOUBLE_EQ(audio.getVolume(3), 0.6);
    // Values above 1 are cut down to 1.
    audio.setVolume(2.0, 4);
    EXPECT_DOUBLE_EQ(audio.getVolume(4), 1.0);
}

// The playlist pattern: a track's completion starts the next on the same channel.
TEST_F(AudioTest, ACompletionHandlerCanStartTheNextTrackAndReleasedSoundsDoNotPlay) {
    auto song = audio.loadStream("music/song.wav");
    int started = 0;
    // The handler passes itself on, so it needs a named std::function. It captures by reference,
    // so it must not outlive this test's variables.
    std::function<void(bool)> next = [&](bool completed) {
        // Without this check, the stop caused by release() would try to start the track again.
        if (!completed) return;
        ++started;
        audio.play(song, {3, 0, next});
    };
    audio.play(song, {3, 0, next});
    for (int i = 0; i < 7; ++i) advance(1000);  // 7 s: the track ends at 2, 4 and 6 s
    // The first play is not counted, since the handler did not start it; the fourth, begun at 6 s,
    // is still running.
    EXPECT_EQ(started, 3);
    EXPECT_TRUE(audio.isChannelPlaying(3));
    audio.release(song);
    EXPECT_FALSE(audio.isChannelPlaying(3));
    // No time passes; this only lets update() deliver the pending stop.
    advance(0);
    EXPECT_EQ(started, 3);  // a stop is not a completion
    EXPECT_EQ(audio.play(song, {3, 0, nullptr}), 0);
}

}  // namespace
