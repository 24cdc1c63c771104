// The console's one way to run long work (QtCore only, so the models use it
// too). A page asks its Task to start a job; the job runs on the runner's worker threads with a stop token, and its
// result comes back on the window thread through the page (the Task's
// context object). A newer start of the same Task stops the older job and
// drops its result; a page closed meanwhile receives nothing. No page, model
// or report class starts a thread of its own.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "core/slot_guard.h"
#include "core/work_pool.h"

namespace ombrel {

class TaskRunner final : public QObject {
    Q_OBJECT
public:
    // threads: how many jobs run at once (0: one per core).
    explicit TaskRunner(int threads = 0, QObject* parent = nullptr);
    // Stops every job and waits for the workers: no job outlives the runner.
    ~TaskRunner() override;

    // Runs job on a worker with a token that stops when stop stops or the
    // runner closes.
    void submit(std::function<void(std::stop_token)> job, std::stop_token stop);
    // From a worker: runs fn on the window thread soon (the runner's thread).
    void to_window(std::function<void()> fn);
    // Waits until no job runs (tests and shutdown).
    void wait_idle();

private:
    WorkPool pool_;
    std::stop_source closing_;
};

// What a running job holds to reach its page: sends run on the window thread
// while the request is still the newest of a living page and are dropped
// otherwise.
class TaskChannel {
public:
    // From the job: runs fn on the window thread soon, if still current.
    void send(std::function<void()> fn) const;
    // On the window thread: whether this request is still the one wanted.
    bool current() const;

private:
    friend class TaskGroup;
    struct State {
        std::atomic<std::uint64_t> generation{0};
        std::atomic<int> pending{0};
    };
    TaskChannel(TaskRunner* runner, std::weak_ptr<State> state, QPointer<QObject> context, std::uint64_t generation)
        : runner_(runner), state_(std::move(state)), context_(std::move(context)), generation_(generation) {}

    TaskRunner* runner_;
    std::weak_ptr<State> state_;
    QPointer<QObject> context_;
    std::uint64_t generation_;
};

template <typename Job, bool WithChannel>
struct JobResult {
    using type = std::invoke_result_t<Job&, std::stop_token>;
};
template <typename Job>
struct JobResult<Job, true> {
    using type = std::invoke_result_t<Job&, std::stop_token, const TaskChannel&>;
};

// Requests of one page that run side by side (the pages of a table's rows):
// each result reaches the page while it lives, and cancel_all stops them all
// and drops what they still deliver.
class TaskGroup {
public:
    using Failure = std::function<void(const QString&)>;

    // context: the page; results reach it only while it lives.
    TaskGroup(TaskRunner& runner, QObject* context) : runner_(runner), context_(context) {}
    ~TaskGroup() { cancel_all(); }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts job, a callable taking the stop token (and, if it wants to
    // report progress, the channel) and returning the result; deliver gets
    // the result on the window thread, fail the error text of a job that threw.
    template <typename Job, typename Deliver>
    void start(Job job, Deliver deliver, Failure fail = {});
    // Stops every job in flight and drops their results.
    void cancel_all();
    // Asks the jobs in flight to stop, keeping their results (a job that
    // ends early tells the page what it did).
    void stop() { stop_.request_stop(); }
    // Whether a started job's result has not been delivered yet.
    bool pending() const { return state_->pending.load() > 0; }

private:
    TaskRunner& runner_;
    QPointer<QObject> context_;
    std::shared_ptr<TaskChannel::State> state_ = std::make_shared<TaskChannel::State>();
    std::stop_source stop_;
};

// One kind of request of one page (the page's load, its search, its print):
// a newer start stops the job before and drops its result.
class Task {
public:
    using Failure = TaskGroup::Failure;

    Task(TaskRunner& runner, QObject* context) : group_(runner, context) {}

    template <typename Job, typename Deliver>
    void start(Job job, Deliver deliver, Failure fail = {}) {
        group_.cancel_all();
        group_.start(std::move(job), std::move(deliver), std::move(fail));
    }
    // Stops the job in flight and drops its result.
    void cancel() { group_.cancel_all(); }
    // Asks the job in flight to stop, keeping its result.
    void stop() { group_.stop(); }
    // Whether a job was started and its result has not been delivered yet.
    bool pending() const { return group_.pending(); }

private:
    TaskGroup group_;
};

template <typename Job, typename Deliver>
void TaskGroup::start(Job job, Deliver deliver, Failure fail) {
    constexpr bool with_channel = std::is_invocable_v<Job&, std::stop_token, const TaskChannel&>;
    using Result = typename JobResult<Job, with_channel>::type;
    const std::uint64_t generation = state_->generation;
    ++state_->pending;
    const TaskChannel channel(&runner_, state_, context_, generation);
    runner_.submit(
        [job = std::move(job), deliver = std::move(deliver), fail = std::move(fail),
         channel](std::stop_token stop) mutable {
            std::optional<Result> result;
            QString error;
            try {
                if constexpr (with_channel)
                    result.emplace(job(stop, channel));
                else
                    result.emplace(job(stop));
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            } catch (...) {
                error = "unknown error";
            }
            auto shared = std::make_shared<std::optional<Result>>(std::move(result));
            channel.send([shared, error, channel, deliver = std::move(deliver), fail = std::move(fail)]() mutable {
                if (auto state = channel.state_.lock())
                    --state->pending;
                if (shared->has_value()) {
                    run_guarded([&] { deliver(std::move(**shared)); });
                    return;
                }
                report_handler_error(error.toStdString());
                if (fail)
                    run_guarded([&] { fail(error); });
            });
        },
        stop_.get_token());
}

inline void TaskGroup::cancel_all() {
    stop_.request_stop();
    stop_ = std::stop_source();
    ++state_->generation;
    state_->pending = 0;
}

inline bool TaskChannel::current() const {
    const auto state = state_.lock();
    return state && context_ && state->generation == generation_;
}

inline void TaskChannel::send(std::function<void()> fn) const {
    runner_->to_window([channel = *this, fn = std::move(fn)] {
        if (channel.current())
            fn();
    });
}

}  // namespace ombrel
