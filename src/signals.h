// SignalIgnored, a signal ignored for a scope, so that a failing write is
// reported as an error instead of ending the program.
#pragma once

#include <signal.h>

// Ignores the signal sig while alive, then puts back what was there. For
// writes that must fail with an error instead of ending the program: to a
// pipe nobody reads any more (SIGPIPE), past the file-size limit (SIGXFSZ).
class SignalIgnored {
 public:
  explicit SignalIgnored(int sig) : sig_(sig) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    saved_ = sigaction(sig_, &ignore, &old_) == 0;
  }
  ~SignalIgnored() {
    if (saved_) sigaction(sig_, &old_, nullptr);
  }
  SignalIgnored(const SignalIgnored&) = delete;
  SignalIgnored& operator=(const SignalIgnored&) = delete;

 private:
  int sig_;
  struct sigaction old_ {};
  bool saved_ = false;
};
