#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Clock;
class Trace;

// A loaded sound: whole (effects) or streamed (music, long effects).
struct Sound {
    std::string file;  // as named by the game ("plop1.wav", "music/cute.mp3")
    bool streamed = false;
    double lengthMs = 0;
    void* chunk = nullptr;     // Mix_Chunk*
    void* music = nullptr;     // Mix_Music* (streams on a real device)
    std::vector<void*> tails;  // Mix_Chunk* views of the samples still to play, for a file that came mid-play
    bool released = false;
};
using SoundRef = std::shared_ptr<Sound>;

struct PlayOptions {
    int channel = 0;  // 0 = any free channel
    int loops = 0;
    std::function<void(bool completed)> onComplete;  // completed=false when stopped
};

// Lengths of sound files from their headers, as a decoder plays them (-1 when the bytes are not
// such a file). mp3LengthMs may need the whole file when the MP3 carries no encoder tag.
// wavLengthMs reads the first bytes of a file of `fileSize` bytes, and answers kLyingSoundHeader
// when a chunk claims more than the file holds: a decoder would believe it and allocate for it.
inline constexpr double kLyingSoundHeader = -2;
double wavLengthMs(const std::vector<unsigned char>& bytes, uint64_t fileSize);
double mp3LengthMs(const std::vector<unsigned char>& bytes);
// Either kind, remembered per file; `onItsWay`: the file is a stand-in (engine/audio/arriving.h).
double soundFileLengthMs(const std::string& path, bool onItsWay = false);

// Audio on SDL2_mixer. Without a device (headless) every file is still found and measured,
// plays still go to the trace as "sound" events, and completions arrive on the virtual clock,
// so the playlist moves at the same game time in every run. Completions are always delivered
// on the game thread from update().
class Audio {
public:
    Audio(const Clock& clock, Trace& trace);
    ~Audio();
    // Tried once: false (and headless behaviour) when there is no device, said once in the log.
    // On the virtual clock there is never a device.
    bool openDevice(int frequency = 22050);
    void closeDevice();
    bool hasDevice() const { return device_; }
    void setAssetRoot(const std::string& dir) { root_ = dir; }  // the sounds' folder (the engine sets it)

    SoundRef loadSound(const std::string& file);         // whole; null + warning when missing
    SoundRef loadStream(const std::string& file);        // streamed
    int play(const SoundRef& s, PlayOptions opts = {});  // channel used (1..32), 0 on failure
    void stop(int channel = 0);                          // 0 = every channel
    void pause(int channel = 0);
    void resume(int channel = 0);
    void setVolume(double v, int channel);
    double getVolume(int channel) const;
    bool isChannelPlaying(int channel) const;
    void stopSound(const SoundRef& s);  // stops every channel playing it
    void release(const SoundRef& s);    // stops and frees
    void update();                      // frame step: delivers completions
    // A sound file that was on its way has come (arriving.h): sounds of it decode it from now on,
    // and a channel playing one goes on with its samples from where the game clock has got to.
    void fileArrived(const std::string& file);

    // What a channel is doing, for recordings: a game's sounds take the first free channel, so a
    // replay must start with the same channels busy until the same moments.
    struct ChannelSnapshot {
        int channel = 0;
        std::string file;
        bool streamed = false;
        double startedAt = 0;  // game ms, pauses already counted out
        int loops = 0;
    };
    std::vector<ChannelSnapshot> snapshot() const;
    // Replays: plays the sound on that channel as if it had started at `startedAt`, without a
    // trace line. Returns the channel, 0 on failure.
    int restore(const SoundRef& s, const ChannelSnapshot& c, std::function<void(bool completed)> onComplete = {});

    static constexpr int kChannels = 32;

private:
    struct ChannelState {
        SoundRef sound;
        double startedAt = 0, pausedAt = -1, elapsedBeforePause = 0;
        std::function<void(bool)> onComplete;
        bool playing = false;
        double volume = 1;
        int loops = 0;  // -1 = forever
    };
    SoundRef load(const std::string& file, bool streamed);
    // The state of channel 1..kChannels (callers check the range).
    ChannelState& state(int channel) { return channels_[static_cast<size_t>(channel - 1)]; }
    const ChannelState& state(int channel) const { return channels_[static_cast<size_t>(channel - 1)]; }
    void finish(int channel, bool completed);  // frees the channel and queues its completion
    bool outputs() const;                      // plays through the mixer (not on the virtual clock)
    const Clock& clock_;
    Trace& trace_;
    bool device_ = false;
    bool deviceTried_ = false;
    bool audioStarted_ = false;  // SDL's audio subsystem
    double master_ = 1;
    std::string root_ = ".";
    std::vector<ChannelState> channels_;
    std::vector<std::pair<std::function<void(bool)>, bool>> pendingCompletions_;
};

}  // namespace engine
