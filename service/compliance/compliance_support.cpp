/*
 * Runs tools through a CommandRunner in two ways, one that throws on a non-zero exit and one that
 * folds failure into false, and splits their output into lines.
 */
#include "compliance_support.h"

namespace ombrel {

CommandFailed::CommandFailed(const std::vector<std::string>& argv, int exit_code)
    : std::runtime_error(describe_command(argv) + ": exit status " + std::to_string(exit_code)),
      exit_code_(exit_code) {}

std::string run_for_output(CommandRunner& runner, const std::vector<std::string>& argv,
                           std::chrono::milliseconds timeout) {
    Command command;
    command.argv = argv;
    command.timeout = timeout;
    CommandResult result = runner.run(command);
    if (result.exit_code != 0)
        throw CommandFailed(argv, result.exit_code);
    // The move is spelled out because a member of a local is not moved implicitly on return.
    return std::move(result.out);
}

bool run_succeeds(CommandRunner& runner, const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    try {
        Command command;
        command.argv = argv;
        command.timeout = timeout;
        return runner.run(command).exit_code == 0;
    } catch (const ProcessError&) {
        return false;
    }
}

// "a\n\nb\n" gives "a", "" and "b": inner empty lines stay. A carriage return stays too.
std::vector<std::string> output_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace ombrel
