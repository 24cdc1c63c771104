// A CommandRunner for tests: records every argument list it is given and
// answers from a table of scripted replies, matched by argument prefix (the
// longest matching prefix wins). A reply is a result, an exception to throw,
// or an action run in the command's place. Unscripted commands exit 0 with
// no output.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace ombrel::test {

class RecordingRunner final : public CommandRunner {
public:
    using Action = std::function<CommandResult(const Command&)>;

    // Replies with a fixed result to commands starting with `prefix`.
    RecordingRunner& reply(std::vector<std::string> prefix, CommandResult result) {
        return act(std::move(prefix), [result](const Command&) { return result; });
    }
    // Throws ProcessError(message), as a command that cannot start does.
    RecordingRunner& fail_to_start(std::vector<std::string> prefix, std::string message) {
        return act(std::move(prefix), [message](const Command&) -> CommandResult { throw ProcessError(message); });
    }
    // Runs an action in the command's place (to leave a file behind, say).
    RecordingRunner& act(std::vector<std::string> prefix, Action action) {
        std::lock_guard lock(mutex_);
        script_.emplace_back(std::move(prefix), std::move(action));
        return *this;
    }

    CommandResult run(const Command& command) override {
        const Action* chosen = nullptr;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(command.argv);
            commands_.push_back(command);
            std::size_t best = 0;
            for (const auto& [prefix, action] : script_) {
                if (prefix.size() < best || prefix.size() > command.argv.size()) continue;
                if (!std::equal(prefix.begin(), prefix.end(), command.argv.begin())) continue;
                if (chosen == nullptr || prefix.size() > best) {
                    chosen = &action;
                    best = prefix.size();
                }
            }
        }
        if (chosen == nullptr) return {};
        return (*chosen)(command);
    }

    // Every argument list, in the order the commands were run.
    std::vector<std::vector<std::string>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Command> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        commands_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::vector<std::string>, Action>> script_;
    std::vector<std::vector<std::string>> calls_;
    std::vector<Command> commands_;
};

}  // namespace ombrel::test
