// The same warning or error written every cycle (a tool missing, a source
// unreadable) is written once; its repeats are then counted and written as
// one line "<message> (repeated N times)" when a cycle passes without it, or
// after REPORT_EVERY repeats, so the log stays short and still tells how long
// the fault lasted. Pure bookkeeping: the caller writes the lines it returns.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ombrel {

enum class LogLevel;

struct FoldedLine {
    LogLevel level;
    std::string text;
    bool operator==(const FoldedLine&) const = default;
};

class RepeatFolder {
public:
    // About an hour of cycles of five seconds.
    static constexpr std::size_t REPORT_EVERY = 720;

    // Whether this message is to be written now (false: counted instead).
    // Only warnings and errors are folded, and only once cycles are marked.
    bool admit(LogLevel level, const std::string& text, std::vector<FoldedLine>& summaries);
    // Ends a cycle: the counts of messages that did not come again in it.
    std::vector<FoldedLine> end_cycle();
    // The counts of every message still repeating; everything is new again.
    std::vector<FoldedLine> flush();

private:
    struct Seen {
        std::size_t repeats = 0;
        bool this_cycle = true;
    };
    static FoldedLine summary(LogLevel level, const std::string& text, std::size_t repeats);

    bool cycling_ = false;
    std::map<std::pair<LogLevel, std::string>, Seen> seen_;
};

}  // namespace ombrel
