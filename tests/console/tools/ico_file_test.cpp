// The Windows icon: the committed resources/ombrelauditicon.ico is a valid
// icon directory whose entries are the icon at 16, 32, 48 and 256 pixels, its
// largest entry is the committed PNG icon, and it is what the images tool writes.
#include "tools/ico_file.h"

#include <QImage>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "test_support.h"

using namespace ombrel;

namespace {

// The bytes are read low byte first: 0x20 then 0x01 gives 0x0120, or 288. The casts keep a byte of
// 0x80 or more from being sign-extended where char is signed. Nothing checks the range here, so
// callers must know that at + 1 lies inside the string.
unsigned get16(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
unsigned get32(const std::string& b, std::size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }

struct Entry {
    int width;
    int height;
    QImage image;
};

// The entries of an icon file; fails the test on a malformed directory.
std::vector<Entry> read_ico(const std::string& bytes) {
    std::vector<Entry> out;
    EXPECT_GE(bytes.size(), 6u);
    // EXPECT_GE records a failure but carries on, so this return is what keeps the header reads
    // below in bounds.
    if (bytes.size() < 6)
        return out;
    EXPECT_EQ(get16(bytes, 0), 0u);
    EXPECT_EQ(get16(bytes, 2), 1u);  // an icon, not a cursor
    const unsigned count = get16(bytes, 4);
    EXPECT_GE(bytes.size(), 6 + 16 * count);
    // The bound stops at the last whole 16-byte entry even if count claims more: 40 bytes hold the
    // header and two entries (6 + 32 = 38).
    for (unsigned i = 0; i < count && 6 + 16 * (i + 1) <= bytes.size(); ++i) {
        const std::size_t e = 6 + 16 * i;
        // A single byte cannot hold 256, so a stored 0 stands for that size.
        const int w = static_cast<unsigned char>(bytes[e]) == 0 ? 256 : static_cast<unsigned char>(bytes[e]);
        const int h = static_cast<unsigned char>(bytes[e + 1]) == 0 ? 256 : static_cast<unsigned char>(bytes[e + 1]);
        EXPECT_EQ(get16(bytes, e + 4), 1u);
        EXPECT_EQ(get16(bytes, e + 6), 32u);
        const unsigned size = get32(bytes, e + 8), offset = get32(bytes, e + 12);
        EXPECT_LE(static_cast<std::size_t>(offset) + size, bytes.size());
        QImage image;
        // Widening before the addition keeps a huge offset plus size from wrapping round in 32
        // bits and passing the check.
        if (static_cast<std::size_t>(offset) + size <= bytes.size())
            image.loadFromData(reinterpret_cast<const uchar*>(bytes.data() + offset), static_cast<int>(size), "PNG");
        // An entry whose image did not load is still added, with a null image, so indexes match
        // the directory.
        out.push_back({w, h, image});
    }
    return out;
}

const std::string COMMITTED_ICO = std::string(OMBREL_RESOURCE_SOURCE_DIR) + "/ombrelauditicon.ico";

}  // namespace

TEST(WindowsIcon, TheCommittedIconHoldsTheFourSizesOfTheIcon) {
    const auto entries = read_ico(test::read_file(COMMITTED_ICO));
    // This must be an ASSERT, as sizes[i] and entries[3] below rely on exactly four entries.
    ASSERT_EQ(entries.size(), 4u);
    const int sizes[] = {16, 32, 48, 256};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].width, sizes[i]);
        EXPECT_EQ(entries[i].height, sizes[i]);
        ASSERT_FALSE(entries[i].image.isNull()) << "entry " << i << " is no PNG";
        EXPECT_EQ(entries[i].image.size(), QSize(sizes[i], sizes[i]));
    }
    const QImage png(QString::fromStdString(std::string(OMBREL_RESOURCE_SOURCE_DIR) + "/ombrelauditicon.png"));
    // QImage equality also compares formats, so both sides are converted to one first.
    EXPECT_EQ(entries[3].image.convertToFormat(QImage::Format_ARGB32), png.convertToFormat(QImage::Format_ARGB32));
}

TEST(WindowsIcon, TheImagesToolWritesTheCommittedIcon) {
    test::TempDir dir;
    const auto result = make_system_runner()->run(Command{{OMBREL_MAKE_IMAGES, dir.str()}});
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_EQ(test::read_file(dir.path() / "ombrelauditicon.ico"), test::read_file(COMMITTED_ICO));
}

TEST(WindowsIcon, AnImageBeyond256PixelsIsRefused) {
    QImage big(257, 16, QImage::Format_ARGB32);
    big.fill(Qt::red);
    QImage small(16, 16, QImage::Format_ARGB32);
    small.fill(Qt::blue);
    // One oversized side, here the width, empties the whole result, even with a valid image listed
    // first.
    EXPECT_TRUE(ico_file({small, big}).isEmpty());
    const QByteArray one = ico_file({small});
    const auto entries = read_ico(one.toStdString());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].image.pixelColor(3, 3), QColor(Qt::blue));
}
