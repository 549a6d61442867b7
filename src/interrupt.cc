// The remembered interrupt: a flag set by the handlers, read by the review,
// the write-back's wait and the end of the run.

#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "signals.h"

namespace {

volatile sig_atomic_t pending = 0;

extern "C" void remember(int sig) {
  if (pending == 0) pending = sig;
}

constexpr int kCaught[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE};

}  // namespace

void addInterruptSignals(sigset_t& set) {
  for (int sig : kCaught) sigaddset(&set, sig);
}

void stopCatchingBrokenPipes() {
  struct sigaction now {};
  if (sigaction(SIGPIPE, nullptr, &now) != 0 || now.sa_handler != remember)
    return;  // ignored from the start
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void catchInterrupts() {
  struct sigaction act {};
  act.sa_handler = remember;
  sigemptyset(&act.sa_mask);
  addInterruptSignals(act.sa_mask);
  act.sa_flags = 0;
  for (int sig : kCaught) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    sigaction(sig, &act, nullptr);
  }
}

int interruptPending() { return pending; }

void endByPendingInterrupt() {
  int sig = pending;
  if (sig == 0) return;
  {
    // Output nobody reads any more must not end the process by SIGPIPE
    // instead.
    SignalIgnored quiet(SIGPIPE);
    std::fflush(stdout);
    std::fflush(stderr);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  // Each of the signals ends the process by default; should it still run,
  // it ends as a shell reports a process the signal ended.
  _exit(128 + sig);
}
