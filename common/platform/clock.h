// The wall clock, behind an interface so date rules can be tested at any time.
#pragma once

#include <chrono>

namespace ombrel {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};

// A clock that reads what the test set.
class FixedClock final : public Clock {
public:
    explicit FixedClock(TimePoint t = {}) : t_(t) {}
    TimePoint now() const override { return t_; }
    void set(TimePoint t) { t_ = t; }
    void advance(std::chrono::microseconds d) { t_ += d; }

private:
    TimePoint t_;
};

}  // namespace ombrel
