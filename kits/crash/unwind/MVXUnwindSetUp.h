#pragma once
// The stack walker's set-up (kits/crash/crashtime/MVXUnwind.h): recording a thread's stacks, and
// keeping the walker's pid current in a forked child. Ordinary code.

// Records the calling thread's stack and its alternate signal stack (when one is installed) as
// memory that walks running on this thread may read with plain loads instead of kernel copies.
// Call at set-up on every thread that may walk (never inside a signal handler: the look-up of the
// main thread's stack reads /proc). False when the stack could not be found.
bool MVXUnwindRecordCurrentThreadStack();
