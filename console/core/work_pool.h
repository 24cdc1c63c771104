// Worker threads for the console's long work, started as jobs arrive up to a
// limit; what the jobs run and how results reach the window is the task
// helper's business (models/task_runner.h).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ombrel {

// How many threads a sort of Event Review, or the storyline, reads the
// scope's days on: the CPUs this process may use but one, which the window
// keeps; two to eight. (Over a month of 4,000,000 events on five CPUs the
// storyline took 3.0-4.1 s on four threads against 4.6-5.5 s on two, once a
// row's assembly had stopped allocating.)
std::size_t reading_threads();

class WorkPool {
public:
    explicit WorkPool(std::size_t max_threads);
    // Runs every job already started or queued, then joins the workers.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // Queues job; a new worker starts when none is free and the limit allows.
    void start(std::function<void()> job);
    // Returns once no job is queued or running.
    void wait_idle();

private:
    void work();

    const std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    std::size_t running_ = 0;
    std::size_t waiting_ = 0;  // workers waiting for a job
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace ombrel
