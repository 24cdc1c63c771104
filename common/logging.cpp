/*
 * Turns log calls into single lines on spdlog's default logger, which a set-up function points at
 * a file, the journal's stream, standard error or standard output. A message passes log_message,
 * where a shared RepeatFolder under its mutex decides whether it is written and which summary
 * lines are due, then write_line, which escapes control characters, then the sinks. Each set-up
 * ends in install, which swaps the default logger and starts a fresh folder. Mark_log_cycle and
 * flush_log_repeats draw further lines from the same folder.
 */
#include "logging.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <vector>

#include "logging_repeats.h"
#include "platform/journal_stream.h"
#include "platform/log_output.h"
#include "time_format.h"

namespace ombrel {

namespace {

// Level names as the logs spell them: DEBUG, INFO, WARNING, ERROR.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::trace:
            case spdlog::level::debug: name = "DEBUG"; break;
            case spdlog::level::info: name = "INFO"; break;
            case spdlog::level::warn: name = "WARNING"; break;
            case spdlog::level::err: name = "ERROR"; break;
            default: name = "CRITICAL"; break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

// Appends every formatted line to the service's file through the descriptor
// opened at set-up, so a later swap of the path redirects nothing.
class OutputSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit OutputSink(std::unique_ptr<LogOutput> output) : output_(std::move(output)) {}

protected:
    // The base sink calls this with its mutex held, so lines from several threads do not mix. The
    // formatter has already put the line end into the buffer.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        output_->write(line.data(), line.size());
    }
    // Nothing is held back here: sink_it_ hands each line to the output as it comes.
    void flush_() override {}

private:
    std::unique_ptr<LogOutput> output_;
};

// Each message once more to the journal's stream, with its priority; the
// journal stamps it itself.
class JournalSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // Built from the bare payload, not through formatter_, so the pattern that install sets
        // has no effect on this sink. The payload was escaped in write_line, which leaves
        // journal_line's own newline as the only one.
        const std::string line =
            journal_line(from_spdlog(msg.level), std::string_view(msg.payload.data(), msg.payload.size()));
        write_stderr(line.data(), line.size());
    }
    void flush_() override {}

private:
    static LogLevel from_spdlog(spdlog::level::level_enum level) {
        switch (level) {
            case spdlog::level::trace:
            case spdlog::level::debug: return LogLevel::Debug;
            case spdlog::level::info: return LogLevel::Info;
            case spdlog::level::warn: return LogLevel::Warning;
            default: return LogLevel::Error;
        }
    }
};

constexpr const char* SERVICE_PATTERN = "%Y-%m-%d %H:%M:%S,%e %* %v";
constexpr const char* CONSOLE_PATTERN = "%Y-%m-%d %H:%M:%S,%e - %n - %* - %v";

std::unique_ptr<spdlog::formatter> make_formatter(const char* pattern) {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    // The flag has to be added before set_pattern, which compiles the pattern and looks up "%*" at
    // that moment.
    f->add_flag<LevelNameFlag>('*').set_pattern(pattern);
    return f;
}

// The repeats of the service's loop, shared by every thread that logs.
struct Repeats {
    // Guards folder. It is held while the folder is asked or replaced, not while lines are
    // written.
    std::mutex mutex;
    RepeatFolder folder;
};

Repeats& repeats() {
    static Repeats instance;
    return instance;
}

// A new log begins with no repeats counted and no cycle marked.
void install(std::vector<spdlog::sink_ptr> sinks, const std::string& name, const char* pattern,
             spdlog::level::level_enum threshold) {
    // A sink takes ownership of its formatter, so each one gets its own.
    for (const auto& sink : sinks)
        sink->set_formatter(make_formatter(pattern));
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    logger->set_level(threshold);
    logger->flush_on(spdlog::level::trace);  // every line reaches the file at once
    // write_line fetches the default logger as a raw pointer, which spdlog does not protect
    // against a swap at the same time, so a set-up belongs before other threads begin to log.
    spdlog::set_default_logger(std::move(logger));
    Repeats& r = repeats();
    const std::lock_guard lock(r.mutex);
    r.folder = RepeatFolder{};
}

// Before any set-up, only warnings and errors are shown, on standard error.
struct DefaultLog {
    DefaultLog() {
        install({std::make_shared<spdlog::sinks::stderr_sink_mt>()}, "ombrel", SERVICE_PATTERN, spdlog::level::warn);
    }
};

// The static makes this happen once per process. Set-up functions call it first: otherwise the
// first log_message after a set-up would build DefaultLog and replace the chosen log with standard
// error. For the same reason the constructor uses install directly and must not log, as that would
// enter this initialisation again.
void ensure_default() { static DefaultLog once; }

spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return spdlog::level::debug;
        case LogLevel::Info: return spdlog::level::info;
        case LogLevel::Warning: return spdlog::level::warn;
        case LogLevel::Error: break;
    }
    return spdlog::level::err;
}

// The cast to unsigned char keeps UTF-8 bytes of 0x80 and above from counting as negative and so
// as control characters. The message goes in as an argument to "{}", so braces in it are not read
// as a format.
void write_line(LogLevel level, std::string_view message) {
    // Control characters are written escaped, so no text from outside can
    // end a line and forge the next one.
    const bool plain =
        std::none_of(message.begin(), message.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (plain) {
        spdlog::default_logger_raw()->log(to_spdlog(level), "{}", message);
    } else {
        spdlog::default_logger_raw()->log(to_spdlog(level), "{}", escape_log_text(message));
    }
}

// Goes straight to write_line, so the folder's own summaries are not counted as messages in turn.
void write_lines(const std::vector<FoldedLine>& lines) {
    for (const auto& line : lines)
        write_line(line.level, line.text);
}

}  // namespace

int journal_priority(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return 7;
        case LogLevel::Info: return 6;
        case LogLevel::Warning: return 4;
        case LogLevel::Error: break;
    }
    return 3;
}

// A warning "disk full" becomes "<4>disk full\n". The message must already be free of newlines,
// since the stream would take each further line as an entry of its own.
std::string journal_line(LogLevel level, std::string_view message) {
    std::string line = "<" + std::to_string(journal_priority(level)) + ">";
    line += message;
    line += '\n';
    return line;
}

// The new log is installed only after the folder and the file are ready, so a failure before that
// leaves the earlier log in use. Exceptions, such as one from is_directory, also end as false.
bool configure_logging(const std::string& directory, const std::string& filename, LogLimits limits) {
    ensure_default();
    try {
        std::error_code ec;
        // A link in place of the folder is not followed here: opening the
        // log moves it aside.
        if (!std::filesystem::is_symlink(directory, ec)) {
            std::filesystem::create_directories(directory, ec);
            if (ec || !std::filesystem::is_directory(directory))
                return false;
        }
        const std::filesystem::path file = std::filesystem::path(directory) / filename;
        auto opened = std::make_unique<RotatingLogFile>(
            file.string(), limits, format_local(std::chrono::system_clock::now(), "%Y%m%d_%H%M%S"));
        // Read before the move below, after which opened is null.
        const std::string rejected_to = opened->rejected_to();
        std::vector<spdlog::sink_ptr> sinks{std::make_shared<OutputSink>(std::move(opened))};
        if (stderr_is_journal_stream())
            sinks.push_back(std::make_shared<JournalSink>());
        install(std::move(sinks), "ombrel", SERVICE_PATTERN, spdlog::level::debug);
        // Logged after install, so the notice goes to the new log and not the one before it.
        if (!rejected_to.empty())
            log_warning("The log path held a link or a file that is not the service's own; it was moved to " +
                        rejected_to + " and this file begun");
        return true;
    } catch (...) {
        return false;
    }
}

void log_to_stderr() {
    ensure_default();
    try {
        install({std::make_shared<spdlog::sinks::stderr_sink_mt>()}, "ombrel", SERVICE_PATTERN, spdlog::level::debug);
    } catch (...) {
        // The service runs on without a log.
    }
}

// Each failed try leaves the earlier log in place, so the next can simply follow. A null temp_dir
// skips the second place.
std::string setup_service_logging(const std::string& log_dir, const std::string* temp_dir,
                                  const std::string& filename) {
    if (configure_logging(log_dir, filename))
        return (std::filesystem::path(log_dir) / filename).string();
    if (temp_dir != nullptr && configure_logging(*temp_dir, filename))
        return (std::filesystem::path(*temp_dir) / filename).string();
    log_to_stderr();
    return "";
}

// Without debug, messages below warning are dropped. An exception from install reaches the caller
// here, unlike in log_to_stderr.
void configure_console_logging(const std::string& name, bool debug) {
    ensure_default();
    install({std::make_shared<spdlog::sinks::stdout_sink_mt>()}, name, CONSOLE_PATTERN,
            debug ? spdlog::level::debug : spdlog::level::warn);
}

// Other control characters become two hex digits, high half first: 0x1b gives 1 and b, so "\x1b".
// Bytes from 0x20 up pass unchanged, backslashes included, so the result cannot be turned back
// with certainty.
std::string escape_log_text(std::string_view text) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += "\\x";
            out += DIGITS[u >> 4];
            out += DIGITS[u & 0x0f];
        }
    }
    return out;
}

void log_message(LogLevel level, std::string_view message) {
    ensure_default();
    try {
        std::vector<FoldedLine> summaries;
        bool admitted = true;
        {
            // The lock ends with this block, so a slow write does not hold up other threads at the
            // folder.
            Repeats& r = repeats();
            const std::lock_guard lock(r.mutex);
            admitted = r.folder.admit(level, std::string(message), summaries);
        }
        // The message comes before the summaries it brought out; one that is not admitted can
        // still bring some.
        if (admitted)
            write_line(level, message);
        write_lines(summaries);
    } catch (...) {
        // A failing log never stops the caller.
    }
}

namespace {

// Takes the folder's lines under its lock and writes them outside it.
void write_from_folder(std::vector<FoldedLine> (RepeatFolder::*take)()) {
    try {
        std::vector<FoldedLine> lines;
        {
            Repeats& r = repeats();
            const std::lock_guard lock(r.mutex);
            lines = (r.folder.*take)();
        }
        write_lines(lines);
    } catch (...) {
        // A failing log never stops the caller.
    }
}

}  // namespace

void mark_log_cycle() { write_from_folder(&RepeatFolder::end_cycle); }

// Has to run before another set-up, because install replaces the folder and the counts in it.
void flush_log_repeats() { write_from_folder(&RepeatFolder::flush); }

}  // namespace ombrel
