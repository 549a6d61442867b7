#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

namespace {

// A store that cannot be opened ends the run before any dialogue: status 2,
// the failure's text on standard error, nothing on standard output, the file
// untouched.
TEST(OpeningTest, FailsWithTheReasonAndWritesNothing) {
  struct Case {
    const char* name;
    const char* doc;  // nullptr: no file at all
    const char* err;  // standard error after "recall: ", before the line feed
  };
  const Case cases[] = {
      {"missing file", nullptr, "open PATH: no such file or directory"},
      {"syntax error", "users: {}\ncadence: []\nknowledge: [\n",
       "yaml: line 4: did not find expected node content"},
      {"values of the wrong kind",
       "knowledge:\n  answers:\n    a1: {ts: soon}\nusers:\n  ana:\n    tags: "
       "[x]\n",
       "yaml: unmarshal errors:\n"
       "  line 3: cannot unmarshal !!str `soon` into int64\n"
       "  line 6: cannot unmarshal !!seq into tags"},
      {"bad cadence step",
       "users: {ana: {tags: {assignments: [x]}}}\ncadence: [1d, 10]\n", "10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = (dir.path() / "cards.yaml").string();
    if (c.doc) dir.write("cards.yaml", c.doc);
    RunResult r = runRecall({{"DB", path}, {"USER", "ana"}, {"W", "1"}}, "y\n");
    std::string err = c.err;
    if (size_t at = err.find("PATH"); at != std::string::npos)
      err.replace(at, 4, path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "recall: " + err + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(path),
              c.doc ? std::optional<std::string>(c.doc) : std::nullopt);
    EXPECT_FALSE(slurp(path + ".bak"));
  }
}

TEST(OpeningTest, FailsOnAnUnsetStorePath) {
  RunResult r = runRecall({{"USER", "ana"}}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "recall: open : no such file or directory\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
