// Unit tests of base64: every padding both ways, line breaks skipped when
// decoding, and texts that are not base64 refused.

#include "yamldb/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64Test, EncodesAndDecodesEveryPadding) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xFF\xFE", 3), "AP/+"},
      {"\xFB\xEF\xBE", "++++"},
      {"\xFF\xFF\xFF", "////"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = "kept ";
    appendBase64(out, c.bytes);
    EXPECT_EQ(out, std::string("kept ") + c.text);
    EXPECT_EQ(base64Size(c.bytes.size()), std::string(c.text).size());
    std::string back = "replaced";
    ASSERT_TRUE(decodeBase64(c.text, back));
    EXPECT_EQ(back, c.bytes);
  }
}

TEST(Base64Test, DecodingSkipsLineBreaksOnly) {
  std::string out;
  ASSERT_TRUE(decodeBase64("Zm9v\nYmFy\r\n", out));
  EXPECT_EQ(out, "foobar");
  ASSERT_TRUE(decodeBase64("Zm\n8=", out));
  EXPECT_EQ(out, "fo");
  EXPECT_FALSE(decodeBase64("Zm9v YmFy", out));
  EXPECT_FALSE(decodeBase64("Zm9v\tYmFy", out));
}

TEST(Base64Test, RefusesWhatIsNotBase64) {
  const char* cases[] = {
      "Zm9",           // the last group incomplete
      "Z",             // likewise
      "Zm9vY",         // likewise, after a whole group
      "Zm9v====",      // padding for more than two characters
      "Z===",          // likewise
      "Zg==Zg==",      // data after the padded group
      "Zg=a",          // data after padding within a group
      "Zm9v-_8=",      // the URL-safe alphabet
      "Zm9v\xC3\xA9",  // a character beyond ASCII
      "=Zg=",          // padding first
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    std::string out;
    EXPECT_FALSE(decodeBase64(c, out));
  }
}

}  // namespace
