/*
 * Checks the background playlist in simulated time: how it shuffles, when it starts, how one track
 * leads to the next, and what off, on and pause do. The fixture writes short silent files under
 * the default track names, and the playlist plays them through an audio object whose sounds land
 * in an in-memory trace. A fixture test calls prepare() before any other playlist method, then
 * run() moves the clock and lets the audio deliver completions. Results are read back from the
 * trace, the settings box and the count of saves.
 */
#include "app/playlist.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/trace.h"

namespace quillow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Twelve frames of 1000/60 ms, so a check made half a track in stands about six frames from either
// end.
constexpr double kTrackMs = 200;

// A silent mono 16-bit WAV of the given length; the mixer recognises it by its header whatever
// the file is called.
void writeSilence(const fs::path& path, double ms) {
    // For 200 ms this gives 4410 samples and 8820 data bytes; the cast drops any fraction of a
    // sample.
    const uint32_t rate = 22050, samples = static_cast<uint32_t>(rate * ms / 1000), dataBytes = samples * 2;
    auto u32 = [](std::ofstream& o, uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::ofstream& o, uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
    fs::create_directories(path.parent_path());
    std::ofstream o(path, std::ios::binary);
    // The RIFF size leaves out the file's first 8 bytes, so a 44-byte header counts as 36 and 8820
    // data bytes give 8856. Numbers go out in the host's byte order, which fits WAV on a
    // little-endian machine.
    o.write("RIFF", 4), u32(o, 36 + dataBytes), o.write("WAVEfmt ", 8), u32(o, 16);
    u16(o, 1), u16(o, 1), u32(o, rate), u32(o, rate * 2), u16(o, 2), u16(o, 16);
    o.write("data", 4), u32(o, dataBytes);
    std::vector<char> zeros(dataBytes, 0);
    o.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

class PlaylistTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folders.
        root = fs::temp_directory_path() / ("quillow-playlist-" + std::to_string(::getpid()));
        for (const auto& track : Playlist::defaultTracks()) writeSilence(root / track, kTrackMs);
        trace.keepInMemory(true);
        audio.setAssetRoot(root.string());
    }
    void TearDown() override { fs::remove_all(root); }

    // Game time passing, in frames as the engine delivers completions.
    void run(double ms) {
        // Time moves in whole frames, so a length between two frames is rounded up: 40 ms would
        // take three frames, 50 ms.
        for (double t = 0; t < ms; t += 1000.0 / 60) {
            clock.advance(1000.0 / 60);
            audio.update();
        }
    }
    std::vector<std::string> played() const {
        std::vector<std::string> files;
        for (const auto& line : trace.lines())
            if (line["event"] == "sound") {
                // Also checks that nothing sounded on another channel, so each test that calls
                // this covers that rule too.
                EXPECT_EQ(line["channel"], Playlist::kChannel);
                files.push_back(line["file"]);
            }
        return files;
    }

    fs::path root;
    // Members are built in this order and each takes the ones above it, so the playlist must stay
    // below audio, random and box. It writes its settings into this same box, which is how the
    // tests see them.
    engine::Clock clock{true, 0};
    engine::Trace trace{clock};
    engine::Audio audio{clock, trace};
    engine::Random random{42};
    json box = json::object();
    int saves = 0;
    Playlist playlist{audio, random, box, [this] { ++saves; }};
};

TEST(PlaylistShuffle, SwapsEachEntryFromTheTopWithADrawFromOneToItsPosition) {
    std::vector<std::string> t = Playlist::defaultTracks();
    // Two generators with the same seed give the same draws, so the loop below can repeat the
    // shuffle independently.
    engine::Random random(7), same(7);
    Playlist::shuffle(t, random);

    std::vector<std::string> expected = Playlist::defaultTracks();
    // Draws are 1-based, hence the two subtractions: with seven tracks the first step swaps index
    // 6 with one of 0 to 6. Counting upwards would use the same draws for other swaps and give
    // another order.
    for (size_t i = expected.size(); i >= 2; --i)
        std::swap(expected[i - 1], expected[static_cast<size_t>(same.range(1, double(i)) - 1)]);
    EXPECT_EQ(t, expected);
    EXPECT_TRUE(std::is_permutation(t.begin(), t.end(), Playlist::defaultTracks().begin()));
}

TEST(PlaylistShuffle, EveryTrackCanComeFirst) {
    std::set<std::string> firsts;
    engine::Random random(1);
    for (int n = 0; n < 200; ++n) {
        // Starting from the default order each time means a track comes first through this
        // shuffle's draws alone, not through what earlier rounds left behind.
        std::vector<std::string> t = Playlist::defaultTracks();
        Playlist::shuffle(t, random);
        firsts.insert(t.front());
    }
    EXPECT_EQ(firsts.size(), 7u);
}

TEST_F(PlaylistTest, StartUpLoadsTheFirstTrackWithoutPlayingIt) {
    playlist.prepare();
    // The index counts from 1 while tracks() counts from 0, so index 1 goes with tracks()[0].
    EXPECT_EQ(playlist.currentMusicIndex(), 1);
    ASSERT_TRUE(playlist.backgroundMusic());
    EXPECT_EQ(playlist.backgroundMusic()->file, playlist.tracks()[0]);
    EXPECT_FALSE(playlist.isPlaying());
    run(1000);
    EXPECT_TRUE(played().empty());
    EXPECT_EQ(saves, 0);
}

TEST_F(PlaylistTest, TracksFollowTheShuffledOrderAndWrapAfterTheSeventh) {
    playlist.prepare();
    ASSERT_TRUE(playlist.startMusic());
    EXPECT_EQ(box["firstPlay"], false);
    EXPECT_EQ(saves, 1);
    EXPECT_DOUBLE_EQ(audio.getVolume(Playlist::kChannel), Playlist::kVolume);

    // 1500 ms covers seven tracks of 200 ms and half of an eighth play, which is the first track
    // again. That makes eight sounds and brings the index back to 1.
    run(7 * kTrackMs + kTrackMs / 2);
    std::vector<std::string> expected = playlist.tracks();
    expected.push_back(playlist.tracks()[0]);
    EXPECT_EQ(played(), expected);
    EXPECT_EQ(playlist.currentMusicIndex(), 1);
    EXPECT_TRUE(audio.isChannelPlaying(Playlist::kChannel));
}

TEST_F(PlaylistTest, OffStopsForGoodAndOnPlaysTheTrackAfterTheCutOne) {
    playlist.prepare();
    playlist.startMusic();
    run(kTrackMs / 2);
    playlist.musicOff();
    EXPECT_EQ(box["isMusicPlaying"], false);
    EXPECT_FALSE(audio.isChannelPlaying(Playlist::kChannel));
    EXPECT_FALSE(playlist.backgroundMusic());
    run(5 * kTrackMs);  // the stopped track's completion arrives and must start nothing
    EXPECT_EQ(played().size(), 1u);

    // Taken after musicOff() so that only the save made by musicOn() is counted.
    const int savesBefore = saves;
    playlist.musicOn();
    EXPECT_EQ(box["isMusicPlaying"], true);
    EXPECT_EQ(saves, savesBefore + 1);
    // No frame has run since musicOn(), so the second track must start within the call itself.
    EXPECT_EQ(played(), (std::vector<std::string>{playlist.tracks()[0], playlist.tracks()[1]}));
    EXPECT_DOUBLE_EQ(audio.getVolume(Playlist::kChannel), Playlist::kVolume);

    run(kTrackMs / 2);  // from its beginning: still playing halfway through
    EXPECT_EQ(played().size(), 2u);
    // Now 300 ms after musicOn(): the second track ended at about 200 ms and the third is playing.
    run(kTrackMs);
    EXPECT_EQ(played().back(), playlist.tracks()[2]);
}

// No update runs between off and on, so the first track's completion arrives when the second
// already holds the channel. Taking it for the second track's end would move the index to 3 and
// add a third sound.
TEST_F(PlaylistTest, OffAndOnWithinOneFrameDoesNotSkipTheNewTrack) {
    playlist.prepare();
    playlist.startMusic();
    playlist.musicOff();
    playlist.musicOn();
    run(kTrackMs / 2);  // delivers the cut track's late completion
    EXPECT_EQ(playlist.currentMusicIndex(), 2);
    EXPECT_TRUE(audio.isChannelPlaying(Playlist::kChannel));
    EXPECT_EQ(played().size(), 2u);
}

TEST_F(PlaylistTest, MusicOffAtLaunchLoadsAndStartsNothing) {
    // Set before prepare(), which must already respect it by loading nothing.
    box["isMusicPlaying"] = false;
    playlist.prepare();
    EXPECT_FALSE(playlist.backgroundMusic());
    EXPECT_FALSE(playlist.startMusic());
    run(1000);
    EXPECT_TRUE(played().empty());
    EXPECT_FALSE(box.contains("firstPlay"));
    EXPECT_EQ(saves, 0);
}

TEST_F(PlaylistTest, PausedMusicDoesNotMoveOn) {
    playlist.prepare();
    playlist.startMusic();
    playlist.pause();
    run(3 * kTrackMs);
    EXPECT_EQ(played().size(), 1u);
    playlist.resume();
    // The pause came before any frame ran, so the whole 200 ms track is still to play; 250 ms
    // reaches into the second track but not its end.
    run(kTrackMs + 50);
    EXPECT_EQ(played().size(), 2u);
}

}  // namespace
}  // namespace quillow
