/*
 * Runs jobs on a worker pool and queues functions back to the thread the runner lives on. Each job
 * gets a single stop token that fires for its own request or for the runner's closing.
 */
#include "models/task_runner.h"

#include <algorithm>

#include "platform/host_info.h"

namespace ombrel {

namespace {

std::size_t worker_count(int threads) {
    return threads > 0 ? static_cast<std::size_t>(threads) : std::max(2u, usable_cpu_count());
}

}  // namespace

TaskRunner::TaskRunner(int threads, QObject* parent) : QObject(parent), pool_(worker_count(threads)) {}

TaskRunner::~TaskRunner() {
    // The stop request comes before the wait, so jobs that watch their token end early instead of
    // holding up the destructor.
    closing_.request_stop();
    pool_.wait_idle();
}

void TaskRunner::submit(std::function<void(std::stop_token)> job, std::stop_token stop) {
    const std::stop_token closing = closing_.get_token();
    pool_.start([job = std::move(job), stop = std::move(stop), closing]() mutable {
        // One token for the job: its own request or the runner's closing.
        std::stop_source both;
        // A stop_callback on a token already stopped runs in its constructor, so a job stopped
        // while still queued starts with a stopped token.
        std::stop_callback own(stop, [&both] { both.request_stop(); });
        std::stop_callback close(closing, [&both] { both.request_stop(); });
        run_guarded([&] { job(both.get_token()); });
    });
}

void TaskRunner::to_window(std::function<void()> fn) {
    QMetaObject::invokeMethod(
        this, [fn = std::move(fn)] { run_guarded(fn); }, Qt::QueuedConnection);
}

void TaskRunner::wait_idle() { pool_.wait_idle(); }

}  // namespace ombrel
