#include <cstdio>

#include "interrupt.h"
#include "main/args.h"
#include "main/review.h"

int main(int argc, char** argv) {
  if (std::optional<int> done = handleArgs(argc, argv)) return *done;
  Result<> run = Main();
  if (!run) {
    // A failure has the last word, even after an interrupt: its message
    // says what became of the answers.
    std::fprintf(stderr, "recall: %s\n", run.error().text.c_str());
    return 2;
  }
  // A run an interrupt cut short has kept its answers; now it ends by that
  // signal, so that a calling shell or script sees the interrupt.
  endByPendingInterrupt();
  return 0;
}
