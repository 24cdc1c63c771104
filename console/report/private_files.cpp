/*
 * Ends a stream with one verdict drawn from flush, stream state and close.
 */
#include "report/private_files.h"

#include "report/private_stream.h"

namespace ombrel {

void close_checked(std::unique_ptr<std::ostream>& out, const std::string& path) {
    if (!out)
        return;
    out->flush();
    bool ok = static_cast<bool>(*out);
    // Closing comes first in the condition, so it runs even after a failed flush.
    if (auto* file = dynamic_cast<PrivateFileStream*>(out.get()))
        ok = file->close_file() && ok;
    out.reset();
    if (!ok)
        throw FileError("cannot write " + path + ": " + last_file_error_text());
}

}  // namespace ombrel
