// The vault's integrity verdicts over real files: a file whose bytes still
// give the recorded hash, an edited byte, a file never recorded, a file that
// is gone, the digest cache keyed by identity, size and both times, and cancelling.
#include "core/vault_integrity.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

#include "sha256.h"
#include "test_support.h"

namespace ombrel::test {
namespace {

// Writes files into a fresh temporary vault, passes their recorded hashes to the verifier and
// compares the verdicts. save returns the digest as soon as the file is written, so any later edit
// counts as a change against the recorded map. Calls through verdict share the fixture's cache_,
// so an earlier call in a test decides whether a later one reads the file again. vault_row builds
// rows with the "Vault: " and "Hash: " prefixes that recorded_vault_hashes strips.
HealthCheckRow vault_row(const std::string& name, const std::string& hash) {
    return {.check_name = "Vault: " + name,
            .status = "ARCHIVED",
            .details = "Hash: " + hash,
            .last_checked = "2025-03-14 10:15:00"};
}

// GoogleTest makes a new fixture object for each test, so no file or cached digest passes from one
// test to the next.
class VaultIntegrityTest : public ::testing::Test {
protected:
    TempDir dir_;
    // Must stay below dir_: members are initialised in order of declaration, and this path is
    // built from dir_.
    fs::path vault_ = dir_.path() / "Vault";
    DigestCache cache_;

    void SetUp() override { fs::create_directories(vault_); }

    // The digest is taken from the bytes on disk by sha256_file_hex, not by hash_file_cancellable,
    // which a later test compares with it.
    std::string save(const std::string& name, const std::string& content) {
        write_file(vault_ / name, content);
        return sha256_file_hex((vault_ / name).string());
    }

    // EXPECT_TRUE records a failure but goes on, so the fallback value keeps an empty result from
    // being dereferenced.
    Integrity verdict(const std::string& name, const std::map<std::string, std::string>& recorded) {
        const auto r = verify_vault_file(vault_, name, recorded, cache_);
        EXPECT_TRUE(r.has_value());
        return r ? r->verdict : Integrity::Unreadable;
    }
};

TEST(RecordedVaultHashes, TakesOnlyVaultRowsAndStripsTheirPrefixes) {
    // The second row has another prefix and the fourth a lower-case one, so both drop out.
    // "Vault:odd" has no space after the colon and "no prefix" lacks "Hash: ", so that row is
    // taken with both texts uncut.
    const std::vector<HealthCheckRow> rows = {
        vault_row("20250314_101500_audit.log", "ab12"),
        {"Storage: Vault Capacity", "PASS", "Hash: not a vault row", ""},
        {"Vault:odd", "ARCHIVED", "no prefix", ""},
        {"vault: lower", "ARCHIVED", "Hash: cd", ""},
    };
    const auto hashes = recorded_vault_hashes(rows);
    const std::map<std::string, std::string> expected = {{"20250314_101500_audit.log", "ab12"},
                                                         {"Vault:odd", "no prefix"}};
    EXPECT_EQ(hashes, expected);
}

TEST(IntegrityText, NamesEachVerdict) {
    // STREQ compares the characters; a plain EQ on C strings would compare the pointers.
    EXPECT_STREQ(integrity_text(Integrity::Verified), "Verified");
    EXPECT_STREQ(integrity_text(Integrity::Modified), "MODIFIED");
    EXPECT_STREQ(integrity_text(Integrity::NotRecorded), "Not recorded");
    EXPECT_STREQ(integrity_text(Integrity::Unreadable), "Unreadable");
}

TEST_F(VaultIntegrityTest, VerdictsOfSavedEditedUnrecordedAndRemovedFiles) {
    const std::string content(10000, 'x');
    std::map<std::string, std::string> recorded;
    recorded["kept.log"] = save("kept.log", content);
    recorded["edited.log"] = save("edited.log", content);
    recorded["gone.log"] = save("gone.log", content);
    // The returned hash is dropped, so this file exists in the vault without an entry in recorded.
    save("copied-in.log", content);
    // One byte in the middle changes; the size stays.
    std::string edited = content;
    edited[5000] = 'y';
    write_file(vault_ / "edited.log", edited);
    // The recorded hash stays in the map, so the verdict must come from the failed read and not
    // from a missing entry.
    fs::remove(vault_ / "gone.log");

    EXPECT_EQ(verdict("kept.log", recorded), Integrity::Verified);
    EXPECT_EQ(verdict("edited.log", recorded), Integrity::Modified);
    EXPECT_EQ(verdict("copied-in.log", recorded), Integrity::NotRecorded);
    // Called directly because verdict drops the error text. A missing file still gives a result,
    // with its reason in error, and not an empty optional.
    const auto gone = verify_vault_file(vault_, "gone.log", recorded, cache_);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->verdict, Integrity::Unreadable);
    EXPECT_FALSE(gone->error.empty());
}

TEST_F(VaultIntegrityTest, RecordedHashesInUpperCaseStillMatch) {
    std::string hash = save("a.log", "abc");
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : hash)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(verdict("a.log", {{"a.log", hash}}), Integrity::Verified);
}

TEST_F(VaultIntegrityTest, TheCacheSkipsUnchangedFilesAndRereadsChangedOnes) {
    const std::map<std::string, std::string> recorded = {{"a.log", save("a.log", "original content")}};
    EXPECT_EQ(verdict("a.log", recorded), Integrity::Verified);
    EXPECT_EQ(cache_.size(), 1u);
    // The same path text that the verifier uses as its key; with another spelling, the digests
    // stored by hand below would go unnoticed.
    const std::string key = (vault_ / "a.log").string();

    // Unchanged: the cached digest answers and the bytes are not read (a
    // digest put into the cache by hand is what the verdict follows).
    cache_.store(key, *file_stamp(key), std::string(64, '0'));
    // The file still matches its recorded hash, so Modified can only come from the digest planted
    // in the cache.
    EXPECT_EQ(verdict("a.log", recorded), Integrity::Modified);
    cache_.store(key, *file_stamp(key), recorded.at("a.log"));
    EXPECT_EQ(verdict("a.log", recorded), Integrity::Verified);

    // Edited at the same size and given its old modification time back (as
    // `touch -r` does): the change time moved, so the file is read again.
    const auto time = fs::last_write_time(vault_ / "a.log");
    // The pause lets the clock behind file times move on, so the new change time differs from the
    // cached one even where that clock is coarse.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Both texts are 16 bytes long, so the size cannot give the edit away.
    write_file(vault_ / "a.log", "ORIGINAL CONTENT");
    fs::last_write_time(vault_ / "a.log", time);
    EXPECT_EQ(verdict("a.log", recorded), Integrity::Modified);

    // Put right, then swapped for another file of the same size and time.
    write_file(vault_ / "a.log", "original content");
    EXPECT_EQ(verdict("a.log", recorded), Integrity::Verified);
    write_file(vault_ / "b.log", "original CONTENT");
    fs::last_write_time(vault_ / "b.log", time);
    // The rename puts a different file under the same path, so the identity in the stamp changes
    // while the cache key stays the same.
    fs::rename(vault_ / "b.log", vault_ / "a.log");
    EXPECT_EQ(verdict("a.log", recorded), Integrity::Modified);
}

TEST_F(VaultIntegrityTest, VerifyReportsProgressInOrderAndStopsWhenCancelled) {
    std::map<std::string, std::string> recorded;
    const std::vector<std::string> names = {"1.log", "2.log", "3.log"};
    for (const auto& n : names)
        recorded[n] = save(n, "content of " + n);
    std::vector<std::pair<std::size_t, std::string>> seen;
    const auto all = verify_vault(vault_, names, recorded, cache_, nullptr,
                                  [&](std::size_t done, std::size_t total, const IntegrityResult& r) {
                                      EXPECT_EQ(total, 3u);
                                      seen.emplace_back(done, r.filename);
                                  });
    ASSERT_EQ(all.size(), 3u);
    for (const auto& r : all)
        EXPECT_EQ(r.verdict, Integrity::Verified);
    // The first number counts finished files and includes the one being reported, so it runs from
    // 1 to 3.
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::string>>{{1, "1.log"}, {2, "2.log"}, {3, "3.log"}}));

    // cache_ already holds all three digests, so only an empty cache can show how many files were
    // hashed before the stop.
    DigestCache fresh;
    std::atomic<bool> cancel{false};
    const auto some = verify_vault(vault_, names, recorded, fresh, &cancel,
                                   [&](std::size_t done, std::size_t, const IntegrityResult&) {
                                       // The flag is set while the first file is being reported,
                                       // so the run ends before the second: one result and one
                                       // cached digest.
                                       if (done == 1)
                                           cancel = true;
                                   });
    EXPECT_EQ(some.size(), 1u);
    EXPECT_EQ(fresh.size(), 1u);
}

TEST_F(VaultIntegrityTest, StreamedHashMatchesTheCollectorsOverSeveralBlocks) {
    // 204807 bytes: the 7 beyond a whole number of KiB leave a short last read for any block size
    // of whole KiB.
    std::string big(200 * 1024 + 7, '\0');
    // The pattern repeats every 251 bytes, so blocks of a power-of-two size start at different
    // points in it, and a swapped or repeated block would change the digest.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 % 251);
    const std::string expected = save("big.bin", big);
    EXPECT_EQ(hash_file_cancellable(vault_ / "big.bin"), expected);
    std::atomic<bool> cancel{true};
    // A cancelled hash gives an empty optional, while a file that cannot be opened throws, so
    // callers can tell the two apart.
    EXPECT_FALSE(hash_file_cancellable(vault_ / "big.bin", &cancel).has_value());
    EXPECT_THROW(hash_file_cancellable(vault_ / "missing.bin"), HashError);
}

}  // namespace
}  // namespace ombrel::test
