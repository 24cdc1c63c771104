// Whether standard error is the systemd journal's stream for this process:
// systemd names that stream's device and inode in JOURNAL_STREAM when it
// connects a service's output to the journal. The check compares them with
// the open descriptor, so a redirected standard error is never taken for it.
#pragma once

namespace ombrel {

bool stderr_is_journal_stream();

// Writes the bytes to standard error; a failure is ignored.
void write_stderr(const char* data, unsigned long size);

}  // namespace ombrel
