// Pieces the health checks, the baselines and the fixes share: running a
// tool under a time limit, and reading its output as text.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "baseline_compare.h"
#include "platform/process.h"
#include "text_util.h"

namespace ombrel {

// A check's tool runs every cycle, so a hung one may hold the loop only this long.
inline constexpr std::chrono::milliseconds CHECK_COMMAND_TIMEOUT = std::chrono::seconds(90);
// A fix may download signatures for many minutes.
inline constexpr std::chrono::milliseconds FIX_COMMAND_TIMEOUT = std::chrono::minutes(30);

// A command that ran but ended with a non-zero exit status.
class CommandFailed : public std::runtime_error {
public:
    CommandFailed(const std::vector<std::string>& argv, int exit_code);
    int exit_code() const { return exit_code_; }

private:
    int exit_code_;
};

// Runs the command and returns its standard output. Throws ProcessError when
// it cannot start or outlives the limit, CommandFailed on a non-zero exit.
std::string run_for_output(CommandRunner& runner, const std::vector<std::string>& argv,
                           std::chrono::milliseconds timeout = CHECK_COMMAND_TIMEOUT);

// True when the command ran and ended with status 0; a command that cannot
// start or outlives the limit counts as not succeeding.
bool run_succeeds(CommandRunner& runner, const std::vector<std::string>& argv,
                  std::chrono::milliseconds timeout = CHECK_COMMAND_TIMEOUT);

// The lines of a tool's output, split at line feeds; the line feed that ends
// the last line adds no empty line, so empty output has no lines.
std::vector<std::string> output_lines(std::string_view text);

}  // namespace ombrel
