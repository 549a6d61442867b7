// Unit tests of file stamps: a hash of the bytes alone, whatever the pieces,
// and the file compared with what was read.

#include "yamldb/stamp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testutil.h"

namespace {

using stampDetail::compareWithFile;
using stampDetail::FileNow;

std::uint64_t hashOf(std::string_view s) {
  ContentHash h;
  h.add(s);
  return h.value();
}

// The stamp the opening would have taken of the file at path.
FileStamp stampNow(const std::string& path, std::string_view text) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return stampOf(st, text);
}

TEST(StampTest, HashDependsOnTheBytesAloneNotOnThePieces) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
  const std::uint64_t whole = hashOf(text);
  for (std::size_t cut : {1, 7, 31, 32, 33, 64, 100}) {
    SCOPED_TRACE(cut);
    ContentHash h;
    for (std::size_t at = 0; at < text.size(); at += cut)
      h.add(std::string_view(text).substr(at, cut));
    EXPECT_EQ(h.value(), whole);
  }
  // One byte changed anywhere, one byte more or less: another hash.
  for (std::size_t at : {0, 31, 32, 150, 199}) {
    std::string other = text;
    other[at] ^= 1;
    EXPECT_NE(hashOf(other), whole) << at;
  }
  EXPECT_NE(hashOf(text + '\0'), whole);
  EXPECT_NE(hashOf(text.substr(1)), whole);
  EXPECT_NE(hashOf(""), hashOf(std::string(1, '\0')));
}

TEST(StampTest, ComparesTheFileWithWhatWasRead) {
  TempDir dir;
  const std::string text = "cadence: [1d]\n";
  std::string path = dir.write("cards", text);
  FileStamp read = stampNow(path, text);

  Result<FileNow> same = compareWithFile(path, read);
  ASSERT_TRUE(same) << same.error().text;
  EXPECT_EQ(*same, FileNow::same);

  // The file's status as read, but other bytes: found by the hash, as an
  // edit that keeps size and times would be.
  FileStamp otherBytes = read;
  otherBytes.hash ^= 1;
  Result<FileNow> edited = compareWithFile(path, otherBytes);
  ASSERT_TRUE(edited) << edited.error().text;
  EXPECT_EQ(*edited, FileNow::changed);

  FileStamp otherFile = read;
  otherFile.ino += 1;
  Result<FileNow> replaced = compareWithFile(path, otherFile);
  ASSERT_TRUE(replaced) << replaced.error().text;
  EXPECT_EQ(*replaced, FileNow::changed);

  Result<FileNow> gone = compareWithFile(path + "-missing", read);
  ASSERT_TRUE(gone) << gone.error().text;
  EXPECT_EQ(*gone, FileNow::gone);

  Result<FileNow> dirNow =
      compareWithFile(dir.path().string(), stampNow(dir.path().string(), ""));
  ASSERT_FALSE(dirNow);
  EXPECT_EQ(dirNow.error().text,
            "read " + dir.path().string() + ": is a directory");
}

}  // namespace
