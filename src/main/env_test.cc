// Unit tests of the run's environment: which values of W write back, and
// what an unset or empty DB and USER become.

#include "main/env.h"

#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

namespace {

// Only emptiness counts, not meaning: "0" and "no" turn writing back on as "1" does.
TEST(RunEnvTest, WAnyValueButEmptyWritesBack) {
  for (const char* w : {"1", "0", "no"}) {
    SCOPED_TRACE(w);
    ScopedEnv guard("W", w);
    EXPECT_TRUE(RunEnv::ofProcess().writeBack);
  }
  // The cast gives both list elements one type; a bare nullptr beside "" would not let the loop
  // deduce it.
  for (const char* w : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv guard("W", w);
    EXPECT_FALSE(RunEnv::ofProcess().writeBack);
  }
}

TEST(RunEnvTest, TakesDBUserAndColumns) {
  ScopedEnv db("DB", "deck.yaml");
  ScopedEnv user("USER", "ana");
  ScopedEnv columns("COLUMNS", "132");
  const RunEnv env = RunEnv::ofProcess();
  // Stops the test here on a failure, before the result is dereferenced.
  ASSERT_TRUE(env.deckPath());
  EXPECT_EQ(*env.deckPath(), "deck.yaml");
  EXPECT_EQ(env.user, "ana");
  EXPECT_EQ(env.columns, "132");
}

TEST(RunEnvTest, TakesWhereLogsAndHelpersAre) {
  ScopedEnv state("XDG_STATE_HOME", "/s");
  ScopedEnv home("HOME", "/h");
  ScopedEnv path("PATH", "/bin:/usr/bin");
  const RunEnv env = RunEnv::ofProcess();
  EXPECT_EQ(env.stateHome, "/s");
  EXPECT_EQ(env.home, "/h");
  EXPECT_EQ(env.path, "/bin:/usr/bin");
  // The first RunEnv holds its own strings, so a second reading is needed to see these variables
  // unset. The directories then become none, but PATH an empty string.
  ScopedEnv noState("XDG_STATE_HOME", nullptr);
  ScopedEnv noHome("HOME", nullptr);
  ScopedEnv noPath("PATH", nullptr);
  const RunEnv none = RunEnv::ofProcess();
  EXPECT_FALSE(none.stateHome);
  EXPECT_FALSE(none.home);
  EXPECT_EQ(none.path, "");
}

// An unset USER reads the same as an empty one, while an unset COLUMNS stays distinct as none.
TEST(RunEnvTest, NoUserNoColumns) {
  ScopedEnv user("USER", nullptr);
  ScopedEnv columns("COLUMNS", nullptr);
  const RunEnv env = RunEnv::ofProcess();
  EXPECT_EQ(env.user, "");
  EXPECT_FALSE(env.columns);
}

TEST(RunEnvTest, DeckPathSaysDBNamesTheDeck) {
  for (const char* none : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv db("DB", none);
    Result<std::string> path = RunEnv::ofProcess().deckPath();
    ASSERT_FALSE(path);
    // The pointer, not the text, picks the wording: null expects "is not set", and "" is a
    // non-null pointer, so it expects "is empty".
    EXPECT_EQ(path.error().text,
              std::string(none ? "DB is empty" : "DB is not set") +
                  ": it names the deck to review, as in DB=deck.yaml recall");
  }
}

}  // namespace
