// The process log. The service appends "date time,ms LEVEL message" lines to
// its file; the console writes "date time,ms - name - LEVEL - message" to
// standard output. Until one of them is set up, messages at warning and above
// go to standard error.
#pragma once

#include <string>
#include <string_view>

#include "logging_rotation.h"

namespace ombrel {

enum class LogLevel { Debug, Info, Warning, Error };

// Sends every message of the process, at debug threshold, to directory/filename
// (appending; the folder is created when missing). A link, a folder, a special
// file or a file not solely the process user's own at that path is moved to
// "<filename>.rejected-<%Y%m%d_%H%M%S>" and a new file begun, which says so.
// The file is rotated within `limits` (see logging_rotation.h). When standard
// error is the systemd journal's stream, every message goes to the journal
// too: the same text, with its level as the journal's priority.
// False when the folder cannot be made or no file can be opened; the log is
// then unchanged.
bool configure_logging(const std::string& directory, const std::string& filename, LogLimits limits = {});

// Sends the service's lines to standard error at debug threshold.
void log_to_stderr();

// The service's set-up: its file in log_dir, else in temp_dir, else standard
// error. Returns the path of the file in use, or "" for standard error.
std::string setup_service_logging(const std::string& log_dir, const std::string* temp_dir, const std::string& filename);

// The console's form on standard output under the given logger name.
void configure_console_logging(const std::string& name, bool debug);

// Marks the end of one cycle of the service's loop. From the first mark on,
// a warning or error repeated cycle after cycle is written once and then
// counted (logging_repeats.h).
void mark_log_cycle();

// The journal's priority of a level (syslog's numbers: 7 debug, 6 info,
// 4 warning, 3 error) and the line that carries a message to the journal's
// stream: "<priority>message\n".
// Writes the counts of the messages still repeating, at the service's stop.
void flush_log_repeats();

int journal_priority(LogLevel level);
std::string journal_line(LogLevel level, std::string_view message);

// Every message is written on one line: CR and LF become "\r" and "\n",
// the other control characters below 0x20 "\xNN".
void log_message(LogLevel level, std::string_view message);
std::string escape_log_text(std::string_view text);
inline void log_debug(std::string_view m) { log_message(LogLevel::Debug, m); }
inline void log_info(std::string_view m) { log_message(LogLevel::Info, m); }
inline void log_warning(std::string_view m) { log_message(LogLevel::Warning, m); }
inline void log_error(std::string_view m) { log_message(LogLevel::Error, m); }

}  // namespace ombrel
