// Unit test of the document buffer: pieces of every length appended as a
// std::string would append them.

#include "yamldb/doc_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DocBufferTest, AppendsPiecesOfEveryLengthAsAStringWould) {
  // Lengths on both sides of every way of copying, into a string with no
  // room at first, so that it grows many times over.
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('!' + i % 90);
  std::string got = "start ", want = "start ";
  {
    DocBuffer out(got);
    for (std::size_t n = 0; n <= text.size(); ++n) {
      out += std::string_view(text).substr(n % 7, n);
      out += '|';
      out.append(n % 5, ' ');
      want += text.substr(n % 7, n);
      want += '|';
      want.append(n % 5, ' ');
    }
    EXPECT_EQ(out.view(), want);
    out.done();
    EXPECT_EQ(got, want);
    out.clear();
    out += "again";
  }
  EXPECT_EQ(got, "again");
}

}  // namespace
