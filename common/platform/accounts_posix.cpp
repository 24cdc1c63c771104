#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "accounts.h"
#include "ombrel_config.h"

namespace ombrel {

namespace {

std::vector<std::string> split_colons(std::string_view line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t colon = line.find(':', start);
        fields.emplace_back(line.substr(start, colon == std::string_view::npos ? line.npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return fields;
}

std::optional<std::uint32_t> parse_id(const std::string& text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Calls fn with every line of the file that is not empty and not a comment.
template <typename Fn>
void for_each_entry(const std::string& path, Fn&& fn) {
    std::ifstream in(path);
    if (!in) throw AccountError("cannot read " + path + ": " + std::strerror(errno));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        fn(split_colons(line));
    }
}

class FileAccounts final : public PosixAccounts {
public:
    FileAccounts(std::string passwd, std::string group) : passwd_(std::move(passwd)), group_(std::move(group)) {}

    std::vector<PosixUser> users() override {
        std::vector<PosixUser> out;
        for_each_entry(passwd_, [&](const std::vector<std::string>& f) {
            if (f.size() < 7) return;  // the C library skips malformed entries too
            const auto uid = parse_id(f[2]);
            const auto gid = parse_id(f[3]);
            if (!uid || !gid) return;
            out.push_back({f[0], *uid, *gid, f[4], f[5], f[6]});
        });
        return out;
    }

    std::vector<PosixGroup> groups() override {
        std::vector<PosixGroup> out;
        for_each_entry(group_, [&](const std::vector<std::string>& f) {
            if (f.size() < 4) return;
            const auto gid = parse_id(f[2]);
            if (!gid) return;
            PosixGroup g{f[0], *gid, {}};
            std::string_view members = f[3];
            while (!members.empty()) {
                const size_t comma = members.find(',');
                const auto member = members.substr(0, comma);
                if (!member.empty()) g.members.emplace_back(member);
                if (comma == std::string_view::npos) break;
                members.remove_prefix(comma + 1);
            }
            out.push_back(std::move(g));
        });
        return out;
    }

    std::uint32_t process_uid() override { return static_cast<std::uint32_t>(::getuid()); }

    std::vector<std::uint32_t> process_group_ids() override {
        const int n = ::getgroups(0, nullptr);
        if (n < 0) throw AccountError(std::string("getgroups failed: ") + std::strerror(errno));
        std::vector<gid_t> ids(static_cast<size_t>(n));
        const int got = ::getgroups(n, ids.data());
        if (got < 0) throw AccountError(std::string("getgroups failed: ") + std::strerror(errno));
        return {ids.begin(), ids.begin() + got};
    }

    std::optional<std::string> env_user() override { return process_env("USER"); }

    std::optional<std::string> login_name() override {
        const char* name = ::getlogin();
        if (name == nullptr) return std::nullopt;
        return std::string(name);
    }

private:
    std::string passwd_;
    std::string group_;
};

}  // namespace

std::unique_ptr<PosixAccounts> make_posix_accounts(const std::string& passwd_path, const std::string& group_path) {
    return std::make_unique<FileAccounts>(passwd_path, group_path);
}

std::unique_ptr<PosixAccounts> make_posix_accounts() {
    return make_posix_accounts(host_path("/etc/passwd"), host_path("/etc/group"));
}

}  // namespace ombrel
