// The password and group files in their Linux form ("name:x:uid:gid:..." and
// "name:x:gid:member,member"), read without the system's account calls, so a
// sandbox build can read its own files on either system.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/accounts.h"

namespace ombrel {

// Every well-formed entry in the file's order; empty lines, comments and
// malformed entries are skipped, as the C library skips them. Throws
// AccountError when the file cannot be read.
std::vector<PosixUser> read_passwd_file(const std::string& path);
std::vector<PosixGroup> read_group_file(const std::string& path);

// The Windows account database of a sandbox build, from the sandbox's own
// files: the accounts of the password file (no flags, no logon time) and, as
// an account's local groups, the groups whose member list names it, matched
// without regard to case as Windows matches names. The current user's name
// comes from `system` (the system's own call).
std::unique_ptr<WindowsAccounts> make_file_windows_accounts(const std::string& passwd_path,
                                                            const std::string& group_path,
                                                            std::unique_ptr<WindowsAccounts> system);

}  // namespace ombrel
