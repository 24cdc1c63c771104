// The temporary folders of the tests on Windows.
#include <fstream>
#include <random>
#include <stdexcept>

#include "test_support.h"

namespace ombrel::test {

TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / ("ombrel-test-" + std::to_string(random()));
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() { remove_tree(path_); }

// The file's read-only attribute; false when the file can still be opened
// for writing (Wine run by root writes through the attribute).
bool make_read_only(const fs::path& path) {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, ec);
    if (ec)
        return false;
    if (std::ofstream(path, std::ios::binary | std::ios::app)) {
        make_writable(path);
        return false;
    }
    return true;
}

void make_writable(const fs::path& path) {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
}

void remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

}  // namespace ombrel::test
