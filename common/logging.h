// The process log. The service appends "date time,ms LEVEL message" lines to
// its file; the console writes "date time,ms - name - LEVEL - message" to
// standard output. Until one of them is set up, messages at warning and above
// go to standard error.
#pragma once

#include <string>
#include <string_view>

namespace ombrel {

enum class LogLevel { Debug, Info, Warning, Error };

// Sends every message of the process, at debug threshold, to directory/filename
// (appending; the folder is created when missing). A link, a folder, a special
// file or a file not solely the process user's own at that path is moved to
// "<filename>.rejected-<%Y%m%d_%H%M%S>" and a new file begun, which says so.
// False when the folder cannot be made or no file can be opened; the log is
// then unchanged.
bool configure_logging(const std::string& directory, const std::string& filename);

// Sends the service's lines to standard error at debug threshold.
void log_to_stderr();

// The service's set-up: its file in log_dir, else in temp_dir, else standard
// error. Returns the path of the file in use, or "" for standard error.
std::string setup_service_logging(const std::string& log_dir, const std::string* temp_dir, const std::string& filename);

// The console's form on standard output under the given logger name.
void configure_console_logging(const std::string& name, bool debug);

// Every message is written on one line: CR and LF become "\r" and "\n",
// the other control characters below 0x20 "\xNN".
void log_message(LogLevel level, std::string_view message);
std::string escape_log_text(std::string_view text);
inline void log_debug(std::string_view m) { log_message(LogLevel::Debug, m); }
inline void log_info(std::string_view m) { log_message(LogLevel::Info, m); }
inline void log_warning(std::string_view m) { log_message(LogLevel::Warning, m); }
inline void log_error(std::string_view m) { log_message(LogLevel::Error, m); }

}  // namespace ombrel
