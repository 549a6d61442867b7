// End-to-end run of a review that writes back, under valgrind when it is
// installed, to show that the program loses no memory.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "testutil.h"

namespace {

// True when an executable name is found on PATH.
bool onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
      return true;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return false;
}

// The store is not taken apart at exit, but stays reachable: a whole review
// that writes back leaves nothing lost for a leak checker to report.
TEST(LeakTest, AReviewThatWritesBackLosesNoMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the program is built with the sanitizers, which valgrind "
                  "cannot run";
#endif
  if (!onPath("valgrind")) GTEST_SKIP() << "valgrind is not installed";
  TempDir dir;
  std::string path = dir.write(
      "cards.yaml", slurp(testDataDir() + "/three_questions.yaml").value());
  RunResult r = runRecall(
      {{"DB", path}, {"USER", "ana"}, {"W", "1"}}, "hola\ny\n11\nn\n", {},
      {"valgrind", "-q", "--leak-check=full", "--error-exitcode=99"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("=="), std::string::npos) << r.err;
  // The review really ran and wrote back both answers.
  std::string after = slurp(path).value_or("");
  EXPECT_NE(after.find("a: hola"), std::string::npos) << after;
  EXPECT_NE(after.find("a: \"11\""), std::string::npos) << after;
}

}  // namespace
