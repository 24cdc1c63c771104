// Running outside commands: always from an argument list, never through a
// shell; standard input is empty, standard output is captured, standard error
// is discarded or captured; a child that outlives its time limit is killed.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <stop_token>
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

// A command that was killed because its stop token was set.
class ProcessCancelled : public ProcessError {
public:
    using ProcessError::ProcessError;
};

struct Command {
    std::vector<std::string> argv;  // argv[0] is looked up on PATH
    std::chrono::milliseconds timeout{std::chrono::minutes(5)};
    bool capture_stderr = false;
    // When stop is requested while the child runs, the child (and its process
    // group) is killed and run throws ProcessCancelled.
    std::stop_token stop{};
};

struct CommandResult {
    int exit_code = 0;  // the child's status, or 128 + signal when a signal ended it
    std::string out;
    std::string err;  // empty unless capture_stderr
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

// The single command line a Windows program splits back into exactly these
// arguments (the quoting rules of the Windows C runtime).
std::string windows_command_line(const std::vector<std::string>& argv);

// True when the program is a batch file (".bat" or ".cmd"), whose arguments
// the command interpreter re-reads and no quoting can make safe; the Windows
// runner refuses to start one.
bool is_batch_program(const std::string& program);

// True when a folder of the search path (PATH, ":" separated) holds an
// executable regular file of this name.
bool program_on_path(const std::string& name);

// The folder that holds the running program (UTF-8); empty when unknown.
std::string program_folder();

// The program's arguments after its name, as UTF-8 (on Windows read from
// the wide command line, since main's are in the ANSI code page).
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace ombrel
