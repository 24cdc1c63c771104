// The SHA-256 unit: known digests, block boundaries, and unreadable files.
#include "sha256.h"

#include <gtest/gtest.h>

#include "recording_runner.h"
#include "test_support.h"

namespace ombrel::test {
namespace {

std::string digest_of(const std::string& text) {
    Sha256 d;
    d.update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return to_hex(d.finish());
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(digest_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes, the 0x80 byte and the 8-byte length make 65, one more than a 64-byte SHA-256
    // block, so the padding needs a second block.
    EXPECT_EQ(digest_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, FilesOfEverySizeAroundTheBlockMatchSha256sum) {
    TempDir tmp;
    auto runner = make_system_runner();
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, HASH_BLOCK_SIZE - 1, HASH_BLOCK_SIZE,
                                   HASH_BLOCK_SIZE + 1, 5 * HASH_BLOCK_SIZE + 77}) {
        std::string content;
        // Since 7919 is odd, any 256 consecutive bytes take every value, zero and newline
        // included. Adding size shifts the pattern: the one-byte file holds the value 1.
        for (std::size_t i = 0; i < size; ++i)
            content += static_cast<char>((i * 7919 + size) % 256);
        const fs::path file = tmp.path() / ("f" + std::to_string(size));
        write_file(file, content);
        // sha256sum prints the 64 hex digits first and the file name after them; only the digits
        // are kept.
        const std::string expected = runner->run(Command{{"sha256sum", file.string()}}).out.substr(0, 64);
        EXPECT_EQ(sha256_file_hex(file.string()), expected) << size << " bytes";
        // Reading the file must give the same digest as hashing its content in a single update.
        EXPECT_EQ(sha256_file_hex(file.string()), digest_of(content));
    }
}

TEST(Sha256, MissingOrUnreadableFileIsAnErrorNotTheEmptyDigest) {
    TempDir tmp;
    // A file that cannot be opened has to throw, or it would pass for an empty one.
    EXPECT_THROW(sha256_file_hex(tmp.str("absent")), HashError);
    EXPECT_THROW(sha256_file_hex(tmp.str()), HashError);  // a folder opens but does not read
}

}  // namespace
}  // namespace ombrel::test
