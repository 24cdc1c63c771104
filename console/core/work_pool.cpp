/*
 * Runs queued jobs first in, first out on at most max_threads_ threads, with mutex_ guarding the
 * queue and counters but released while a job runs.
 */
#include "core/work_pool.h"

#include <algorithm>
#include <utility>

#include "platform/host_info.h"

namespace ombrel {

std::size_t reading_threads() {
    // Five CPUs give 4 threads, two give 2 and sixteen give 8.
    return std::clamp<std::size_t>(static_cast<std::size_t>(usable_cpu_count()) - 1, 2, 8);
}

WorkPool::WorkPool(std::size_t max_threads) : max_threads_(std::max<std::size_t>(1, max_threads)) {}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    queued_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void WorkPool::start(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // waiting_ still counts a worker that was notified but has not woken, so it is compared
        // with the queue length: one waiting worker and two queued jobs start another thread.
        if (waiting_ < jobs_.size() && workers_.size() < max_threads_)
            workers_.emplace_back([this] { work(); });
    }
    queued_.notify_one();
}

void WorkPool::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

void WorkPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++waiting_;
        queued_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
        --waiting_;
        if (jobs_.empty())
            return;  // closing, and nothing left to run
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        ++running_;
        lock.unlock();
        job();  // the helper's jobs catch their own failures
        // Destroys the job's captures outside the lock and before running_ drops, so wait_idle
        // cannot return ahead of that.
        job = nullptr;
        lock.lock();
        --running_;
        if (jobs_.empty() && running_ == 0)
            idle_.notify_all();
    }
}

}  // namespace ombrel
