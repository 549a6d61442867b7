// The program's entry: serves the command line, else runs the review, and
// turns the result into the exit status (or the interrupt's signal).

#include <cstdio>

#include "interrupt.h"
#include "main/args.h"
#include "main/env.h"
#include "main/review.h"

int main(int argc, char** argv) {
  // The environment, once: every part of the run is handed what it needs.
  const RunEnv env = RunEnv::ofProcess();
  ReviewOptions review;
  if (std::optional<int> done =
          handleArgs(argc, argv, stdout, stderr, env, &review))
    return *done;
  Result<> run = Main(env, review);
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
