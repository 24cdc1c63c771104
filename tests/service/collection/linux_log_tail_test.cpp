// Reading growing logs: complete lines from an offset, overlong lines, the
// read position's text, the resume decision, and the UTF-8 repair.
#include <gtest/gtest.h>

#include "log_tail.h"
#include "test_support.h"
#include "utf8_repair.h"

namespace ombrel {
namespace {

using test::write_file;

std::vector<std::string> read_all(LineReader& reader) {
    std::vector<std::string> lines;
    while (const auto line = reader.next())
        lines.emplace_back(*line);
    return lines;
}

TEST(LineReader, CompleteLinesFromAnOffset) {
    test::TempDir dir;
    const std::string path = dir.str("log");
    write_file(path, "one\n\ntwo\r\nthree-half");
    auto file = LogFile::open(path);
    ASSERT_TRUE(file);
    LineReader reader(*file, 0);
    EXPECT_EQ(read_all(reader), (std::vector<std::string>{"one", "", "two\r"}));
    EXPECT_EQ(reader.offset(), 10u);  // the half line is left for later
    EXPECT_EQ(reader.line_start(), 5u);

    LineReader later(*file, 4);
    EXPECT_EQ(read_all(later), (std::vector<std::string>{"", "two\r"}));
    LineReader at_end(*file, file->size());
    EXPECT_FALSE(at_end.next());
}

TEST(LineReader, LinesAcrossBlocksAndOverlongLines) {
    test::TempDir dir;
    const std::string path = dir.str("log");
    const std::string big(LineReader::BLOCK + 123, 'x');  // longer than one block
    write_file(path, "a\n" + big + "\nb\n" + std::string(5000, 'y') + "\nc\n" + std::string(3000, 'z'));
    auto file = LogFile::open(path);
    LineReader reader(*file, 0);
    EXPECT_EQ(read_all(reader), (std::vector<std::string>{"a", big, "b", std::string(5000, 'y'), "c"}));

    // With a limit of 1000 bytes the long lines are passed over whole, and an
    // unfinished overlong line keeps the offset at its start.
    LineReader limited(*file, 0, 1000);
    EXPECT_EQ(read_all(limited), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(limited.offset(), file->size() - 3000);
}

TEST(LogFile, MissingAndUnreadable) {
    test::TempDir dir;
    EXPECT_EQ(LogFile::open(dir.str("none")), nullptr);
    EXPECT_THROW(LogFile::open(dir.str()), std::system_error);  // a folder
}

TEST(ReadPosition, TextRoundTripAndGarbage) {
    const ReadPosition p{{64769, 1234567}, 98765, 18446744073709551615ULL};
    EXPECT_EQ(format_read_position(p), "64769:1234567:98765:18446744073709551615");
    EXPECT_EQ(parse_read_position(format_read_position(p)), p);
    for (const char* bad : {"", "1:2:3", "1:2:3:4:5", "a:2:3:4", "1:2:3:4 ", "-1:2:3:4", "1::3:4"})
        EXPECT_FALSE(parse_read_position(bad)) << bad;
}

TEST(PlanTail, ResumesOnlyTheSameUnchangedFile) {
    test::TempDir dir;
    const std::string path = dir.str("audit.log");
    write_file(path, "line one\nline two\n");
    const ReadPosition saved = position_in(*LogFile::open(path), 9);
    const auto starts = [&](const std::optional<ReadPosition>& position) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;  // (size, start) of each segment
        for (const auto& s : plan_tail(path, LogFile::open(path), position, {path}))
            out.emplace_back(s.file->size(), s.start);
        return out;
    };
    using Plan = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(starts(saved), (Plan{{18, 9}}));
    EXPECT_EQ(starts(std::nullopt), (Plan{{18, 0}}));

    test::append_file(path, "line three\n");  // grown: go on
    EXPECT_EQ(starts(saved), (Plan{{29, 9}}));
    write_file(path, "LINE ONE\nline two\nline three\n");  // same size, new start: reread
    EXPECT_EQ(starts(saved), (Plan{{29, 0}}));
    write_file(path, "line");  // shrunk: reread
    EXPECT_EQ(starts(saved), (Plan{{4, 0}}));

    // Renamed away: finish the old file, then the new one from its start.
    write_file(path, "line one\nline two\n");
    const ReadPosition before = position_in(*LogFile::open(path), 9);
    std::filesystem::rename(path, path + ".1");
    write_file(path, "fresh\n");
    EXPECT_EQ(starts(before), (Plan{{18, 9}, {6, 0}}));
    // ... unless the old file sits at another path of the same source.
    const auto plan = plan_tail(path, LogFile::open(path), before, {path, path + ".1"});
    EXPECT_EQ(plan.size(), 1u);
}

// A log file that counts the bytes read from it.
class CountingFile final : public LogFile {
public:
    explicit CountingFile(std::unique_ptr<LogFile> file) : file_(std::move(file)) {}
    FileIdentity identity() const override { return file_->identity(); }
    std::uint64_t size() const override { return file_->size(); }
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t n) const override {
        const std::size_t got = file_->read_at(offset, buffer, n);
        bytes_read += got;
        return got;
    }
    mutable std::uint64_t bytes_read = 0;

private:
    std::unique_ptr<LogFile> file_;
};

TEST(PlanTail, NothingNewResumesAtTheSavedEndAndReadsNoByte) {
    test::TempDir dir;
    const std::string path = dir.str("audit.log");
    write_file(path, "line one\nline two\n");
    // The last pass read everything: its position is the end of the file.
    const ReadPosition saved = position_in(*LogFile::open(path), 18);
    auto plan = plan_tail(path, std::make_unique<CountingFile>(LogFile::open(path)), saved, {path});
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].start, 18u);
    auto& file = static_cast<CountingFile&>(*plan[0].file);
    file.bytes_read = 0;  // the resume check itself reads the file's head
    LineReader reader(file, plan[0].start);
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.offset(), 18u);
    EXPECT_EQ(file.bytes_read, 0u);
}

TEST(RepairUtf8, AsciiPassesThroughAndBadBytesAreReplaced) {
    std::string scratch;
    const std::string ascii = "type=USER_LOGIN msg=audit(1.5:1): acct=\"alice\"";
    EXPECT_EQ(repair_utf8(ascii, scratch).data(), ascii.data());  // no copy
    const std::string R = "\xEF\xBF\xBD";
    EXPECT_EQ(repair_utf8("caf\xC3\xA9 \xE2\x82\xAC", scratch), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(repair_utf8("a\xFF"
                          "b\xC3",
                          scratch),
              "a" + R + "b" + R);
}

}  // namespace
}  // namespace ombrel
