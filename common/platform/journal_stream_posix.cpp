/*
 * Identifies the journal by comparing the device and inode of the open standard error with the
 * pair in the environment, and writes to that descriptor directly, without stdio buffering.
 */
#include "journal_stream.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrel {

bool stderr_is_journal_stream() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr)
        return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char rest = 0;
    // The extra %c catches trailing text: "8:1234" converts two fields and passes, "8:1234x"
    // converts three and is refused.
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2)
        return false;
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0)
        return false;
    return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

void write_stderr(const char* data, unsigned long size) {
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // A write may take only part of the bytes, so the loop resumes after them.
        data += n;
        size -= static_cast<unsigned long>(n);
    }
}

}  // namespace ombrel
