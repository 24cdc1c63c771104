// Builds for systems without the POSIX file calls read no log files: the
// Linux ingestor is built everywhere, but only a Linux host runs it.
#include "log_file.h"

#include <system_error>

namespace ombrel {

std::unique_ptr<LogFile> LogFile::open(const std::string& path) {
    throw std::system_error(std::make_error_code(std::errc::function_not_supported),
                            path + ": log files are not read on this system");
}

std::optional<std::string> find_file_with_identity(const std::string&, const FileIdentity&) { return std::nullopt; }

}  // namespace ombrel
