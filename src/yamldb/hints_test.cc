// Unit tests of finding a merge conflict's marker lines: the fast look for
// the first, the regions and whose markers they are.

#include "yamldb/hints.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// A line counts here when seven of one marker character open it and then the line ends or, except
// after the equals signs, a space and a label follow. A \r before the end changes nothing.
TEST(ConflictMarkerTest, FindsTheFirstMarkerLineWhereverItStands) {
  struct Case {
    const char* line;
    bool marker;
  };
  const Case cases[] = {
      {"<<<<<<< HEAD", true},
      {"<<<<<<< ours", true},
      {"<<<<<<<", true},
      {"||||||| merged common ancestors", true},
      {"=======", true},
      {"=======\r", true},
      {">>>>>>> feature", true},
      {">>>>>>> theirs\r", true},
      {"  <<<<<<< HEAD", false},  // indented: a block text's line
      {"<<<<<<<< HEAD", false},   // eight
      {"<<<<<<<HEAD", false},
      {"======= x", false},
      {"========", false},
      {"======", false},
      {"=", false},
      {">>>>>>", false},
  };
  for (const Case& c : cases) {
    // Before the line, fillers of each length, so that its start falls on
    // each place of the sixteen bytes looked at together, and at the end.
    for (std::size_t fill = 0; fill < 40; ++fill) {
      for (bool last : {false, true}) {
        SCOPED_TRACE(std::string(c.line) + ", after " + std::to_string(fill) +
                     (last ? ", at the end" : ""));
        std::string text = "knowledge:\n  questions:\n    q1:\n";
        text += "      q: \"" + std::string(fill, 'x') + "\n";
        // The text before the line is 43 bytes plus the filler, so at runs from 43 to 82 and meets
        // every remainder modulo 16 at least twice.
        const std::size_t at = text.size();
        text += c.line;
        // Without this tail the text stops right after the line, so a marker must be found with no
        // newline behind it.
        if (!last) text += "\n?\"\n      tags: [t]\n";
        EXPECT_EQ(firstConflictMarker(text),
                  c.marker ? at : std::string_view::npos);
        // The line is the only marker in the text, so even a lone ======= or >>>>>>> must give a
        // region.
        EXPECT_EQ(conflictRegions(text).empty(), !c.marker);
      }
    }
    SCOPED_TRACE(std::string(c.line) + ", alone");
    // Offset 0 has no newline before it, yet still starts a line.
    EXPECT_EQ(firstConflictMarker(c.line),
              c.marker ? 0 : std::string_view::npos);
  }
  EXPECT_EQ(firstConflictMarker(""), std::string_view::npos);
  EXPECT_EQ(firstConflictMarker("\n"), std::string_view::npos);
}

TEST(ConflictMarkerTest, TellsGitsMarkersFromThoseOfRecallsMerge) {
  struct Case {
    const char* name;
    std::string text;
    bool git;
  };
  // One label other than ours or theirs is enough for git: the commit case opens with ours and is
  // told by its closing label, the unended one by HEAD alone. Missing labels don't count as git's.
  const Case cases[] = {
      {"recall's", "a\n<<<<<<< ours\nb\n=======\nc\n>>>>>>> theirs\n", false},
      {"git's", "a\n<<<<<<< HEAD\nb\n=======\nc\n>>>>>>> laptop\n", true},
      {"git's, with the base",
       "<<<<<<< HEAD\nb\n||||||| 1a2b3c4\na\n=======\nc\n>>>>>>> laptop\n",
       true},
      {"git's, from a commit",
       "<<<<<<< ours\nb\n=======\nc\n>>>>>>> 1a2b3c4 (review on the laptop)\n",
       true},
      {"git's, never ended", "<<<<<<< HEAD\nb\n=======\n", true},
      {"without labels", "<<<<<<<\nb\n=======\nc\n>>>>>>>\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ConflictRegion> regions = conflictRegions(c.text);
    // Stops the test here on a wrong count, since regions[0] is read next.
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].git, c.git);
    ReadHint h = conflictHint(c.text, "my deck.yaml");
    EXPECT_EQ(h.line, regions[0].first);
    // The hint must offer the merge command for git's markers only, with the file name quoted
    // because it holds a space.
    EXPECT_EQ(h.text.find("recall --merge 'my deck.yaml'") != std::string::npos,
              c.git)
        << h.text;
  }
}

}  // namespace
