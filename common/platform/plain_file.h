// A small file written whole at a path in a folder that others may write in
// (the data root): whatever is at the path (a link included) is removed
// first, never followed, and the file is created anew, so the writes can
// reach no other file.
#pragma once

#include <string>

namespace ombrel {

// Writes content as a new regular file at path, readable by all (rw-r--r--
// on Linux; on Windows the folder's inherited rights). Throws
// std::system_error when no new file can be had there.
void write_plain_file(const std::string& path, const std::string& content);

}  // namespace ombrel
