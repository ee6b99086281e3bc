/*
 * Jobs pass from post() through one mutex-guarded queue to the threads running loop(), which take
 * them in arrival order. Each job carries the time it was queued, and its age is compared with the
 * deadline only when a thread picks it up. The jobs themselves run with the mutex released, so a
 * slow one does not block post().
 */
#include "server/work_pool.h"

namespace quillow::server {

WorkPool::WorkPool(int threads, std::size_t maxQueued, int deadlineMs) : maxQueued_(maxQueued), deadline_(deadlineMs) {
    for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { loop(); });
}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

bool WorkPool::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= maxQueued_) return false;
        queue_.push_back({std::move(job), std::chrono::steady_clock::now()});
    }
    wake_.notify_one();
    return true;
}

void WorkPool::loop() {
    for (;;) {
        Queued next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // The wait also ends on stopping_, so an empty queue here means shutdown; jobs still
            // queued are drained first.
            if (queue_.empty()) return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        if (std::chrono::steady_clock::now() - next.at > deadline_) {
            if (next.job.late) next.job.late();
        } else {
            next.job.run();
        }
    }
}

}  // namespace quillow::server
