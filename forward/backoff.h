// The wait before the next reconnect: doubling from `first` up to `cap`,
// back to `first` after a success.
#pragma once

#include <algorithm>
#include <chrono>

namespace ombrel::forward {

class Backoff {
public:
    using ms = std::chrono::milliseconds;
    Backoff(ms first, ms cap) : first_(first), cap_(std::max(first, cap)), next_(first) {}
    // The wait to use now; the one after it is twice as long, up to the cap.
    ms next() {
        const ms now = next_;
        next_ = std::min(cap_, next_ * 2);
        return now;
    }
    void reset() { next_ = first_; }

private:
    ms first_;
    ms cap_;
    ms next_;
};

}  // namespace ombrel::forward
