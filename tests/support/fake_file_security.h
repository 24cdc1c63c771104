// A FileSecurity for tests: audit lists kept in memory by path, accounts
// from a table, and a record of every call. A call named in `failing`
// throws SecurityError.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/file_security.h"

namespace ombrel::test {

class FakeFileSecurity final : public FileSecurity {
public:
    std::map<std::string, AuditList> lists;
    std::map<std::string, Sid> accounts{{"Everyone", Sid{1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}}};
    std::set<std::string> enabled_privileges;
    std::set<std::string> failing;  // "enable_privilege", "read", "write", "lookup"
    std::vector<std::string> calls;
    int writes = 0;

    void enable_privilege(const std::string& name) override {
        note("enable_privilege");
        enabled_privileges.insert(name);
    }
    AuditList read_audit_list(const std::string& path) override {
        note("read");
        const auto it = lists.find(path);
        return it == lists.end() ? AuditList{} : it->second;
    }
    void write_audit_list(const std::string& path, const AuditList& list) override {
        note("write");
        ++writes;
        lists[path] = list;
    }
    Sid lookup_account_name(const std::string& name) override {
        note("lookup");
        const auto it = accounts.find(name);
        if (it == accounts.end())
            throw SecurityError("LookupAccountName " + name + " failed: no such account");
        return it->second;
    }

private:
    void note(const std::string& call) {
        calls.push_back(call);
        if (failing.count(call) != 0)
            throw SecurityError(call + " failed: access denied");
    }
};

}  // namespace ombrel::test
