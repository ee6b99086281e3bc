/*
 * Jobs pass from `submit` through `nextJobs`, `start` and the replay's callback to `finished`,
 * which frees the slot and calls `nextJobs` again. The mutex covers the counters and lines only;
 * replays and `done` callbacks run outside it, so they may call back into the queue. An address
 * stands in `turns_` once, exactly while its line in `waiting_` has a job. Callbacks hold `this`,
 * so the queue must outlive the replays it has handed out.
 */
#include "server/verify_queue.h"

namespace quillow::server {

VerifyQueue::VerifyQueue(Replay replay, VerifyQueueOptions options) : replay_(std::move(replay)), options_(options) {}

VerifyQueue::Admission VerifyQueue::submit(std::string recording, std::string mode, std::int64_t claimedScore,
                                           const std::string& address,
                                           std::function<void(const VerifyOutcome&, bool busy)> done) {
    std::deque<Job> ready;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return Admission::busy;
        // With `perAddress` at 4, a fifth recording is refused while four are waiting or running.
        // The empty address is counted in `held_` too, but its count is not checked.
        if (!address.empty()) {
            auto it = held_.find(address);
            if (it != held_.end() && it->second >= options_.perAddress) return Admission::addressFull;
        }
        // One that can start at once does not wait in the line.
        const bool startsNow = running_ < options_.running && turns_.empty();
        if (!startsNow &&
            (waitingCount_ >= options_.maxWaiting || waitingBytes_ + recording.size() > options_.maxWaitingBytes))
            return Admission::busy;
        // The size is read before `recording` is moved into the job below; afterwards the string
        // could be empty and the byte count wrong.
        waitingBytes_ += recording.size();
        ++held_[address];
        auto& line = waiting_[address];
        if (line.empty()) turns_.push_back(address);
        line.push_back({std::move(recording), std::move(mode), claimedScore, address, std::move(done),
                        std::chrono::steady_clock::now()});
        ++waitingCount_;
        ready = nextJobs();
    }
    start(std::move(ready));
    return Admission::queued;
}

// If A has three jobs waiting and B one, and A came first, they leave as A1, B1, A2, A3.
std::deque<VerifyQueue::Job> VerifyQueue::nextJobs() {
    std::deque<Job> out;
    while (running_ < options_.running && !turns_.empty()) {
        const std::string address = turns_.front();
        turns_.pop_front();
        auto& line = waiting_[address];
        out.push_back(std::move(line.front()));
        line.pop_front();
        --waitingCount_;
        waitingBytes_ -= out.back().recording.size();
        // The slot is taken under the same lock as the job, so a `submit` on another thread cannot
        // fill it twice.
        ++running_;
        if (line.empty())
            waiting_.erase(address);
        else
            turns_.push_back(address);  // its next one waits for every other address's turn
    }
    return out;
}

void VerifyQueue::start(std::deque<Job> jobs) {
    const auto tooOld = std::chrono::steady_clock::now() - std::chrono::milliseconds(options_.deadlineMs);
    for (auto& job : jobs) {
        auto done = std::move(job.done);
        const std::string address = job.address;
        // Age is checked only when a job's turn comes. The late job already holds a slot, so it
        // goes through `finished` like a replayed one.
        if (job.queued < tooOld) {
            finished(address);
            done({}, true);
            continue;
        }
        // The address is free again before the answer goes out, so its client may send the next at once.
        replay_(std::move(job.recording), std::move(job.mode), job.claimedScore,
                [this, address, done = std::move(done)](VerifyOutcome outcome) {
                    finished(address);
                    done(outcome, false);
                });
    }
}

void VerifyQueue::finished(const std::string& address) {
    std::deque<Job> ready;
    {
        std::lock_guard lock(mutex_);
        --running_;
        if (auto it = held_.find(address); it != held_.end() && --it->second == 0) held_.erase(it);
        if (!stopping_) ready = nextJobs();
    }
    start(std::move(ready));
}

void VerifyQueue::stop() {
    std::map<std::string, std::deque<Job>> left;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        left.swap(waiting_);
        turns_.clear();
        waitingCount_ = 0;
        waitingBytes_ = 0;
    }
    // The lock is released by now: a `done` that called `submit` would otherwise lock `mutex_` a
    // second time.
    for (auto& [address, line] : left)
        for (auto& job : line) job.done({}, true);
}

}  // namespace quillow::server
