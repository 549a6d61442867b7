#include <cstdio>

#include "main/review.h"

int main() {
  Result<> run = Main();
  if (!run) std::fprintf(stderr, "recall: %s\n", run.error().text.c_str());
  return run ? 0 : 2;
}
