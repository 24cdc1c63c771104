// The console's plain-C++ text rules checked against Qt's own, which the
// widgets use: lower-casing over every code point, the reading of UTF-8
// (malformed bytes too), the number pattern and the order of the sort keys.
// Also: the committed lower-casing table is what its generator writes from
// Debian's Unicode data.
#include "core/unicode_text.h"

#include <QRegularExpression>
#include <QString>

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <random>

#include "core/ombrel_utils.h"
#include "platform/process.h"
#include "test_support.h"

using namespace ombrel;

namespace {

std::string utf8_of(char32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
}

// Leaves out the surrogates, U+D800 to U+DFFF, which have no valid UTF-8 form, and anything above
// U+10FFFF. The loops over code points skip what this refuses.
bool is_scalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// QString stores UTF-16, where a character above U+FFFF takes two units. toUcs4 joins them again,
// so the result compares one to one with text held as code points.
std::u32string points_of(const QString& q) {
    std::u32string out;
    for (const char32_t c : q.toUcs4())
        out += c;
    return out;
}

// The number pattern as the console read it with Qt: a regular expression
// over the trimmed text, then Qt's own conversion.
std::optional<double> qt_read_number(const QString& text) {
    // Static, so that the pattern is compiled once for the many thousands of calls made below.
    static const QRegularExpression literal(
        QStringLiteral("^[+-]?(([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?|inf|infinity|nan)$"),
        QRegularExpression::CaseInsensitiveOption);
    const QString t = text.trimmed();
    if (!literal.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (ok)
        return value;
    const QString word = t.toLower();
    const bool negative = word.startsWith('-');
    if (word.contains(QStringLiteral("inf")))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return std::numeric_limits<double>::quiet_NaN();
}

void expect_same_number(const std::string& text) {
    const auto ours = read_number(text);
    const auto qt = qt_read_number(QString::fromStdString(text));
    // Agreeing on a refusal counts as a match. A failed ASSERT leaves only this helper, so the
    // calling loop goes on to its next text.
    ASSERT_EQ(ours.has_value(), qt.has_value()) << "text: " << text;
    if (!ours)
        return;
    // NaN is not equal to itself, so it needs its own check. Other values must match exactly, with
    // no tolerance.
    if (std::isnan(*qt)) {
        EXPECT_TRUE(std::isnan(*ours)) << "text: " << text;
    } else {
        EXPECT_EQ(*ours, *qt) << "text: " << text;
    }
}

}  // namespace

TEST(UnicodeText, EveryCodePointLowerCasesAsQtDoes) {
    std::size_t differing = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!is_scalar(c))
            continue;
        // After a letter, so that Qt keeps a U+FEFF (at the start it reads as a byte-order mark).
        std::u32string ours = U"x";
        // The leading letter is already in lower case on our side, while Qt receives a capital X
        // and lowers it along with the character under test. Both results therefore begin with
        // "x".
        append_lower(ours, c);
        const char32_t text[] = {U'X', c};
        const std::u32string qt = points_of(QString::fromUcs4(text, 2).toLower());
        if (ours != qt) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
            // A wrong table could differ in thousands of places, so the loop gives up at the 21st
            // difference.
            if (++differing > 20)
                break;
        }
    }
    EXPECT_EQ(differing, 0u);
}

TEST(UnicodeText, TextLowerCasesAsQtDoes) {
    // U+10400, the Deseret letter, lies above U+FFFF and takes two units in Qt's strings. The
    // Greek text ends in a capital sigma, a letter with a separate lower-case form for the end of
    // a word, and ours must make the same choice as Qt.
    const std::vector<std::string> texts = {"MiXeD Case",
                                            "\xC3\x89t\xC3\xA9 \xC3\x80 PARIS",
                                            "\xC4\xB0stanbul",  // İ: two code points
                                            "\xCE\xA3\xCE\x91\xCE\xA3",
                                            "\xF0\x90\x90\x80 Deseret",
                                            "\xEF\xBC\xA1\xEF\xBC\xA2"};
    for (const auto& text : texts)
        EXPECT_EQ(lower_utf8(text), QString::fromStdString(text).toLower().toStdString()) << text;
}

// Beyond sequences cut short, the list holds an overlong form (C0 AF), an encoded surrogate (ED A0
// 80) and values past U+10FFFF (F4 90 80 80 would be U+110000). Both sides must agree on how many
// replacement characters each yields, not only on refusing it. The literals are split because "a"
// and "b" are hex digits and would join the escape before them.
TEST(UnicodeText, Utf8ReadsAsQtReadsIt) {
    // Malformed sequences, mid-text and at the end, a byte-order mark, a NUL.
    std::vector<std::string> texts = {
        "\x80"
        "a",
        "\xC3"
        "a",
        "\xE2\x82"
        "a",
        "\xC0\xAF"
        "a",
        "\xED\xA0\x80"
        "a",
        "\xF5\x80\x80\x80",
        "\xF4\x90\x80\x80",
        "\xF0\x9F\x98"
        "a",
        "\xE0\x80\x80",
        "a\xE2\x82",
        "a\xC3",
        "a\xF0\x9F\x98",
        "a\xF0",
        "a\xED\xA0",
        "\xEF\xBB\xBF"
        "a",
        "a\xEF\xBB\xBF"
        "b",
        std::string("a\0b", 3),
        "\xF0\x9F\x98\x80 ok",
        "\xFF\xFE"};
    // The seed is fixed, and the standard defines this generator's output, so a failing text comes
    // back on the next run.
    std::mt19937 random(26);
    for (int i = 0; i < 3000; ++i) {
        std::string s(static_cast<std::size_t>(random() % 12), '\0');
        // Half of the bytes are drawn from 0x80 up and half from the full range, so about three in
        // four are not ASCII. Even draws would give fewer of the broken multi-byte sequences this
        // test is after.
        for (char& ch : s)
            ch = static_cast<char>(random() % 2 ? 0x80 + random() % 0x80 : random() % 0x100);
        texts.push_back(s);
    }
    for (const auto& text : texts) {
        const std::u32string ours = decode_utf8(text);
        const std::u32string qt = points_of(QString::fromStdString(text));
        // PrintToString escapes the bytes, so malformed text stays readable in the failure
        // message.
        EXPECT_EQ(ours, qt) << ::testing::PrintToString(text);
        // Lower-casing has to read the same malformed bytes, so its output must carry the same
        // replacement characters as Qt's.
        EXPECT_EQ(lower_utf8(text), QString::fromStdString(text).toLower().toStdString());
    }
}

TEST(UnicodeText, WhiteSpaceIsQtsOverEveryCodePoint) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!is_scalar(c))
            continue;
        // QString::trimmed strips these same characters, so the reference number reader above
        // depends on this set. The ASSERT stops at the first difference.
        ASSERT_EQ(is_unicode_space(c), QChar::isSpace(c)) << "U+" << std::hex << static_cast<unsigned>(c);
    }
}

TEST(UnicodeText, NumbersReadAsQtReadThem) {
    // Several texts sit at the edges of a double: 4.9e-324 rounds to the smallest positive value,
    // 2e-324 is less than half of that, and 1.8e308 is just above the largest. A full-width digit
    // is refused, as the pattern takes only 0 to 9. U+FEFF before the digit is dropped as a
    // byte-order mark, but after it the character stays and, not being white space, spoils the
    // number.
    const std::vector<std::string> texts = {"10",
                                            " 2.5",
                                            "1e1 ",
                                            "-3",
                                            ".5",
                                            "+7",
                                            "1.",
                                            ".",
                                            "",
                                            " ",
                                            "1e",
                                            "1e+",
                                            "e5",
                                            "0x10",
                                            "1,5",
                                            "--1",
                                            "inf",
                                            "-INF",
                                            "Infinity",
                                            "-infinity",
                                            "+inf",
                                            "nan",
                                            "-nan",
                                            "NaN",
                                            "nanx",
                                            "1e999",
                                            "-1e999",
                                            "1e-999",
                                            "1e-310",
                                            "4.9e-324",
                                            "2e-324",
                                            "1.7976931348623157e308",
                                            "1.8e308",
                                            "0e-999",
                                            "00000000000000000000000000000000000000001",
                                            "\t\n 42 \r",
                                            "1 2",
                                            "\xC2\xA0"
                                            "5",
                                            "5\xE3\x80\x80",
                                            "\xE2\x80\xA8"
                                            "-1.5e3\xE2\x80\xA9",
                                            "\xC2\x85"
                                            "3",
                                            "\xEF\xBC\x91",
                                            "\xEF\xBB\xBF"
                                            "1",
                                            "1\xEF\xBB\xBF",
                                            "\xC3\xA9",
                                            "N/A",
                                            "\x80"
                                            "1"};
    for (const auto& text : texts)
        expect_same_number(text);
    // A character of every kind around a digit.
    for (char32_t c = 0; c <= 0x10FFFF; c += (c < 0x3100 ? 1 : 97)) {
        // Below U+3100 the loop tries each code point, and above that one in 97 to save time. The
        // last white-space character, U+3000, is inside the dense part.
        if (!is_scalar(c))
            continue;
        // The side matters: "-" before the digit gives -1, but after it the text is refused, while
        // "." is accepted on both sides, as .1 and 1.
        expect_same_number(utf8_of(c) + "1");
        expect_same_number("1" + utf8_of(c));
    }
}

// QString compares UTF-16 units, not code points. U+1F600 is stored as D83D DE00 and so sorts
// before U+E000 and U+FF21, although its number is higher. Comparing plain UTF-8 bytes would put
// it after them.
TEST(UnicodeText, SortKeysOrderAsQtsLowerCasedStrings) {
    std::vector<std::string> texts = {"b",
                                      "A",
                                      "a",
                                      "B",
                                      "",
                                      "\xC3\xA9t\xC3\xA9",
                                      "\xC3\x89T\xC3\x89",
                                      "\xEF\xBC\xA1",  // U+FF21: above the code points beyond U+FFFF
                                      "\xF0\x9F\x98\x80",
                                      "\xF0\x90\x90\x80",
                                      "\xEE\x80\x80",
                                      "\xED\x9F\xBF",
                                      "\xC4\xB0",
                                      "i\xCC\x87",
                                      "z",
                                      "\x80",
                                      "\xEF\xBF\xBD"};
    std::mt19937 random(7);
    // The picks lie on both sides of the surrogate range and above U+FFFF, where the two orders
    // disagree, along with letters that change when lowered.
    const char32_t picks[] = {0x41, 0x7A, 0xC9, 0x130, 0x3A3, 0x400, 0xD7FF, 0xE000, 0xFF21, 0xFFFD, 0x10400, 0x1F600};
    for (int i = 0; i < 400; ++i) {
        std::string s;
        // The count runs from n down to 0 inclusive, so a text has one to four characters.
        for (int n = static_cast<int>(random() % 4); n >= 0; --n)
            s += utf8_of(picks[random() % std::size(picks)]);
        texts.push_back(s);
    }
    for (const auto& a : texts) {
        const QString qa = QString::fromStdString(a).toLower();
        for (const auto& b : texts) {
            const QString qb = QString::fromStdString(b).toLower();
            // Each pair is met in both orders, so equal keys are tested too: if neither is less,
            // they are equal. That covers the two spellings of "été", U+0130 against "i" with
            // U+0307, and a stray 0x80 against U+FFFD, which it is read as.
            ASSERT_EQ(sort_key(a) < sort_key(b), qa < qb)
                << ::testing::PrintToString(a) << " " << ::testing::PrintToString(b);
        }
    }
}

TEST(UnicodeText, TheCommittedTableIsWhatTheGeneratorWrites) {
    test::TempDir dir;
    // The generator writes into a temporary folder, so the committed table is only read.
    const std::string out = (dir.path() / "table.inc").string();
    const std::string generator = std::string(OMBREL_BINARY_DIR) + "/console/ombrel_make_lower_table";
    // Needs the generator to be built already and the system's Unicode data to be installed. If
    // that data changes its lower-case mappings, the comparison below fails until the table is
    // written again.
    const auto result = make_system_runner()->run(Command{{generator, "/usr/share/unicode", out}});
    ASSERT_EQ(result.exit_code, 0) << result.out;
    const std::string written = test::read_file(out);
    // Checks one known row, U+0130, which lowers to two code points. Without it, two empty files
    // would pass the comparison that follows.
    EXPECT_THAT(written, ::testing::HasSubstr("{0x0130, {0x0069, 0x0307, 0x0000}},"));
    EXPECT_EQ(written, test::read_file(OMBREL_LOWER_TABLE));
}
