#pragma once
// The stack walk's set-up on each thread that may walk (kits/crash/crashtime/MVXStackWalk.h).
// Ordinary code, outside signal handlers.

// Lets walks on the calling thread read its own stacks with plain loads.
void MVXStackWalkRecordThreadStack();
