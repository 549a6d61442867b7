// Unit tests of what a rewrite of a deck edited by hand is said to change.

#include "yamldb/rewrite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RewriteTest, SaysWhatTheRewriteChangesAtTheFirstLineOfEach) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    // Expected messages in the order rewriteChanges emits them: comments, empty lines, other
    // forms, moved entries.
    std::vector<std::string> said;
  };
  // In "entries moved" all three lines occur on both sides, so none counts as dropped; the
  // rendering's second line is "  a: 2" where the text has "  b: 1", hence d:2.
  const Case cases[] = {
      {"the same", "a: 1\n", "a: 1\n", {}},
      {"comments and empty lines",
       "# mine\na: 1\n\n  # more\nb: 2\n",
       "a: 1\nb: 2\n",
       {"d:1: 2 comment lines are dropped, the first here",
        "d:3: 1 empty line is dropped, the first here"}},
      {"a line written otherwise",
       "a: 1\nc:\n- 1d\n",
       "a: 1\nc:\n- 1d0s\n",
       {"d:3: 1 line is written in another form (quoting, indentation, "
        "cadence steps such as 1d as 1d0s), the first here: - 1d"}},
      {"entries moved",
       "x:\n  b: 1\n  a: 2\n",
       "x:\n  a: 2\n  b: 1\n",
       {"d:2: entries are put in recall's order, sorted by their keys; the "
        "first to move is here"}},
      {"a comment line kept in a block text",
       "q: |-\n  # one\n",
       "q: |-\n  # one\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole vector is compared, so an extra or reordered message fails too; "d" becomes the
    // prefix before each line number.
    EXPECT_EQ(rewriteChanges(c.before, c.after, "d"), c.said);
  }
}

}  // namespace
