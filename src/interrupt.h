#pragma once

// SIGINT, SIGTERM and SIGHUP end a review the way the end of input does:
// the answers given so far are kept, the log and the write-back run, and
// only then does the process end by the signal that came. Until then a
// signal is only remembered here.

// Installs the handlers that remember the signal (without SA_RESTART, so a
// read or a wait in progress returns with EINTR).
void catchInterrupts();

// The signal that came since catchInterrupts, or 0.
int interruptPending();

// When a signal came: puts back its default action and raises it again, so
// the process ends by it. Returns only when none came.
void endByPendingInterrupt();
