#pragma once
// Signal capture's set-up: installing the fatal signals' handler (kits/crash/crashtime/MVXSignal.h)
// with the initialising thread's alternate signal stack, giving every other thread one, and
// checking later that the handlers are still the kit's. Ordinary code.

#include <cstddef>

#include "kits/crash/crashtime/MVXCrashContext.h"

void MVXSignalInitialize(MVXSignalContext* signal);
bool MVXSignalInstallAlternateStack(MVXSignalContext* signal, void* stack, std::size_t size);
// Warns on standard error about every handled signal whose handler is no longer the kit's.
void MVXSignalCheckHandlers();

namespace tw::crash {
// Gives the calling thread an alternate signal stack of its own (mapped with a guard page) unless
// it has one. Ordinary code; call at the start of a thread.
bool installThreadAlternateStack();
}  // namespace tw::crash
