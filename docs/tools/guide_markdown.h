// The user guide's Markdown to HTML (see guide_to_html.cpp for the syntax).
#pragma once

#include <filesystem>
#include <string>

#include "text_util.h"

namespace ombrel::guide {

// The whole document: a complete HTML page with its style sheet. Images are
// read from image_dir and embedded; a missing image throws std::runtime_error.
std::string markdown_to_html(const std::string& markdown, const std::filesystem::path& image_dir);

}  // namespace ombrel::guide
