/*
 * Runs posted store reads one after another on its own thread and hands results to the window
 * thread's event loop. post and cancel_all change the queue and stop the running job under mutex_.
 * run holds that lock to take a job and to mark it done, but not while the job runs, so others can
 * post or cancel meanwhile.
 */
#include "query_worker.h"

#include <cstdio>
#include <exception>

namespace ombrel {

namespace {

// Runs fn; an error escaping it ends only fn and is written to standard error.
template <typename Fn>
void contained(Fn&& fn) noexcept {
    try {
        fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error in a store read: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Error in a store read\n");
    }
}

}  // namespace

QueryWorker::QueryWorker(QObject* parent)
    : QObject(parent), thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

QueryWorker::~QueryWorker() {
    // The queue has to be emptied before the thread is stopped: the wait in run still returns true
    // while jobs are queued, even after a stop request, and would run them.
    cancel_all();
    thread_.request_stop();
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void QueryWorker::post(Job job, bool supersede) {
    {
        std::lock_guard lock(mutex_);
        if (supersede) {
            for (auto& e : queue_) e.stop.request_stop();
            queue_.clear();
            running_.request_stop();
        }
        queue_.push_back({std::move(job), std::stop_source()});
    }
    wake_.notify_one();
}

void QueryWorker::cancel_all() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    running_.request_stop();
}

bool QueryWorker::busy() const {
    std::lock_guard lock(mutex_);
    return running_job_ || !queue_.empty();
}

void QueryWorker::to_window(std::function<void()> fn) {
    QMetaObject::invokeMethod(
        this, [fn = std::move(fn)] { contained(fn); }, Qt::QueuedConnection);
}

void QueryWorker::run(std::stop_token thread_stop) {
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, thread_stop, [&] { return !queue_.empty(); })) return;
            entry = std::move(queue_.front());
            queue_.pop_front();
            // Copies of a stop_source share one state, so request_stop on running_ reaches the
            // token the job holds.
            running_ = entry.stop;
            running_job_ = true;
        }
        // A job reports its own failures; anything escaping it ends only the job.
        contained([&] { entry.job(entry.stop.get_token()); });
        std::lock_guard lock(mutex_);
        running_job_ = false;
    }
}

}  // namespace ombrel
