/*
 * Sets up fatal-signal capture. MVXSignalInitialize registers a thread-start hook so threads
 * started through the dispatch layer get their own alternate stack, then empties the signal log
 * file. It then installs MVXSignalHandler for each handled signal, keeping any earlier real
 * handler under that signal's index in the context. MVXSignalInstallAlternateStack makes a
 * caller-supplied buffer the current thread's alternate stack and remembers the stack it replaced.
 * MVXSignalCheckHandlers is meant to run later: it rereads each disposition and warns on standard
 * error when it is no longer the kit's handler.
 */
#include "kits/crash/capture/MVXSignalSetUp.h"

#include "kits/crash/capture/MVXStackWalkSetUp.h"
#include "kits/crash/crashtime/MVXSignal.h"

#include <dlfcn.h>
#include <errno.h>

#include <cstdio>
#include <cstring>

#include "kits/crash/crashtime/MVXCrashContext.h"
#include "kits/crash/crashtime/MVXSDKLog.h"
#include "kits/crash/crashtime/MVXStackWalk.h"
#include "kits/crash/crashtime/MVXUtilities.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Thread.h"

bool MVXSignalInstallAlternateStack(MVXSignalContext* signal, void* stack, std::size_t size) {
  stack_t ours{};
  ours.ss_sp = stack;
  ours.ss_size = size;
  ours.ss_flags = 0;
  stack_t previous{};
  // On failure the context's saved stack is left as it was, and the caller learns of it only
  // through the false result.
  if (sigaltstack(&ours, &previous) != 0) {
    MVXSDKLOG(3, "WARN  [%s:%d] Unable to setup stack %s\n", strerror(errno));
    return false;
  }
  if (signal != nullptr) {
    signal->previousStack = previous;
    // A previous stack counts only if it was enabled and had memory; a thread that had none
    // reports SS_DISABLE, so this stays false.
    signal->hasPreviousStack = (previous.ss_flags & SS_DISABLE) == 0 && previous.ss_sp != nullptr;
  }
  return true;
}

void MVXSignalInitialize(MVXSignalContext* signal) {
  if (signal == nullptr) return;
  // Every thread the dispatch layer starts from now on can be recorded after its stack ran out.
  tw::setThreadStartHook([] { tw::crash::installThreadAlternateStack(); });
  // A failed unlink only logs a warning; the handlers are still installed.
  if (!MVXUnlinkIfExists(signal->path)) {
    MVXSDKLOG(3, "WARN  [%s:%d] Unable to reset the signal log file %s\n", signal->path);
  }
  const char* const function = __func__;  // the lambda below logs under this name
  // The callback gets the signal's index into the context's tables and its signal number.
  MVXSignalEnumerateHandledSignals([&](int index, int number) {
    struct sigaction action {};
    action.sa_sigaction = MVXSignalHandler;
    // SA_ONSTACK runs the handler on the alternate stack, so a SIGSEGV from an exhausted thread
    // stack can still be handled; SA_SIGINFO selects sa_sigaction with its siginfo argument.
    action.sa_flags = SA_ONSTACK | SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    if (sigaction(number, &action, &previous) != 0) {
      MVXSDKLOG_IN(function, 3, "WARN  [%s:%d] Unable to install handler for %d (%s)\n", index,
                   strerror(errno));
      return;
    }
    // Which union member is valid depends on SA_SIGINFO; a plain handler counts only when it is
    // neither SIG_DFL nor null.
    const bool hasHandler = (previous.sa_flags & SA_SIGINFO) != 0
                                ? previous.sa_sigaction != nullptr
                                : previous.sa_handler != SIG_DFL && previous.sa_handler != nullptr;
    if (hasHandler) {
      signal->previous[index] = previous;
    } else {
      // An all-zero entry marks the signal as having had no earlier handler.
      std::memset(&signal->previous[index], 0, sizeof previous);
    }
  });
}

void MVXSignalCheckHandlers() {
  // Does nothing while a debugger is attached; it also checks that the read-only context exists
  // before reading the debugger flag.
  if (gMVXContext.readonly != nullptr && gMVXContext.readonly->debuggerAttached) return;
  MVXSignalEnumerateHandledSignals([](int, int number) {
    struct sigaction current {};
    if (sigaction(number, nullptr, &current) != 0) {
      std::fputs("Unable to read signal handler\n", stderr);
      return;
    }
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == MVXSignalHandler) return;
    const void* handler = (current.sa_flags & SA_SIGINFO) != 0
                              ? reinterpret_cast<const void*>(current.sa_sigaction)
                              : reinterpret_cast<const void*>(current.sa_handler);
    Dl_info info{};
    const char* symbol =
        dladdr(handler, &info) != 0 && info.dli_sname != nullptr ? info.dli_sname : "unknown";
    std::fprintf(stderr,
                 "[Morvex] The signal %s has a non-Morvex handler (%s).  This will interfere with "
                 "reporting.\n",
                 MVXSignalNameForSignal(number), symbol);
  });
}

bool tw::crash::installThreadAlternateStack() {
  // When no alternate stack can be had, the thread's stack is not recorded either.
  if (!tw::ensureAlternateSignalStack()) return false;
  MVXStackWalkRecordThreadStack();
  return true;
}
