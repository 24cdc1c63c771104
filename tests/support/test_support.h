// Helpers shared by the tests: temporary folders, files, stub programs first
// on PATH, read-only files, background child processes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ombrel::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string str(const std::string& child = "") const { return (child.empty() ? path_ : path_ / child).string(); }

private:
    fs::path path_;
};

void write_file(const fs::path& path, const std::string& content);
void append_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);
std::vector<std::string> read_lines(const fs::path& path);

// Writes an executable shell script named `name` into `dir`.
void write_stub(const fs::path& dir, const std::string& name, const std::string& body);

// Puts a folder first on PATH for the life of the object.
class PathPrepend {
public:
    explicit PathPrepend(const fs::path& dir);
    ~PathPrepend();

private:
    std::optional<std::string> old_;
};

// Makes a file unwritable even for root (immutable attribute when running as
// root, mode 0444 otherwise). False when the file system does not allow it.
bool make_read_only(const fs::path& path);
void make_writable(const fs::path& path);

// Makes a file read-only for the life of the object (see make_read_only).
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(fs::path path) : path_(std::move(path)), ok_(make_read_only(path_)) {}
    ~ReadOnlyFile() { release(); }
    bool ok() const { return ok_; }
    void release() {
        if (ok_)
            make_writable(path_);
        ok_ = false;
    }

private:
    fs::path path_;
    bool ok_;
};

// The permission bits, owner and group of a path (a link itself, not its
// target). Throws std::runtime_error when nothing is there.
struct FileMode {
    unsigned mode;
    unsigned uid;
    unsigned gid;
};
FileMode mode_of(const fs::path& path);

// Removes a folder tree, read-only files included.
void remove_tree(const fs::path& path);

// Polls until pred holds or the time runs out; returns the last result.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = std::chrono::milliseconds(100));

// A program started in the background with its output sent to a file.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const fs::path& output_file,
                 const std::map<std::string, std::string>& extra_env = {});
    ~ChildProcess();
    pid_t pid() const { return pid_; }
    void signal(int signum);
    // The exit status (128 + signal when a signal ended it), or nullopt when
    // the process has not ended in time.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Where the build keeps its test data and its sandbox.
fs::path data_dir();
fs::path sandbox_root();
fs::path binary_dir();

}  // namespace ombrel::test
