/*
 * Folds repeated warnings and errors through one map keyed by level and text. admit() adds and
 * counts entries, end_cycle() drops those that stayed away for a whole cycle, and flush() empties
 * the map. The first end_cycle() only switches folding on.
 */
#include "logging_repeats.h"

#include "logging.h"

namespace ombrel {

FoldedLine RepeatFolder::summary(LogLevel level, const std::string& text, std::size_t repeats) {
    return FoldedLine{level, text + " (repeated " + std::to_string(repeats) + " times)"};
}

bool RepeatFolder::admit(LogLevel level, const std::string& text, std::vector<FoldedLine>& summaries) {
    if (!cycling_ || (level != LogLevel::Warning && level != LogLevel::Error))
        return true;
    const auto [it, fresh] = seen_.try_emplace({level, text});
    Seen& seen = it->second;
    seen.this_cycle = true;
    if (fresh)
        return true;
    // The first write is not counted: the message and its next 720 repeats give one summary, then
    // the count starts again from zero.
    if (++seen.repeats >= REPORT_EVERY) {
        summaries.push_back(summary(level, text, seen.repeats));
        seen.repeats = 0;
    }
    return false;
}

std::vector<FoldedLine> RepeatFolder::end_cycle() {
    std::vector<FoldedLine> lines;
    if (!cycling_) {
        cycling_ = true;
        return lines;
    }
    for (auto it = seen_.begin(); it != seen_.end();) {
        // A flag still false means no admit() since the last call; erasing the entry makes its
        // next message fresh.
        if (it->second.this_cycle) {
            it->second.this_cycle = false;
            ++it;
            continue;
        }
        if (it->second.repeats > 0)
            lines.push_back(summary(it->first.first, it->first.second, it->second.repeats));
        it = seen_.erase(it);
    }
    return lines;
}

std::vector<FoldedLine> RepeatFolder::flush() {
    std::vector<FoldedLine> lines;
    for (const auto& [key, seen] : seen_)
        if (seen.repeats > 0)
            lines.push_back(summary(key.first, key.second, seen.repeats));
    seen_.clear();
    return lines;
}

}  // namespace ombrel
