// The file the service log appends to, opened so that nothing planted at its
// path can redirect the writes: a symbolic link, a folder, a special file, a
// file with more than one hard link or one owned by another user is moved
// aside and a new file is begun in its place. The folder is held open while
// the file is opened in it: a link in place of the folder is moved aside too.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace ombrel {

class LogOutput {
public:
    virtual ~LogOutput() = default;
    // Appends the bytes; a failure is ignored (the log never stops the caller).
    virtual void write(const char* data, std::size_t size) = 0;
};

struct OpenedLogOutput {
    std::unique_ptr<LogOutput> output;
    // Where a rejected entry at the path was moved; empty when none was.
    std::string rejected_to;
};

// Opens path for appending (created when missing), never following a link and
// never inherited by a child process. An entry that cannot be trusted is
// renamed to path + ".rejected-" + stamp first. Throws std::system_error when
// no trusted file can be had.
OpenedLogOutput open_log_output(const std::string& path, const std::string& stamp);

}  // namespace ombrel
