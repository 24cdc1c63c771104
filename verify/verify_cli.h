// The command line of ombrel_verify: which data root and seal folder to check.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ombrel {

// Exit statuses of ombrel_verify.
inline constexpr int VERIFY_EXIT_INTACT = 0;
inline constexpr int VERIFY_EXIT_TAMPERED = 1;
inline constexpr int VERIFY_EXIT_CANNOT = 2;  // missing key, unreadable store, bad options

struct VerifyCommand {
    std::string data_root;
    std::string seal_dir;
    std::optional<std::string> report;  // a report PDF whose manifest is checked too
    bool help = false;
    bool version = false;
    std::optional<std::string> error;
};

// Defaults are the installed data root and seal folder.
VerifyCommand parse_verify_command(const std::vector<std::string>& args, const std::string& default_data_root,
                                   const std::string& default_seal_dir);
std::string verify_usage_text();

// Runs the whole check and writes its lines to out; returns the exit status.
int run_verify(const VerifyCommand& command, std::ostream& out);

}  // namespace ombrel
