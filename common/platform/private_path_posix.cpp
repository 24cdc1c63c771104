/*
 * Replaces the mode bits with owner-only ones; a folder also needs the execute bit to be entered,
 * hence 0700 against 0600.
 */
#include "private_path.h"

#include <filesystem>
#include <stdexcept>

namespace ombrel {

void restrict_to_administrators(const std::string& path, bool is_folder) {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms(is_folder ? 0700 : 0600), ec);
    if (ec)
        throw std::runtime_error("cannot restrict " + path + ": " + ec.message());
}

}  // namespace ombrel
