// The test helpers that work on every system: files, waiting, the build's folders.
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_support.h"

namespace ombrel::test {

// Creates missing parent folders and replaces earlier content. Binary mode keeps "\n" as one byte
// on Windows too.
void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void append_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << content;
    if (!out)
        throw std::runtime_error("cannot append to " + path.string());
}

// A file that is missing or cannot be opened gives an empty string, not an error, so callers can
// poll a log before its writer has created it.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A last line without a newline is returned as well; a missing file gives no lines.
std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The condition is tested at least once, even with a zero timeout, and once more after the last
// sleep. With 250 ms and a step of 100 ms the tests fall at about 0, 100, 200 and 300 ms, so the
// wait can overrun by up to a step.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout, std::chrono::milliseconds step) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(step);
    }
}

fs::path data_dir() { return OMBREL_TEST_DATA_DIR; }
fs::path sandbox_root() { return OMBREL_SANDBOX_ROOT; }
fs::path binary_dir() { return OMBREL_BINARY_DIR; }

}  // namespace ombrel::test
