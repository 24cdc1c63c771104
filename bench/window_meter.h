// What the console's benchmarks measure on the window thread and in the
// process: the longest gap between two ticks of a 1 ms timer (how long the
// window thread was busy), and a field of /proc/self/status.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <string>

namespace ombrel::bench {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when absent.
inline long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

// The longest gap between two ticks of a 1 ms timer on the window thread.
class BusyMeter {
public:
    BusyMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0)
                worst_ = std::max(worst_, now - last_);
            last_ = now;
        });
        clock_.start();
        timer_.start(1);
    }
    void reset() {
        worst_ = 0;
        last_ = -1;
    }
    // Window-thread work the bench itself does between two event-loop turns.
    double worst_ms() const { return static_cast<double>(worst_) / 1e6; }
    // The worst so far, starting afresh.
    double take_ms() {
        const double ms = worst_ms();
        reset();
        return ms;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 worst_ = 0;
};

}  // namespace ombrel::bench
