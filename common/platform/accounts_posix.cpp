/*
 * Provides POSIX accounts from two sources, files at given paths or the system's account lookup,
 * with ProcessAccounts answering for the running process in both. FileAccounts parses its files on
 * each call and inherits the scanning lookups. NssAccounts enumerates with getpwent and getgrent
 * but finds single entries through the reentrant calls. The enumeration position belongs to the
 * whole process, so two threads must not enumerate at the same time.
 */
#include "accounts.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string_view>
#include <unistd.h>

#include "ombrel_config.h"
#include "platform/account_files.h"

namespace ombrel {

namespace {

// What both account sources read from the running process.
class ProcessAccounts : public PosixAccounts {
public:
    std::uint32_t process_uid() override { return static_cast<std::uint32_t>(::getuid()); }

    std::vector<std::uint32_t> process_group_ids() override {
        // With size 0, getgroups returns only the count and writes nothing; the second call fills
        // the list, and its own result bounds what is returned.
        const int n = ::getgroups(0, nullptr);
        if (n < 0)
            throw AccountError(std::string("getgroups failed: ") + std::strerror(errno));
        std::vector<gid_t> ids(static_cast<size_t>(n));
        const int got = ::getgroups(n, ids.data());
        if (got < 0)
            throw AccountError(std::string("getgroups failed: ") + std::strerror(errno));
        return {ids.begin(), ids.begin() + got};
    }

    std::optional<std::string> env_user() override { return process_env("USER"); }

    std::optional<std::string> login_name() override {
        const char* name = ::getlogin();
        // Having no login name, as in a process without a terminal, is a normal answer and not an
        // error.
        if (name == nullptr)
            return std::nullopt;
        // Copied at once, since getlogin may return a static buffer that a later call overwrites.
        return std::string(name);
    }
};

class FileAccounts final : public ProcessAccounts {
public:
    FileAccounts(std::string passwd, std::string group) : passwd_(std::move(passwd)), group_(std::move(group)) {}

    std::vector<PosixUser> users() override { return read_passwd_file(passwd_); }
    std::vector<PosixGroup> groups() override { return read_group_file(group_); }

private:
    std::string passwd_;
    std::string group_;
};

// The errors that mean the database could not be read, not that it ended
// (some lookup modules leave ENOENT or others behind at the end).
bool is_read_failure(int error) { return error == EIO || error == EMFILE || error == ENFILE || error == ENOMEM; }

// Copies the text into owned strings, because the entry points into storage that the next library
// call or the end of the lookup buffer invalidates. A null gecos, home or shell becomes empty
// text; the name must not be null.
PosixUser user_of(const passwd& p) {
    return {p.pw_name,
            static_cast<std::uint32_t>(p.pw_uid),
            static_cast<std::uint32_t>(p.pw_gid),
            p.pw_gecos ? p.pw_gecos : "",
            p.pw_dir ? p.pw_dir : "",
            p.pw_shell ? p.pw_shell : ""};
}

PosixGroup group_of(const group& g) {
    PosixGroup out{g.gr_name, static_cast<std::uint32_t>(g.gr_gid), {}};
    // The member array ends with a null pointer; a null array counts as no members.
    for (char** m = g.gr_mem; m != nullptr && *m != nullptr; ++m)
        out.members.emplace_back(*m);
    return out;
}

// Calls a reentrant lookup (getpwnam_r and its kin) with a buffer that grows
// until the entry fits, and converts the entry while the buffer it points
// into lives; nothing when there is no such entry.
template <typename Entry, typename Lookup, typename Convert>
auto lookup(const char* what, Lookup&& call, Convert&& convert) -> std::optional<decltype(convert(Entry{}))> {
    std::vector<char> buffer(4096);
    for (;;) {
        Entry entry{};
        Entry* found = nullptr;
        const int r = call(&entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer was too small. It doubles from 4096 bytes, at most twelve times,
        // to 16777216 (1 << 24), and that limit keeps the loop finite.
        if (r == ERANGE && buffer.size() < (1u << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // The calls leave found null when no entry matches, while the code returned with it varies
        // between lookup modules, so found is tested before r.
        if (found != nullptr)
            return convert(*found);
        if (r != 0 && is_read_failure(r))
            throw AccountError(std::string(what) + " failed: " + std::strerror(r));
        return std::nullopt;
    }
}

// Runs one enumeration (getpwent, getgrent) from its start to its end.
template <typename Entry, typename Out, typename Convert>
std::vector<Out> enumerate(void (*open)(), Entry* (*next)(), void (*close)(), const char* what, Convert&& convert) {
    std::vector<Out> out;
    open();
    for (;;) {
        // A null entry means either the end or a failure, and only errno tells them apart. Without
        // this reset, a value left by earlier work could pass for a read failure.
        errno = 0;
        Entry* entry = next();
        if (entry == nullptr) {
            // Saved before close(), which may change errno.
            const int error = errno;
            close();
            if (is_read_failure(error))
                throw AccountError(std::string(what) + " failed: " + std::strerror(error));
            return out;
        }
        // The entry is converted before the next call to next(), which may reuse its storage.
        out.push_back(convert(*entry));
    }
}

class NssAccounts final : public ProcessAccounts {
public:
    std::vector<PosixUser> users() override {
        return enumerate<passwd, PosixUser>(::setpwent, ::getpwent, ::endpwent, "getpwent", user_of);
    }

    std::vector<PosixGroup> groups() override {
        auto out = enumerate<group, PosixGroup>(::setgrent, ::getgrent, ::endgrent, "getgrent", group_of);
        // A directory may give a user's groups only through the user's group
        // list; those memberships join the member lists here.
        for (const auto& user : users()) {
            // For a user with primary gid 100 and the list 100, 27, the 100 is skipped and the
            // name is appended to group 27 unless already listed there. A gid that matches no
            // enumerated group adds nothing.
            for (const std::uint32_t gid : group_list(user)) {
                if (gid == user.gid)
                    continue;  // the primary group is the entry's own
                for (auto& g : out)
                    if (g.gid == gid && std::find(g.members.begin(), g.members.end(), user.name) == g.members.end())
                        g.members.push_back(user.name);
            }
        }
        return out;
    }

    // The lambda binds the name and leaves the entry, buffer, size and result slot to lookup,
    // which may call it several times with a larger buffer.
    std::optional<PosixUser> find_user(const std::string& name) override {
        return lookup<passwd>(
            "getpwnam_r",
            [&](passwd* e, char* b, size_t n, passwd** r) { return ::getpwnam_r(name.c_str(), e, b, n, r); }, user_of);
    }
    std::optional<PosixUser> find_user(std::uint32_t uid) override {
        return lookup<passwd>(
            "getpwuid_r",
            [&](passwd* e, char* b, size_t n, passwd** r) { return ::getpwuid_r(static_cast<uid_t>(uid), e, b, n, r); },
            user_of);
    }
    std::optional<PosixGroup> find_group(const std::string& name) override {
        return lookup<group>(
            "getgrnam_r",
            [&](group* e, char* b, size_t n, group** r) { return ::getgrnam_r(name.c_str(), e, b, n, r); }, group_of);
    }
    std::optional<PosixGroup> find_group(std::uint32_t gid) override {
        return lookup<group>(
            "getgrgid_r",
            [&](group* e, char* b, size_t n, group** r) { return ::getgrgid_r(static_cast<gid_t>(gid), e, b, n, r); },
            group_of);
    }

private:
    static std::vector<std::uint32_t> group_list(const PosixUser& user) {
        int count = 32;
        std::vector<gid_t> ids(static_cast<size_t>(count));
        // count goes in as the capacity and comes out as the number of groups. glibc stores the
        // needed number when the buffer is too small; where count has not grown, the size doubles
        // instead, such as 32 to 64, so each retry has more room.
        while (::getgrouplist(user.name.c_str(), static_cast<gid_t>(user.gid), ids.data(), &count) < 0) {
            if (count <= static_cast<int>(ids.size()))
                count = static_cast<int>(ids.size()) * 2;
            ids.resize(static_cast<size_t>(count));
        }
        // count may be below the buffer's size, so it limits the copy.
        return {ids.begin(), ids.begin() + count};
    }
};

}  // namespace

// Only stores the paths; an unreadable file shows as AccountError from the first call that reads
// it.
std::unique_ptr<PosixAccounts> make_posix_accounts(const std::string& passwd_path, const std::string& group_path) {
    return std::make_unique<FileAccounts>(passwd_path, group_path);
}

std::unique_ptr<PosixAccounts> make_nss_accounts() { return std::make_unique<NssAccounts>(); }

std::unique_ptr<PosixAccounts> make_posix_accounts() {
    // The switch between the two: only a sandbox build reads files of its own.
    if (sandbox_root().empty())
        return make_nss_accounts();
    return make_posix_accounts(host_path("/etc/passwd"), host_path("/etc/group"));
}

}  // namespace ombrel
