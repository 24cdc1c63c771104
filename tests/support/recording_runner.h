// A CommandRunner for unit tests: it records every command it is asked to
// run and answers from a table scripted by the test, keyed by the exact
// argument list. An answer is a result (exit status and output) or an error
// the run throws (a program that cannot start, a time-out). Commands the
// table does not hold get the fallback: by default they throw ProcessError,
// as a program that is not installed would.
#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/process.h"

namespace ombrel::test {

class RecordingRunner final : public CommandRunner {
public:
    using Argv = std::vector<std::string>;

    // Every later run of argv returns this result (replacing an earlier answer).
    RecordingRunner& answer(const Argv& argv, int exit_code, std::string out = {}, std::string err = {}) {
        CommandResult result;
        result.exit_code = exit_code;
        result.out = std::move(out);
        result.err = std::move(err);
        answers_[argv] = result;
        return *this;
    }

    // Every later run of argv throws the error.
    template <typename Error>
    RecordingRunner& raise(const Argv& argv, Error error) {
        answers_[argv] = std::make_exception_ptr(std::move(error));
        return *this;
    }

    RecordingRunner& forget(const Argv& argv) {
        answers_.erase(argv);
        return *this;
    }

    // What commands without an answer get; nullopt restores the default error.
    RecordingRunner& fallback(std::optional<CommandResult> result) {
        fallback_ = std::move(result);
        return *this;
    }

    CommandResult run(const Command& command) override {
        commands_.push_back(command);
        const auto it = answers_.find(command.argv);
        if (it == answers_.end()) {
            if (fallback_)
                return *fallback_;
            throw ProcessError(describe_command(command.argv) + ": no such program");
        }
        if (const auto* error = std::get_if<std::exception_ptr>(&it->second))
            std::rethrow_exception(*error);
        return std::get<CommandResult>(it->second);
    }

    // The commands run so far, whole (time limit included) or as argument lists.
    const std::vector<Command>& commands() const { return commands_; }
    std::vector<Argv> calls() const {
        std::vector<Argv> out;
        for (const auto& c : commands_)
            out.push_back(c.argv);
        return out;
    }
    // How often argv was run.
    std::size_t count(const Argv& argv) const {
        std::size_t n = 0;
        for (const auto& c : commands_)
            n += c.argv == argv;
        return n;
    }
    void clear_calls() { commands_.clear(); }

private:
    std::map<Argv, std::variant<CommandResult, std::exception_ptr>> answers_;
    std::optional<CommandResult> fallback_;
    std::vector<Command> commands_;
};

}  // namespace ombrel::test
