#pragma once
// A small pool of threads with a bounded queue and a deadline per job: work that cannot start in
// time is answered as late instead of being done for a client that has likely given up.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillow::server {

class WorkPool {
public:
    struct Job {
        std::function<void()> run;
        std::function<void()> late;  // instead of run, when the deadline passed in the queue
    };
    WorkPool(int threads, std::size_t maxQueued, int deadlineMs);
    ~WorkPool();  // runs what is queued, then joins
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // False (and nothing queued) when the queue is full.
    bool post(Job job);

private:
    void loop();
    struct Queued {
        Job job;
        std::chrono::steady_clock::time_point at;
    };
    std::size_t maxQueued_;
    std::chrono::milliseconds deadline_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Queued> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace quillow::server
