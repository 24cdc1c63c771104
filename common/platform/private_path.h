// Access for the seal's private key: its folder and file readable and
// writable by their owner alone (rwx------ / rw------- on Linux; on Windows a
// protected access list granting SYSTEM and Administrators only, nothing
// inherited).
#pragma once

#include <string>

namespace ombrel {

// Throws std::runtime_error when the rights cannot be set.
void restrict_to_administrators(const std::string& path, bool is_folder);

}  // namespace ombrel
