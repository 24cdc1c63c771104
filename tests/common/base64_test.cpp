// Base64 of the report's embedded logo: RFC 4648's test vectors, padding of
// every length, and bytes of every value.
#include <gtest/gtest.h>
#include <string>

#include "text_util.h"

using namespace ombrel;

TEST(Base64, TheStandardsVectors) {
    // Lengths 0 to 6 cover each remainder of a division by 3: none gives no padding, one byte left
    // gives "==", two give "=".
    const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(base64_encode(bytes), text) << bytes;
}

TEST(Base64, HighBytesAndTheLastTwoLetters) {
    // The 24 bits split into 62, 63, 62, 63, the last two letters of the alphabet; sign-extended
    // bytes would spoil them.
    EXPECT_EQ(base64_encode(std::string("\xFB\xFF\xBF", 3)), "+/+/");
    // The explicit length keeps the zero bytes, where a C string would end.
    EXPECT_EQ(base64_encode(std::string("\x00\x00", 2)), "AAA=");
    EXPECT_EQ(base64_encode(std::string("\x89PNG\r\n\x1A\n", 8)), "iVBORw0KGgo=");
}
