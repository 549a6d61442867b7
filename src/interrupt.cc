#include "interrupt.h"

#include <signal.h>

namespace {

volatile sig_atomic_t pending = 0;

// Only the first signal counts: a second Ctrl-C while the run is ending
// changes nothing.
extern "C" void remember(int sig) {
  if (pending == 0) pending = sig;
}

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

void catchInterrupts() {
  struct sigaction act {};
  act.sa_handler = remember;
  sigemptyset(&act.sa_mask);
  for (int sig : kCaught) sigaddset(&act.sa_mask, sig);
  act.sa_flags = 0;
  for (int sig : kCaught) sigaction(sig, &act, nullptr);
}

int interruptPending() { return pending; }

void endByPendingInterrupt() {
  int sig = pending;
  if (sig == 0) return;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
}
