#pragma once
// Signal capture: the fatal signals' handler writes "signal.mvxrecord" and the crash sections,
// then hands the signal back to whatever handled it before the kit. It runs on an alternate
// signal stack, so a thread whose own stack is exhausted is still recorded: the initialising
// thread gets the context's stack, every other thread the kits or the application start takes
// one through tw::crash::installThreadAlternateStack().
//
// Installed once by MVXContextInitialize; the handler runs on the faulting thread. This is the
// crash-time half: the handler and what it calls (MVXSignal.cpp). Installing and checking the
// handlers and the threads' stacks are set-up (kits/crash/capture/MVXSignalSetUp.h).

#include <signal.h>

#include "kits/crash/crashtime/MVXCrashContext.h"

constexpr int kMVXHandledSignals[kMVXSignalCount] = {SIGABRT, SIGBUS, SIGFPE, SIGILL,
                                                     SIGSEGV, SIGSYS, SIGTRAP};

void MVXSignalHandler(int number, siginfo_t* info, void* userContext);
void MVXSignalSafeRemoveHandlers(bool includingAbort);
bool MVXSignalSafeInstallPreexistingHandlers(MVXSignalContext* signal);
template <typename Fn>
void MVXSignalEnumerateHandledSignals(Fn&& fn) {
  for (int i = 0; i < kMVXSignalCount; ++i) fn(i, kMVXHandledSignals[i]);
}
const char* MVXSignalNameForSignal(int number);
const char* MVXSignalCodeNameForSignal(int number);
