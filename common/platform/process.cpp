/*
 * Helpers for starting other programs: they turn an argument list into text for messages or into a
 * quoted Windows command line, recognise batch files by name, and look a program up in a
 * colon-separated PATH. None of them starts anything.
 */
#include "process.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "text_util.h"

namespace ombrel {

// Joined without quoting, so arguments that contain spaces cannot be told apart in the result.
std::string describe_command(const std::vector<std::string>& argv) { return join(argv, " "); }

std::string windows_command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& arg : argv) {
        if (!line.empty())
            line += ' ';
        // An empty argument must be quoted too, or it would vanish from the line.
        if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += arg;
            continue;
        }
        line += '"';
        // Counts backslashes not yet written, as their number depends on what follows: a single
        // one becomes three before a quote (its double plus the quote's escape), two before the
        // closing quote, and stays one elsewhere.
        std::size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote escaped.
            line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        // Backslashes before the closing quote are doubled.
        line.append(backslashes * 2, '\\');
        line += '"';
    }
    return line;
}

bool is_batch_program(const std::string& program) {
    std::string name = program;
    // Windows ignores trailing dots and spaces in a file name, so "run.BAT. " names the same file
    // as "run.BAT" and must match too.
    while (!name.empty() && (name.back() == ' ' || name.back() == '.'))
        name.pop_back();
    if (name.size() < 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".bat" || ext == ".cmd";
}

bool program_on_path(const std::string& name) {
    namespace fs = std::filesystem;
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return false;
    std::string_view rest(path);
    while (true) {
        const auto colon = rest.find(':');
        // An empty entry, as between the colons of "/bin::/usr/bin", stands for the current
        // folder.
        const std::string dir(rest.substr(0, colon));
        std::error_code ec;
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        // The error code keeps an unreadable or missing entry from throwing; the search moves on
        // to the next folder.
        const auto status = fs::status(candidate, ec);
        if (!ec && fs::is_regular_file(status) &&
            (status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
                fs::perms::none)
            return true;
        // Checked after the candidate, so the last entry, which has no colon behind it, is still
        // tried.
        if (colon == std::string_view::npos)
            return false;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace ombrel
