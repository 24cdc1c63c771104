/*
 * Parses colon-separated account files into PosixUser and PosixGroup records, and can present the
 * same files as a Windows account database. Lines pass through for_each_entry, which drops blanks
 * and comments and hands the split fields to a callback; the callback returns early on an entry it
 * cannot use. FileWindowsAccounts keeps only the two paths and parses the file again on each call,
 * so later edits to the files are seen. It asks the database it wraps for nothing but the current
 * user.
 */
#include "platform/account_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string_view>

namespace ombrel {

namespace {

// Keeps empty fields so that positions stay fixed: "a::5" gives "a", "" and "5", and "a:" gives
// "a" and "".
std::vector<std::string> split_colons(std::string_view line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t colon = line.find(':', start);
        fields.emplace_back(line.substr(start, colon == std::string_view::npos ? line.npos : colon - start));
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    return fields;
}

// Accepts only a whole decimal number that fits 32 bits: "1000" gives 1000, while "", "-1", "12x"
// and "4294967296" give nullopt.
std::optional<std::uint32_t> parse_id(const std::string& text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit without reporting an error, so comparing end with
    // the end of the text is what rejects "12x".
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Calls fn with every line of the file that is not empty and not a comment.
template <typename Fn>
void for_each_entry(const std::string& path, Fn&& fn) {
    std::ifstream in(path);
    if (!in)
        throw AccountError("cannot read " + path + ": " + std::strerror(errno));
    std::string line;
    while (std::getline(in, line)) {
        // getline removes only the newline; with CRLF endings the carriage return would otherwise
        // stay in the last field, the shell or the last member's name.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        fn(split_colons(line));
    }
}

}  // namespace

std::vector<PosixUser> read_passwd_file(const std::string& path) {
    std::vector<PosixUser> out;
    for_each_entry(path, [&](const std::vector<std::string>& f) {
        if (f.size() < 7)
            return;  // the C library skips malformed entries too
        const auto uid = parse_id(f[2]);
        const auto gid = parse_id(f[3]);
        if (!uid || !gid)
            return;
        out.push_back({f[0], *uid, *gid, f[4], f[5], f[6]});
    });
    return out;
}

std::vector<PosixGroup> read_group_file(const std::string& path) {
    std::vector<PosixGroup> out;
    for_each_entry(path, [&](const std::vector<std::string>& f) {
        // A group without members still passes, because "staff:x:50:" splits into four fields with
        // the last one empty.
        if (f.size() < 4)
            return;
        const auto gid = parse_id(f[2]);
        if (!gid)
            return;
        PosixGroup g{f[0], *gid, {}};
        std::string_view members = f[3];
        // Empty names are dropped, so "ann,,bob" gives ann and bob; a trailing comma leaves an
        // empty view, which ends the loop.
        while (!members.empty()) {
            const size_t comma = members.find(',');
            const auto member = members.substr(0, comma);
            if (!member.empty())
                g.members.emplace_back(member);
            if (comma == std::string_view::npos)
                break;
            members.remove_prefix(comma + 1);
        }
        out.push_back(std::move(g));
    });
    return out;
}

namespace {

// The casts to unsigned char are needed because tolower is undefined for negative values other
// than EOF, which a signed char gives for bytes above 127.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

class FileWindowsAccounts final : public WindowsAccounts {
public:
    FileWindowsAccounts(std::string passwd, std::string group, std::unique_ptr<WindowsAccounts> system)
        : passwd_(std::move(passwd)), group_(std::move(group)), system_(std::move(system)) {}

    std::vector<WindowsUser> enum_users(int level) override {
        // Both levels give the same records here.
        if (level != 1 && level != 2)
            throw AccountError("unsupported NetUserEnum level " + std::to_string(level));
        std::vector<WindowsUser> users;
        for (const PosixUser& user : read_passwd_file(passwd_))
            users.push_back({user.name, 0, 0});
        return users;
    }

    std::vector<std::string> local_groups(const std::string& user) override {
        // Only member lists count: the primary group from the password file is not added, and an
        // unknown user gets an empty list, not an error.
        std::vector<std::string> names;
        for (const PosixGroup& group : read_group_file(group_))
            if (std::any_of(group.members.begin(), group.members.end(),
                            [&](const std::string& member) { return same_name(member, user); }))
                names.push_back(group.name);
        return names;
    }

    std::optional<std::string> current_user() override { return system_->current_user(); }

private:
    std::string passwd_;
    std::string group_;
    std::unique_ptr<WindowsAccounts> system_;
};

}  // namespace

// Takes ownership of system, which must not be null because current_user calls through it. No file
// is opened here, so an unreadable one first shows as AccountError from a later call.
std::unique_ptr<WindowsAccounts> make_file_windows_accounts(const std::string& passwd_path,
                                                            const std::string& group_path,
                                                            std::unique_ptr<WindowsAccounts> system) {
    return std::make_unique<FileWindowsAccounts>(passwd_path, group_path, std::move(system));
}

}  // namespace ombrel
