// The one way the console runs long work: a job runs off the window thread
// while the window keeps turning, its result arrives through the page, a
// closed page gets nothing, a newer request stops and drops an older one,
// and progress sent by a stale job is dropped too. Jobs here block until the
// test releases them.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "models/task_runner.h"
#include "page_waits.h"

using namespace ombrel;
using ombrel::test::window_turns;

namespace {

// A gate a job waits at until the test opens it (or the job's stop token
// is set).
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // True when opened, false when stopped first.
    bool wait(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        return changed_.wait(lock, stop, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool open_ = false;
};

}  // namespace

class TaskRunnerTest : public QObject {
    Q_OBJECT

private slots:
    void a_blocked_job_leaves_the_window_free_and_delivers_on_the_window_thread() {
        TaskRunner runner;
        QWidget page;
        Task task(runner, &page);
        Gate gate;
        std::atomic<bool> started{false};
        std::thread::id ran_on;
        std::thread::id delivered_on;
        int delivered = 0;
        task.start(
            [&](std::stop_token stop) {
                ran_on = std::this_thread::get_id();
                started = true;
                gate.wait(stop);
                return 42;
            },
            [&](int value) {
                delivered_on = std::this_thread::get_id();
                delivered = value;
            });
        QTRY_VERIFY(started.load());
        QVERIFY(task.pending());
        QVERIFY(window_turns());
        QCOMPARE(delivered, 0);
        gate.open();
        QTRY_COMPARE(delivered, 42);
        QVERIFY(!task.pending());
        QVERIFY(ran_on != std::this_thread::get_id());
        QCOMPARE(delivered_on, std::this_thread::get_id());
    }

    void a_closed_page_receives_nothing() {
        TaskRunner runner;
        auto page = std::make_unique<QWidget>();
        auto task = std::make_unique<Task>(runner, page.get());
        Gate gate;
        std::atomic<bool> finished{false};
        bool delivered = false;
        task->start(
            [&](std::stop_token stop) {
                gate.wait(stop);
                finished = true;
                return 1;
            },
            [&](int) { delivered = true; });
        page.reset();  // the page closes while its job runs; the task stays
        gate.open();
        QTRY_VERIFY(finished.load());
        runner.wait_idle();
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QVERIFY(!delivered);
    }

    void a_newer_request_stops_the_older_and_only_the_newer_arrives() {
        TaskRunner runner;
        QWidget page;
        Task task(runner, &page);
        Gate first_gate;
        std::atomic<bool> first_started{false};
        std::atomic<bool> first_stopped{false};
        QList<int> delivered;
        task.start(
            [&](std::stop_token stop) {
                first_started = true;
                if (!first_gate.wait(stop))
                    first_stopped = true;
                return 1;
            },
            [&](int v) { delivered << v; });
        QTRY_VERIFY(first_started.load());
        Gate second_gate;
        task.start(
            [&](std::stop_token stop) {
                second_gate.wait(stop);
                return 2;
            },
            [&](int v) { delivered << v; });
        QTRY_VERIFY(first_stopped.load());  // the older job's token was set
        second_gate.open();
        QTRY_COMPARE(delivered, QList<int>{2});
        QTest::qWait(50);
        QCOMPARE(delivered, QList<int>{2});  // the older result never comes
    }

    void cancel_drops_the_result_and_stop_keeps_it() {
        TaskRunner runner;
        QWidget page;
        Task task(runner, &page);
        bool cancelled_delivered = false;
        task.start([](std::stop_token stop) { return stop.stop_requested(); },
                   [&](bool) { cancelled_delivered = true; });
        task.cancel();
        QVERIFY(!task.pending());
        runner.wait_idle();
        QTest::qWait(50);
        QVERIFY(!cancelled_delivered);

        // stop: the job sees its token and still reports what it did.
        Gate gate;
        std::optional<bool> saw_stop;
        task.start(
            [&](std::stop_token stop) {
                gate.wait(stop);
                return stop.stop_requested();
            },
            [&](bool stopped) { saw_stop = stopped; });
        task.stop();
        QTRY_VERIFY(saw_stop.has_value());
        QVERIFY(*saw_stop);
    }

    void a_failing_job_reports_its_error_and_progress_follows_the_request() {
        TaskRunner runner;
        QWidget page;
        Task task(runner, &page);
        QString error;
        bool delivered = false;
        task.start([](std::stop_token) -> int { throw std::runtime_error("database is locked"); },
                   [&](int) { delivered = true; }, [&](const QString& e) { error = e; });
        QTRY_COMPARE(error, QString("database is locked"));
        QVERIFY(!delivered);

        // Progress of the current request arrives in order; a stale job's is dropped.
        QStringList steps;
        Gate gate;
        task.start(
            [&](std::stop_token stop, const TaskChannel& channel) {
                channel.send([&] { steps << "one"; });
                gate.wait(stop);
                channel.send([&] { steps << "stale"; });  // sent after a newer request
                return 0;
            },
            [&](int) { steps << "stale result"; });
        QTRY_COMPARE(steps, QStringList{"one"});
        task.start([](std::stop_token) { return 0; }, [&](int) { steps << "newer"; });
        gate.open();
        QTRY_COMPARE(steps, (QStringList{"one", "newer"}));
        runner.wait_idle();
        QTest::qWait(50);
        QCOMPARE(steps, (QStringList{"one", "newer"}));
    }

    void closing_the_runner_stops_its_jobs() {
        std::atomic<bool> stopped{false};
        QWidget page;
        std::unique_ptr<Task> task;
        Gate never;
        {
            TaskRunner runner;
            task = std::make_unique<Task>(runner, &page);
            std::atomic<bool> started{false};
            task->start(
                [&](std::stop_token stop) {
                    started = true;
                    if (!never.wait(stop))
                        stopped = true;
                    return 0;
                },
                [](int) {});
            QTRY_VERIFY(started.load());
        }  // the runner closes while its page and task still live
        QVERIFY(stopped.load());
    }
};

QTEST_MAIN(TaskRunnerTest)
#include "test_task_runner.moc"
