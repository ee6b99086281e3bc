#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/profile.h"
#include "engine/audio/audio.h"
#include "engine/core/random.h"

namespace quillow {

// The music: seven tracks shuffled once per launch and played one after the other on channel 3,
// wrapping round, for as long as the music setting (`isMusicPlaying`) is on. The setting lives in
// the profile box; the calls that change it save through the given callback.
class Playlist {
public:
    using SaveFn = std::function<void()>;

    static constexpr int kChannel = 3;
    static constexpr double kVolume = 0.6;
    // `tracks` before shuffling.
    static const std::vector<std::string>& defaultTracks();

    Playlist(engine::Audio& audio, engine::Random& random, Profile profile, SaveFn save);
    ~Playlist();
    Playlist(const Playlist&) = delete;
    Playlist& operator=(const Playlist&) = delete;

    // In-place shuffle: for i from the size down to 2, swap entries i and j, j drawn from 1..i.
    static void shuffle(std::vector<std::string>& t, engine::Random& random);

    // Start-up: index 1, shuffled table, and the first track loaded (not played) when music is on.
    void prepare();
    // The first start of the music (splash screen): plays the loaded track when the setting is on
    // and nothing plays yet; records `firstPlay` = false and saves. True when it started a track.
    bool startMusic();
    // Index to the next track, 7 wraps to 1.
    void nextMusic();
    // Completion of the playing track: releases it and, while music is on, plays the next one.
    void songFinished();
    // The start overlay's toggle. Both save.
    void musicOff();
    void musicOn();
    // Around a rewarded video.
    void pause();
    void resume();

    // Replays: the playlist as it was when the recorded game began; the track, when one was
    // playing, is back on its channel as if started at `startedAt` (no trace line).
    void restore(std::vector<std::string> table, int index, bool playing, double startedAt);

    bool musicSetting() const;  // `isMusicPlaying` unset or true
    bool isPlaying() const { return playing_; }
    const std::vector<std::string>& tracks() const { return tracks_; }
    int currentMusicIndex() const { return currentMusicIndex_; }
    const std::string& currentTrack() const { return tracks_[static_cast<size_t>(currentMusicIndex_ - 1)]; }
    const engine::SoundRef& backgroundMusic() const { return backgroundMusic_; }

private:
    void load();
    void play();
    void stopAndRelease();

    engine::Audio& audio_;
    engine::Random& random_;
    Profile profile_;
    SaveFn save_;
    std::vector<std::string> tracks_;
    int currentMusicIndex_ = 1;
    engine::SoundRef backgroundMusic_;
    bool playing_ = false;
    // Bumped whenever a track is stopped or started, so a completion that arrives for a track that
    // was already stopped (the audio service reports those too) never moves the playlist on. Shared
    // with the completion handlers so that one arriving after the playlist is gone does nothing.
    std::shared_ptr<unsigned> generation_ = std::make_shared<unsigned>(0);
};

}  // namespace quillow
