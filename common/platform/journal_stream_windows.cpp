#include "journal_stream.h"

#include <cstdio>

namespace ombrel {

// Windows has no journal; the service's file log is the only one.
bool stderr_is_journal_stream() { return false; }

void write_stderr(const char* data, unsigned long size) { std::fwrite(data, 1, size, stderr); }

}  // namespace ombrel
