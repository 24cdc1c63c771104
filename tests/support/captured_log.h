// Sends the process log to a file of a temporary folder for the life of the
// object, so a test can read the lines a step wrote.
#pragma once

#include <string>
#include <vector>

#include "logging.h"
#include "test_support.h"

namespace ombrel::test {

class CapturedLog {
public:
    CapturedLog() {
        if (!configure_logging(dir_.str(), "captured.log"))
            throw std::runtime_error("cannot capture the log");
    }
    ~CapturedLog() { log_to_stderr(); }

    std::string text() const { return read_file(dir_.path() / "captured.log"); }
    std::vector<std::string> lines() const { return read_lines(dir_.path() / "captured.log"); }
    // The message parts of the lines at one level ("INFO", "ERROR", ...).
    std::vector<std::string> messages(const std::string& level) const {
        std::vector<std::string> out;
        const std::string tag = " " + level + " ";
        for (const auto& line : lines()) {
            const auto at = line.find(tag);
            if (at != std::string::npos)
                out.push_back(line.substr(at + tag.size()));
        }
        return out;
    }
    bool contains(const std::string& text) const {
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    TempDir dir_;
};

}  // namespace ombrel::test
