#pragma once

#include <signal.h>

// SIGINT, SIGQUIT, SIGTERM and SIGHUP end a review the way the end of input
// does: the answers given so far are kept, the log and the write-back run,
// and only then does the process end by the signal that came (SIGQUIT with
// its core dump, where one is allowed). So does SIGPIPE, from a write to a
// standard output nobody reads any more (`recall | head -1`). Until then a
// signal is only remembered here.

// Installs the handlers that remember the signal (without SA_RESTART, so a
// read or a wait in progress returns with EPIPE or EINTR). A signal the
// program was started with ignored (as under nohup, or a background job)
// stays ignored.
void catchInterrupts();

// Adds the signals catchInterrupts catches to set: those a wait for input
// holds back until it waits.
void addInterruptSignals(sigset_t& set);

// From the end of the walk on: a write to a pipe nobody reads fails with
// EPIPE and is no interrupt, so that a log or a notice nobody reads never
// cuts the write-back short. An interrupt already remembered stays.
void stopCatchingBrokenPipes();

// The signal that came since catchInterrupts, or 0. Only the first one
// counts: a second Ctrl-C while the run is ending changes nothing.
int interruptPending();

// When a signal came: flushes standard output and error, puts back the
// signal's default action and raises it again, so that the process ends by
// it and a calling shell sees the interrupt. Returns only when none came.
void endByPendingInterrupt();
