#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/vault_files.h"

namespace ombrel {

// The vault held open while a command acts on it by name. A link or a
// reparse point in its place is refused.
inline std::unique_ptr<VaultFolder> open_vault(const std::string& path) {
    try {
        return VaultFolder::open(path);
    } catch (const NotAFolderError&) {
        throw std::runtime_error("Vault is not a directory: " + path);
    }
}

}  // namespace ombrel
