/*
 * Plays a shuffled table of tracks one at a time on a single audio channel. `load` gets the stream
 * for the current index and `play` starts it with a completion handler; that handler calls
 * `songFinished`, which releases the stream, moves the index on and starts the next track.
 * `restore` enters the same chain from a recorded state.
 */
#include "app/playlist.h"

#include <utility>

namespace quillow {

const std::vector<std::string>& Playlist::defaultTracks() {
    static const std::vector<std::string> table = {
        "music/retrosoul.mp3",    "music/happyrock.mp3", "music/cute.mp3",    "music/popdance.mp3",
        "music/jazzyfrenchy.mp3", "music/sunny.mp3",     "music/ukulele.mp3",
    };
    return table;
}

Playlist::Playlist(engine::Audio& audio, engine::Random& random, Profile profile, SaveFn save)
    : audio_(audio), random_(random), profile_(profile), save_(std::move(save)), tracks_(defaultTracks()) {}

Playlist::~Playlist() = default;

void Playlist::shuffle(std::vector<std::string>& t, engine::Random& random) {
    for (size_t i = t.size(); i >= 2; --i) {
        // Positions are drawn from 1, hence the - 1 on both indexes. Drawing j equal to i leaves
        // the entry where it is; seven tracks take six draws.
        const auto j = static_cast<size_t>(random.range(1, static_cast<double>(i)));
        std::swap(t[i - 1], t[j - 1]);
    }
}

bool Playlist::musicSetting() const { return profile_.value(keys::isMusicPlaying); }

void Playlist::prepare() {
    currentMusicIndex_ = 1;
    // Starting again from the unshuffled table makes the order depend on the random draws alone,
    // not on an earlier shuffle.
    tracks_ = defaultTracks();
    shuffle(tracks_, random_);
    if (musicSetting()) load();
}

bool Playlist::startMusic() {
    if (!musicSetting() || playing_) return false;
    if (!backgroundMusic_) load();
    play();
    profile_.set(keys::firstPlay, false);
    if (save_) save_();
    return playing_;
}

// The index counts from 1, so the remainder is taken before the step: with seven tracks, 3 gives 4
// and 7 gives 0 + 1 = 1.
void Playlist::nextMusic() { currentMusicIndex_ = currentMusicIndex_ % static_cast<int>(tracks_.size()) + 1; }

void Playlist::songFinished() {
    stopAndRelease();
    if (!musicSetting()) return;
    nextMusic();
    load();
    play();
}

void Playlist::musicOff() {
    stopAndRelease();
    profile_.set(keys::isMusicPlaying, false);
    if (save_) save_();
}

void Playlist::musicOn() {
    stopAndRelease();  // nothing plays while off; this only guards against a double "on"
    // Turning the music back on moves to the following track: switched off during track 3, it
    // comes back with track 4.
    nextMusic();
    load();
    play();
    profile_.set(keys::isMusicPlaying, true);
    if (save_) save_();
}

void Playlist::restore(std::vector<std::string> table, int index, bool playing, double startedAt) {
    stopAndRelease();
    tracks_ = std::move(table);
    currentMusicIndex_ = index;
    if (!playing) {
        if (musicSetting()) load();
        return;
    }
    // A track that was playing comes back whatever the setting says now; the setting is next read
    // when that track completes.
    load();
    if (!backgroundMusic_) return;
    const unsigned token = ++*generation_;
    engine::Audio::ChannelSnapshot at;
    at.channel = kChannel;
    at.file = backgroundMusic_->file;
    at.streamed = true;
    at.startedAt = startedAt;
    playing_ = audio_.restore(backgroundMusic_, at, [this, token, weak = std::weak_ptr<unsigned>(generation_)](bool) {
        auto current = weak.lock();
        if (current && *current == token) songFinished();
    }) != 0;
    audio_.setVolume(kVolume, kChannel);
}

void Playlist::pause() {
    // `playing_` stays true through a pause, so `resume` knows there is a track to continue and
    // `startMusic` does not start another.
    if (playing_) audio_.pause(kChannel);
}

void Playlist::resume() {
    if (playing_) audio_.resume(kChannel);
}

void Playlist::load() {
    if (backgroundMusic_) audio_.release(backgroundMusic_);
    backgroundMusic_ = audio_.loadStream(currentTrack());
}

void Playlist::play() {
    if (!backgroundMusic_) return;  // a missing file was already reported by the audio service
    // The handler keeps the number of its own start. If this start is 5 and a stop makes it 6, a
    // late completion still carrying 5 is ignored.
    const unsigned token = ++*generation_;
    engine::PlayOptions opts;
    opts.channel = kChannel;
    opts.onComplete = [this, token, weak = std::weak_ptr<unsigned>(generation_)](bool) {
        auto current = weak.lock();
        if (current && *current == token) songFinished();
    };
    playing_ = audio_.play(backgroundMusic_, std::move(opts)) != 0;
    audio_.setVolume(kVolume, kChannel);
}

void Playlist::stopAndRelease() {
    // Bumped before `stop`, so a completion reported from inside that call already finds its
    // number out of date.
    ++*generation_;
    if (backgroundMusic_) {
        if (playing_) audio_.stop(kChannel);
        audio_.release(backgroundMusic_);
    }
    backgroundMusic_.reset();
    playing_ = false;
}

}  // namespace quillow
