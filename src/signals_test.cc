// Unit test of SignalIgnored: the signal is ignored while it lives, and the
// handler that was there comes back after.

#include "signals.h"

#include <gtest/gtest.h>

namespace {

// The disposition of sig, as a handler.
void (*handlerOf(int sig))(int) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

TEST(SignalsTest, IgnoresForAScopeThenPutsBackWhatWasThere) {
  struct sigaction before {};
  sigaction(SIGXFSZ, nullptr, &before);
  signal(SIGXFSZ, SIG_DFL);
  {
    SignalIgnored quiet(SIGXFSZ);
    EXPECT_EQ(handlerOf(SIGXFSZ), SIG_IGN);
    {
      SignalIgnored again(SIGXFSZ);
      EXPECT_EQ(handlerOf(SIGXFSZ), SIG_IGN);
    }
    EXPECT_EQ(handlerOf(SIGXFSZ), SIG_IGN);  // the outer scope still holds
  }
  EXPECT_EQ(handlerOf(SIGXFSZ), SIG_DFL);
  sigaction(SIGXFSZ, &before, nullptr);
}

}  // namespace
