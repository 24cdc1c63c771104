#include "loss_notices.h"

#include <cctype>
#include <charconv>

#include "time_format.h"

namespace ombrel {

namespace {

// The decimal number right before `words` in the message ("Suppressed 120
// messages": the number before " messages").
std::optional<std::int64_t> number_before(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end > 0 && text[end - 1] == ' ')
        --end;
    std::size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1])))
        --begin;
    if (begin == end)
        return std::nullopt;
    std::int64_t value = 0;
    const auto r = std::from_chars(text.data() + begin, text.data() + end, value);
    if (r.ec != std::errc())
        return std::nullopt;
    return value;
}

struct Pattern {
    const char* marker;        // where the message is recognised
    const char* count_before;  // the number stands before this text, or nullptr
    const char* kind;
};

// The messages of the kernel's audit subsystem, journald and rsyslog.
const Pattern PATTERNS[] = {
    {"audit: backlog limit exceeded", nullptr, GAP_KERNEL_LOST},
    {"audit: audit_backlog=", nullptr, GAP_KERNEL_LOST},
    {"audit: rate limit exceeded", nullptr, GAP_KERNEL_LOST},
    {"audit: kauditd hold queue overflow", nullptr, GAP_KERNEL_LOST},
    {"systemd-journald", " messages from ", GAP_JOURNAL_SUPPRESSED},  // "Suppressed N messages from unit"
    {"kernel messages", " kernel messages", GAP_JOURNAL_SUPPRESSED},  // "Missed N kernel messages"
    {"buffer overrun, some messages lost", nullptr, GAP_JOURNAL_SUPPRESSED},
    {"messages lost due to rate-limiting", " messages lost due to", GAP_JOURNAL_SUPPRESSED},
    {"due to rate-limiting", " messages from pid", GAP_JOURNAL_SUPPRESSED},  // imuxsock "lost N messages from pid"
};

}  // namespace

std::optional<LossNotice> read_loss_notice(std::string_view line) {
    for (const auto& p : PATTERNS) {
        const std::size_t at = line.find(p.marker);
        if (at == std::string_view::npos)
            continue;
        std::optional<std::int64_t> count;
        if (p.count_before != nullptr) {
            const std::size_t words = line.find(p.count_before);
            if (words == std::string_view::npos)
                continue;
            count = number_before(line, words);
            // journald's own line names suppression; its other messages are no loss.
            if (!count)
                continue;
            if (p.kind == GAP_JOURNAL_SUPPRESSED && std::string_view(p.marker) == "systemd-journald" &&
                line.find("Suppressed ") == std::string_view::npos)
                continue;
        }
        std::string_view message = line.substr(std::min(at, line.size()));
        if (p.count_before != nullptr) {
            // From the reporter's name on: the word before the marker's line part.
            const std::size_t colon = line.rfind(": ", line.find(p.count_before));
            if (colon != std::string_view::npos)
                message = line.substr(colon + 2);
        }
        return LossNotice{p.kind, count, std::string(message)};
    }
    return std::nullopt;
}

void LossTally::add(const LossNotice& notice, TimePoint when) {
    auto [it, fresh] = kinds_.try_emplace(notice.kind);
    Tally& t = it->second;
    if (fresh) {
        t.first = t.last = when;
        t.first_message = notice.message;
    }
    t.first = std::min(t.first, when);
    t.last = std::max(t.last, when);
    t.count += notice.count.value_or(1);
    ++t.notices;
}

std::vector<LedgerEntry> LossTally::entries(const std::string& source) const {
    std::vector<LedgerEntry> out;
    for (const auto& [kind, t] : kinds_) {
        std::string detail = t.notices == 1 ? "Reported as: " + t.first_message
                                            : std::to_string(t.notices) + " reports, the first: " + t.first_message;
        out.push_back(LedgerEntry{kind, source, format_local_datetime(t.first), format_local_datetime(t.last), t.count,
                                  std::move(detail), false});
    }
    return out;
}

}  // namespace ombrel
