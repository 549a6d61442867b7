#include <cstdio>

#include "main/args.h"
#include "main/review.h"

int main(int argc, char** argv) {
  if (std::optional<int> done = handleArgs(argc, argv)) return *done;
  Result<> run = Main();
  if (!run) std::fprintf(stderr, "recall: %s\n", run.error().text.c_str());
  return run ? 0 : 2;
}
