// Unit tests of the CSV and TSV reader and writer: what each field and row
// reads as, on which line, and that what the writer writes reads back.

#include "main/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CsvTest, ReadsRowsWithTheLineEachStartsOn) {
  struct Case {
    const char* name;
    std::string text;
    char sep;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::uint32_t> lines;
  };
  const Case cases[] = {
      {"plain, trimmed", " a , b\nc,d", ',', {{"a", "b"}, {"c", "d"}}, {1, 2}},
      {"quoted: separator, quote, line break kept exactly",
       "\" a,\"\"b\"\"\nc \",x\nnext\n",
       ',',
       {{" a,\"b\"\nc ", "x"}, {"next"}},
       {1, 3}},
      {"empty lines and rows of empty fields are no rows",
       "\n\na\n,,\n\tb\n",
       ',',
       {{"a"}, {"b"}},
       {3, 5}},
      {"CRLF lines, and a CRLF inside quotes is a line feed",
       "\"x\r\ny\"\r\nz\r\n",
       ',',
       {{"x\ny"}, {"z"}},
       {1, 3}},
      {"a CR inside quotes in a file of LF lines stays",
       "\"x\r\ny\"\nz\n",
       ',',
       {{"x\r\ny"}, {"z"}},
       {1, 3}},
      {"a byte order mark", "\xEF\xBB\xBFq\tc\n", '\t', {{"q", "c"}}, {1}},
      {"tabs, a comma in a TSV field",
       "a,b\t c\t\n",
       '\t',
       {{"a,b", "c", ""}},
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CsvRow> rows = readCsv(c.text, c.sep);
    std::vector<std::vector<std::string>> fields;
    std::vector<std::uint32_t> lines;
    for (const CsvRow& r : rows) {
      // readCsv returns a row it could not read cleanly along with its fields, so the fields alone
      // would not show a problem.
      EXPECT_EQ(r.problem, "");
      fields.push_back(r.fields);
      lines.push_back(r.line);
    }
    EXPECT_EQ(fields, c.rows);
    EXPECT_EQ(lines, c.lines);
  }
}

// The texts cover what makes csvField quote (either separator, a quote, a line break, white space
// at an end) and what it leaves bare, such as the bytes that are not UTF-8.
TEST(CsvTest, WhatIsWrittenReadsBack) {
  const std::string texts[] = {"plain", "a\tb",    "with, comma", "\"quoted\"",
                               " lead", "trail\t", "two\nlines",  "cr\r\nlf",
                               "",      "x\"y",    "\xFF\xFE"};
  for (char sep : {',', '\t'})
    for (const std::string& t : texts) {
      SCOPED_TRACE(t);
      // The leading "q" keeps the row when t is empty, since readCsv drops rows of empty fields
      // only. The bare line feed at the end marks an LF file; after a CRLF end, "cr\r\nlf" would
      // read back without its CR.
      const std::string row =
          "q" + std::string(1, sep) + csvField(t, sep) + "\n";
      std::vector<CsvRow> rows = readCsv(row, sep);
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].fields, (std::vector<std::string>{"q", t}));
    }
  // White space or a leading quote makes joinTags quote a tag: "q" with its quotes becomes
  // """q""", while é stays bare.
  const std::vector<std::string> tags = {"one", "two words", "\"q\"",
                                         "tab\there", "é"};
  EXPECT_EQ(joinTags(tags), "one \"two words\" \"\"\"q\"\"\" \"tab\there\" é");
  EXPECT_EQ(splitTags(joinTags(tags)), tags);
  // Runs of white space, also at the ends, give no empty tags.
  EXPECT_EQ(splitTags("  a\t b  "), (std::vector<std::string>{"a", "b"}));
}

// A known extension, in any case, wins over the text. Otherwise the first line decides: a tab
// beats a comma, and a semicolon counts only without a comma.
TEST(CsvTest, SeparatorFromTheNameElseTheFirstLine) {
  EXPECT_EQ(separatorFor("x.TSV", "a,b"), '\t');
  EXPECT_EQ(separatorFor("x.csv", "a\tb"), ',');
  EXPECT_EQ(separatorFor("x.txt", "a\tb,c\n"), '\t');
  EXPECT_EQ(separatorFor("x.txt", "a;b\n"), ';');
  EXPECT_EQ(separatorFor("x", "a;b,c\n"), ',');
}

}  // namespace
