#include "app/replay.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "app/config.h"
#include "app/context.h"
#include "app/data_folders.h"
#include "app/modes.h"
#include "app/play_judge.h"
#include "app/replay_game.h"
#include "app/replay_viewer.h"
#include "app/scene_flow.h"
#include "app/start_state_check.h"
#include "app/startup.h"
#include "engine/core/fd_io.h"
#include "engine/core/file_read.h"
#include "engine/core/json_text.h"

namespace quillow {

namespace {

std::string describe(const ReplayOutcome& o, const Recording& r) {
    nlohmann::json j = {{"mode", r.mode},
                        {"score", o.score},
                        {"claimed_score", r.score},
                        {"length_ms", std::round(o.frames * engine::Engine::kFrameMs)},
                        {"frames", o.frames},
                        {"build", r.build},
                        {"consistent", o.handedOver && o.lost && o.score == r.score && o.frames == r.lengthFrames}};
    return j.dump();
}

// A recording refused without being replayed: no person's game of this build, whatever it would
// replay to.
std::string refusal(const Recording& r, const std::string& why, bool bot = false) {
    nlohmann::json j = {
        {"mode", r.mode}, {"claimed_score", r.score}, {"build", r.build}, {"consistent", false}, {"refused", why}};
    if (bot) j["bot"] = true;
    return j.dump();
}

bool findAssets(const RunOptions& opts, ReplaySetup& setup, std::string& error) {
    const char* env = std::getenv("QUILLOW_ASSETS");
    AssetFolder assets;
    if (!findAssetFolder(assetCandidates(opts.assetsDir, env ? env : "", executableDir()), assets, error)) return false;
    setup.assetRoot = assets.path;
    return true;
}

}  // namespace

ReplayOutcome replayRecording(const Recording& r, const ReplaySetup& setup, std::string& error) {
    ReplayOutcome out;
    ReplayGame::Options options;
    options.window = setup.window;
    options.render = setup.render || !setup.screenshots.empty();
    options.windowWidth = setup.windowWidth;
    options.windowHeight = setup.windowHeight;
    options.assetRoot = setup.assetRoot;
    options.traceFile = setup.traceFile;
    options.unwatched = setup.unwatched;
    if (setup.runMs >= 0) options.lastFrame = static_cast<uint32_t>(setup.runMs / engine::Engine::kFrameMs);
    const auto game = ReplayGame::start(r, options, error);
    if (!game) return out;
    auto& eng = game->engine();
    for (const auto& shot : setup.screenshots) {
        eng.atTime(r.startMs + shot.ms, [&eng, file = shot.file] {
            const bool ok = eng.renderer && eng.renderer->screenshot(file);
            if (!ok) engine::logWarn("could not write screenshot " + file);
        });
    }
    if (setup.window)
        eng.runWindow((std::min(r.lengthFrames, options.lastFrame) + 1) * engine::Engine::kFrameMs);
    else
        game->playTo(UINT32_MAX);
    out.handedOver = game->handedOver();
    out.lost = game->lost();
    out.score = game->lostScore();
    out.frames = game->framesPlayed();
    out.left = game->left();
    eng.trace.close();
    return out;
}

namespace {

void limitAddressSpace(long long bytes) {
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer reserves far more address space than it uses; its builds go without.
    rlimit mem{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    setrlimit(RLIMIT_AS, &mem);
#else
    (void)bytes;
#endif
}

}  // namespace

void applyVerifyLimits(const VerifyLimits& limits) {
    rlimit cpu{static_cast<rlim_t>(limits.cpuSeconds), static_cast<rlim_t>(limits.cpuSeconds + 1)};
    setrlimit(RLIMIT_CPU, &cpu);
    limitAddressSpace(limits.memoryBytes);
}

namespace {

// The seconds of CPU this process has used, rounded up.
rlim_t cpuSecondsUsed() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const double s = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                     static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    return static_cast<rlim_t>(std::ceil(s));
}

}  // namespace

void limitNextVerification(int seconds) {
    rlimit cpu{};
    getrlimit(RLIMIT_CPU, &cpu);
    const rlim_t soft = cpuSecondsUsed() + static_cast<rlim_t>(seconds);
    cpu.rlim_cur = cpu.rlim_max == RLIM_INFINITY ? soft : std::min(soft, cpu.rlim_max);
    setrlimit(RLIMIT_CPU, &cpu);
}

int runReplay(const RunOptions& opts, std::string& error) {
    auto r = readRecordingFile(opts.replayFile, error);
    if (!r) return error = opts.replayFile + ": " + error, 2;
    return playRecording(*r, opts, error);
}

int playRecording(const Recording& recording, const RunOptions& opts, std::string& error) {
    const Recording* r = &recording;
    if (r->build != buildId())
        engine::logWarn("the recording was made by build " + r->build + " and this is " + buildId() +
                        "; it may play differently");
    ReplaySetup setup;
    if (!findAssets(opts, setup, error)) return 2;
    setup.window = !opts.headless;
    setup.traceFile = opts.traceFile;
    setup.screenshots = opts.screenshots;
    setup.runMs = opts.runMs;
    if (setup.window && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        SDL_Rect usable;
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
            deviceWindowSize(r->pixelWidth, r->pixelHeight, usable.w, usable.h, setup.windowWidth, setup.windowHeight);
    }
    if (setup.window) {
        ReplayViewer::Options viewing;
        viewing.assetRoot = setup.assetRoot;
        viewing.windowWidth = setup.windowWidth;
        viewing.windowHeight = setup.windowHeight;
        viewing.traceFile = setup.traceFile;
        viewing.screenshots = setup.screenshots;
        viewing.runMs = setup.runMs;
        return watchRecording(*r, viewing, error);
    }
    const auto o = replayRecording(*r, setup, error);
    if (!error.empty()) return 2;
    engine::logInfo("replayed " + describe(o, *r));
    return 0;
}

const GameMode& selectedMode(const std::string& dataDir) {
    // Read only: a damaged profile is the game's to set aside when it next starts.
    const auto file = engine::readFileLimited(engine::BoxStore(dataDir, "scores").path(), engine::kMaxSavedFileBytes);
    std::string unused;
    const auto box = engine::parseJson(file.bytes, unused).value_or(nlohmann::json());
    const auto chosen = box.is_object() ? box.find("currentGameMode") : box.end();
    return gameMode(chosen != box.end() && chosen->is_string() ? chosen->get<std::string>() : kSceneGameSingle);
}

int runWatchBest(RunOptions opts, std::string& error) {
    std::string dataDir = opts.dataDir;
    if (dataDir.empty() && !playerDataFolder(dataDir, error)) return 2;
    const GameMode& mode = selectedMode(dataDir);
    opts.replayFile = dataDir + "/replays/best-" + mode.scene + ".qrp";
    if (!std::filesystem::exists(opts.replayFile)) {
        const std::string what = std::string("No best game of the mode ") + mode.label + " yet: play one first.";
        error = what + " (" + opts.replayFile + ")";
        // Started from the desktop's menu there is no terminal to read this in.
        if (!opts.headless) SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Quillow", what.c_str(), nullptr);
        return 2;
    }
    return runReplay(opts, error);
}

namespace {

// One verification's answer line: the outcome, or {"error": ...} for a recording this build
// cannot replay. The exit code of `--verify` goes with it: 0 replayed, 2 unreadable, 3 another build.
int verdict(const std::optional<Recording>& r, const std::string& readError, const ReplaySetup& setup,
            std::string& line, std::string& error) {
    if (!r) {
        line = nlohmann::json{{"error", readError}}.dump();
        return error = readError, 2;
    }
    if (r->build != buildId()) {
        line = nlohmann::json{{"error", "unknown build"}, {"build", r->build}}.dump();
        return error = "the recording was made by build " + r->build + ", not this one (" + buildId() + ")", 3;
    }
    if (r->bot) {
        line = refusal(*r, "made by the built-in player", true);
        return 0;
    }
    if (const auto why = impossibleStartState(r->profile, r->mode)) {
        line = refusal(*r, "a start the game cannot produce: " + *why);
        return 0;
    }
    // Replayed unwatched, noting when each block came into play for the judge of the input's pace.
    ReplayGame::Options options;
    options.assetRoot = setup.assetRoot;
    options.unwatched = true;
    const auto game = ReplayGame::start(*r, options, error);
    if (!game) {
        line = nlohmann::json{{"error", error}}.dump();
        return 2;
    }
    std::vector<BlockArrival> arrivals;
    auto& trace = game->engine().trace;
    const int observer = trace.addObserver([&](const std::string& event, const nlohmann::json& f) {
        if (event == "spawn") arrivals.push_back({game->frame(), f.value("side", "") == "left"});
    });
    game->playTo(UINT32_MAX);
    trace.removeObserver(observer);
    ReplayOutcome o;
    o.handedOver = game->handedOver();
    o.lost = game->lost();
    o.score = game->lostScore();
    o.frames = game->framesPlayed();
    const InputPace pace = measurePace(*r, arrivals);
    auto answer = nlohmann::json::parse(describe(o, *r));
    answer["input"] = pace.toJson();
    // The profile as the game left it at the hand-over: where the player's next game starts from,
    // for a server that follows an account's games one after another.
    nlohmann::json end = nlohmann::json::object();
    for (const auto& [key, value] : game->context().box.items())
        if (!isAccountKey(key)) end[key] = value;
    answer["end"] = std::move(end);
    if (const auto why = inhumanPace(pace)) {
        answer["consistent"] = false;
        answer["refused"] = "input no person makes: " + *why;
    }
    line = answer.dump();
    return 0;
}

// Standard input, read in blocks; a frame is its byte count in decimal, a newline, the bytes.
class FrameReader {
public:
    explicit FrameReader(int fd) : fd_(fd) {}
    enum class Got { frame, end, bad };
    Got next(size_t maxBytes, std::string& frame, std::string& why) {
        std::string digits;
        for (;;) {
            int c = get();
            if (c < 0) {
                if (digits.empty()) return Got::end;
                return why = "input ended inside a length", Got::bad;
            }
            if (c == '\n') break;
            if (c < '0' || c > '9' || digits.size() >= 9)
                return why = "a length must be up to nine decimal digits", Got::bad;
            digits.push_back(static_cast<char>(c));
        }
        if (digits.empty()) return why = "an empty length", Got::bad;
        const size_t n = std::stoul(digits);
        if (n > maxBytes) return why = "recording too large (" + digits + " bytes)", Got::bad;
        frame.clear();
        frame.reserve(n);
        while (frame.size() < n) {
            if (pos_ == end_ && !fill()) return why = "input ended inside a recording", Got::bad;
            const size_t take = std::min(n - frame.size(), end_ - pos_);
            frame.append(buffer_ + pos_, take);
            pos_ += take;
        }
        return Got::frame;
    }

private:
    int get() {
        if (pos_ == end_ && !fill()) return -1;
        return static_cast<unsigned char>(buffer_[pos_++]);
    }
    bool fill() {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            pos_ = 0;
            end_ = static_cast<size_t>(n);
            return true;
        }
    }
    int fd_;
    char buffer_[16 * 1024];
    size_t pos_ = 0, end_ = 0;
};

}  // namespace

int runVerify(const RunOptions& opts, std::string& error) {
    applyVerifyLimits({opts.verifyCpuSeconds});
    engine::setLogEnabled(false);
    std::string readError, line;
    const auto r = readRecordingFile(opts.verifyFile, readError);
    ReplaySetup setup;
    setup.unwatched = true;
    int code = 0;
    if (r && r->build == buildId() && !findAssets(opts, setup, readError)) {
        line = nlohmann::json{{"error", readError}}.dump();
        code = 2;
        error = readError;
    } else {
        code = verdict(r, readError, setup, line, error);
        if (!r) error = opts.verifyFile + ": " + error;
    }
    std::cout << line << std::endl;
    return code;
}

int runVerifyStream(const RunOptions& opts, std::string& error) {
    engine::setLogEnabled(false);
    // The answers get a descriptor of their own, and standard output goes nowhere: nothing else
    // this process might print can get into an answer. (/dev/null opened for reading: a write to
    // it fails, and a verifier under the server's filter may open nothing for writing.)
    const int answers = ::dup(STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (answers < 0 || devNull < 0 || ::dup2(devNull, STDOUT_FILENO) < 0) return error = "cannot set up the output", 2;
    ::close(devNull);
    // The CPU limit is per job (below); a hard limit on the process would end it after a few jobs.
    limitAddressSpace(VerifyLimits{}.memoryBytes);
    ReplaySetup setup;
    setup.unwatched = true;
    if (!findAssets(opts, setup, error)) {
        engine::writeAll(answers, nlohmann::json{{"error", error}}.dump() + "\n");
        return 2;
    }
    // Every job builds its own engine, game and profile from the recording alone; what
    // stays from one job to the next is the process itself: its libraries, SDL's start-up and the
    // lengths of the installed sound files.
    FrameReader in(STDIN_FILENO);
    const RecordingLimits recordingLimits;
    for (;;) {
        std::string bytes, why;
        const auto got = in.next(recordingLimits.maxBytes, bytes, why);
        if (got == FrameReader::Got::end) return 0;
        if (got == FrameReader::Got::bad) {
            // The stream is out of step: this process answers nothing more.
            engine::writeAll(answers, nlohmann::json{{"error", "bad frame: " + why}}.dump() + "\n");
            return error = "bad frame: " + why, 2;
        }
        limitNextVerification(opts.verifyCpuSeconds);
        std::string readError, line, jobError;
        const auto r = decodeRecording(bytes, readError, recordingLimits);
        verdict(r, readError, setup, line, jobError);
        if (!engine::writeAll(answers, line + "\n")) return error = "the answers' reader went away", 2;
    }
}

}  // namespace quillow
