// The built program on its command line: the arguments are looked at before
// the store.

#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

TEST(ArgsTest, ProgramAnswersArgumentsWithoutAStore) {
  struct Case {
    const char* arg;
    int status;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"--version", 0, "recall " RECALL_VERSION "\n", ""},
      {"deck.yaml", 2, "",
       "recall: unexpected argument \"deck.yaml\"; the store is named by the "
       "environment "
       "variable DB, as in DB=deck.yaml recall (see recall --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    RunResult r = runRecall({}, "", {c.arg});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  RunResult help = runRecall({}, "", {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: ")) << help.out;
  EXPECT_EQ(help.err, "");
}

TEST(ArgsTest, ProgramWithoutArgumentsStillOpensTheStore) {
  // No DB: the run goes on to open the store and fails on the empty path.
  RunResult r = runRecall({}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("recall: ")) << r.err;
  EXPECT_EQ(r.err.find("unexpected argument"), std::string::npos) << r.err;
}
