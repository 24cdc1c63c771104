// A thread of the console's own for reading the store, so the window never
// waits for it. Jobs run one at a time in the order posted, each with a stop
// token; a job posted as superseding cancels every job posted before it (the
// one running stops at its next statement or batch). A job hands its results
// to the window thread with to_window; results of jobs cancelled meanwhile
// must be dropped by the receiver, which knows which request is current.
#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace ombrel {

class QueryWorker final : public QObject {
    Q_OBJECT
public:
    using Job = std::function<void(std::stop_token)>;

    explicit QueryWorker(QObject* parent = nullptr);
    // Cancels every job and waits for the thread: no job and no result
    // outlives the worker.
    ~QueryWorker() override;

    void post(Job job, bool supersede);
    void cancel_all();
    // From a job: runs fn on the window thread (this object's thread) soon.
    void to_window(std::function<void()> fn);
    // Whether a job is queued or running.
    bool busy() const;

private:
    void run(std::stop_token thread_stop);

    struct Entry {
        Job job;
        std::stop_source stop;
    };
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Entry> queue_;
    std::stop_source running_;  // of the job now running
    bool running_job_ = false;
    std::jthread thread_;  // last: started after the members it uses, joined first
};

}  // namespace ombrel
