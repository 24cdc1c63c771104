// File system paths from and to UTF-8 text. The program's paths are UTF-8
// everywhere; a path made from plain char text would be read in the ANSI
// code page on Windows, so every file call takes its path through these.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ombrel {

inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace ombrel
