// Running outside commands: always from an argument list, never through a
// shell; standard input is empty, standard output is captured, standard error
// is discarded or captured; a child that outlives its time limit is killed.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrel {

// A command that could not be started, or that was killed at its time limit.
class ProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ProcessTimeout : public ProcessError {
public:
    using ProcessError::ProcessError;
};

struct Command {
    std::vector<std::string> argv;  // argv[0] is looked up on PATH
    std::chrono::milliseconds timeout{std::chrono::minutes(5)};
    bool capture_stderr = false;
};

struct CommandResult {
    int exit_code = 0;  // the child's status, or 128 + signal when a signal ended it
    std::string out;
    std::string err;    // empty unless capture_stderr
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Throws ProcessError when the command cannot start, ProcessTimeout when
    // it was killed at its limit. A non-zero exit is a result, not an error.
    virtual CommandResult run(const Command& command) = 0;
};

// The runner of this build's operating system.
std::unique_ptr<CommandRunner> make_system_runner();

// "a b c" for log lines and error texts.
std::string describe_command(const std::vector<std::string>& argv);

}  // namespace ombrel
