// The vault's system audit entry on Windows, through the fake file security:
// the privilege, the trustee, and one entry however often the service starts.
#include <gtest/gtest.h>

#include "protection_test_fixture.h"

namespace ombrel::test {
namespace {

// Runs enforce_vault_auditing against the fixture's fake file security and then inspects the audit
// list, the call record and the write count it leaves behind. The fake and the captured log live
// as long as one test, while make() builds a new VaultProtection per call, so a repeated start
// finds what an earlier start wrote. The last test calls has_audit_entry directly, without the
// fixture.
constexpr std::uint8_t BOTH = AUDIT_SUCCESS_FLAG | AUDIT_FAILURE_FLAG;

// Returns a count, not a yes or no, so a duplicate entry fails the tests. The raw bytes are not
// compared, so an entry that was read and one that was added count alike.
std::size_t vault_entries(const AuditList& list, const Sid& sid) {
    std::size_t n = 0;
    for (const auto& e : list.entries)
        if (e.type == SYSTEM_AUDIT_ENTRY && e.sid == sid && e.mask == VAULT_AUDIT_MASK && e.flags == BOTH)
            ++n;
    return n;
}

TEST_F(ProtectionFixture, WindowsAddsTheEveryoneAuditEntryOnceOverManyStarts) {
    for (int start = 0; start < 3; ++start)
        make(Platform::Windows).enforce_vault_auditing();

    EXPECT_EQ(security->enabled_privileges, (std::set<std::string>{"SeSecurityPrivilege"}));
    const AuditList& list = security->lists.at(config.vault_path);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(vault_entries(list, security->accounts.at("Everyone")), 1u);
    EXPECT_TRUE(list.entries[0].raw.empty());
    EXPECT_EQ(security->writes, 1);
    // The first start makes four calls and the two later ones stop after the lookup, 4 + 3 + 3 =
    // 10. The list and the trustee's Sid are both needed to decide whether a write is due.
    EXPECT_EQ(security->calls,
              (std::vector<std::string>{"enable_privilege", "read", "lookup", "write", "enable_privilege", "read",
                                        "lookup", "enable_privilege", "read", "lookup"}));
    EXPECT_EQ(log.messages("INFO"), std::vector<std::string>(3, "Enforced auditing SACL on Vault."));
}

TEST_F(ProtectionFixture, WindowsKeepsOtherEntriesAndTreatsNearMatchesAsDifferent) {
    const Sid everyone = security->accounts.at("Everyone");
    const Sid other{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    AuditList existing;
    existing.revision = 4;
    // Each entry misses the wanted one in some field: trustee, flags, flags, mask, then type.
    // Flags must be equal as a whole, so the extra 0x03 bits make 0xC3 a different entry from
    // 0xC0.
    existing.entries = {
        {SYSTEM_AUDIT_ENTRY, BOTH, VAULT_AUDIT_MASK, other, {2, BOTH, 20, 0}},
        {SYSTEM_AUDIT_ENTRY, AUDIT_SUCCESS_FLAG, VAULT_AUDIT_MASK, everyone, {2, 0x40, 20, 0}},
        {SYSTEM_AUDIT_ENTRY, BOTH | 0x03, VAULT_AUDIT_MASK, everyone, {2, 0xC3, 20, 0}},  // inherited to children
        {SYSTEM_AUDIT_ENTRY, BOTH, 0x10000, everyone, {2, BOTH, 20, 0}},
        {0x07, BOTH, 0, {}, {7, BOTH, 8, 0, 1, 2, 3, 4}},  // an entry kind the service does not read
    };
    security->lists[config.vault_path] = existing;

    make(Platform::Windows).enforce_vault_auditing();

    const AuditList& list = security->lists.at(config.vault_path);
    ASSERT_EQ(list.entries.size(), existing.entries.size() + 1);
    EXPECT_EQ(list.revision, 4);
    // Comparing by index proves that the old entries keep their bytes and their order, with the
    // new one appended as the sixth.
    for (std::size_t i = 0; i < existing.entries.size(); ++i)
        EXPECT_EQ(list.entries[i].raw, existing.entries[i].raw);
    EXPECT_EQ(vault_entries(list, everyone), 1u);
    EXPECT_TRUE(list.entries.back().raw.empty());
}

TEST_F(ProtectionFixture, WindowsAnIdenticalEntryAlreadyThereIsLeftAlone) {
    AuditList existing;
    existing.entries = {
        {SYSTEM_AUDIT_ENTRY, BOTH, VAULT_AUDIT_MASK, security->accounts.at("Everyone"), {2, BOTH, 20, 0}}};
    security->lists[config.vault_path] = existing;
    make(Platform::Windows).enforce_vault_auditing();
    EXPECT_EQ(security->writes, 0);
    EXPECT_EQ(security->lists.at(config.vault_path).entries.size(), 1u);
    EXPECT_TRUE(log.contains("INFO Enforced auditing SACL on Vault."));
}

TEST_F(ProtectionFixture, WindowsWithoutVaultTouchesNothing) {
    fs::remove_all(config.vault_path);
    make(Platform::Windows).enforce_vault_auditing();
    EXPECT_TRUE(security->calls.empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ProtectionFixture, WindowsSecurityFailuresAreLoggedAndWriteNothing) {
    // The names follow the call order. The failing step being the last call recorded shows that
    // nothing ran after it; calls and log lines pile up over the passes, hence back().
    for (const std::string failing : {"enable_privilege", "read", "lookup", "write"}) {
        security->failing = {failing};
        security->lists.clear();
        make(Platform::Windows).enforce_vault_auditing();
        EXPECT_EQ(security->calls.back(), failing);
        EXPECT_TRUE(security->lists.empty()) << failing;
        EXPECT_EQ(log.messages("ERROR").back(),
                  "Failed to enforce vault auditing: " + failing + " failed: access denied");
    }
    EXPECT_FALSE(log.contains("Enforced auditing SACL on Vault."));
}

TEST(AuditList, IdentityIsTrusteeMaskAndFlags) {
    const Sid a{1, 2, 3}, b{1, 2, 4};
    AuditList list;
    list.entries = {{SYSTEM_AUDIT_ENTRY, BOTH, 5, a, {}}, {0x07, BOTH, 6, b, {}}};
    EXPECT_TRUE(has_audit_entry(list, a, 5, BOTH));
    EXPECT_FALSE(has_audit_entry(list, a, 5, AUDIT_FAILURE_FLAG));
    EXPECT_FALSE(has_audit_entry(list, a, 4, BOTH));
    // Trustee, mask and flags all match here, so the type alone decides.
    EXPECT_FALSE(has_audit_entry(list, b, 6, BOTH));  // not a system-audit entry
    EXPECT_FALSE(has_audit_entry(AuditList{}, a, 5, BOTH));
}

}  // namespace
}  // namespace ombrel::test
