/*
 * Records a fatal signal: the handler passes the crash-once gate, writes the "signal" section and,
 * through MVXHandler, the process sections into the signal file, then restores the handlers saved
 * in the signal context and lets the signal reach them. Threads that crash while another records
 * wait; a fault during the recording ends the process at once.
 */
#include "kits/crash/crashtime/MVXSignal.h"

#include <errno.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "kits/crash/crashtime/MVXCrashContext.h"
#include "kits/crash/crashtime/MVXHandler.h"
#include "kits/crash/crashtime/MVXSDKLog.h"
#include "kits/crash/crashtime/MVXUtilities.h"
#include "platform/machine/crashtime/MachineCrashTime.h"

namespace {

// Kernel-generated signals have a positive si_code; those sent by kill, tgkill or sigqueue have
// zero or negative.
bool kernelRaised(const siginfo_t* info) { return info->si_code > 0; }

// Only these faults fill si_addr with the faulting address.
bool faultCarriesAddress(int number) {
  return number == SIGSEGV || number == SIGBUS || number == SIGILL || number == SIGFPE;
}

// Another thread found the gate closed: it waits, frozen but still answering the capture signal,
// until the recording thread's re-raise ends the process.
[[noreturn]] void waitForRecordingThread() {
  sigset_t onlyCapture;
  sigfillset(&onlyCapture);
  if (tw::machine::captureSignal() != 0) sigdelset(&onlyCapture, tw::machine::captureSignal());
  pthread_sigmask(SIG_SETMASK, &onlyCapture, nullptr);
  // sigsuspend returns after each capture-signal handler runs; the loop then waits again.
  for (;;) sigsuspend(&onlyCapture);
}

}  // namespace

const char* MVXSignalNameForSignal(int number) {
  switch (number) {
    case SIGILL:
      return "SIGILL";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGABRT:
      return "SIGABRT";
    case SIGFPE:
      return "SIGFPE";
    case SIGBUS:
      return "SIGBUS";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGSYS:
      return "SIGSYS";
    default:
      return "UNKNOWN";
  }
}

// Only SIGABRT has a code name; other signals get nullptr.
const char* MVXSignalCodeNameForSignal(int number) { return number == SIGABRT ? "ABORT" : nullptr; }

void MVXSignalSafeRemoveHandlers(bool includingAbort) {
  const char* const function = __func__;  // the lambda below logs under this name
  MVXSignalEnumerateHandledSignals([&](int index, int number) {
    // With includingAbort false, SIGABRT keeps its current handler.
    if (number == SIGABRT && !includingAbort) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    if (sigaction(number, &action, nullptr) != 0) {
      MVXSDKLOG_IN(function, 3, "WARN  [%s:%d] Unable to set default handler for %d (errno %d)\n",
                   index, errno);
    }
  });
}

bool MVXSignalSafeInstallPreexistingHandlers(MVXSignalContext* signal) {
  // Every handled signal is reset to its default first, so one without a saved handler stays at
  // the default.
  MVXSignalSafeRemoveHandlers(true);
  if (signal == nullptr) return false;
  bool ok = true;
  // Puts back the saved alternate signal stack when one was recorded.
  if (signal->hasPreviousStack && sigaltstack(&signal->previousStack, nullptr) != 0) {
    MVXSDKLOG(3, "WARN  [%s:%d] Unable to setup stack (errno %d)\n", errno);
    ok = false;
  }
  const char* const function = __func__;  // the lambda below logs under this name
  MVXSignalEnumerateHandledSignals([&](int index, int number) {
    const struct sigaction& saved = signal->previous[index];
    // A saved action with a null handler (SIG_DFL) is skipped; the reset above already covers it.
    if (saved.sa_handler == nullptr) return;
    if (sigaction(number, &saved, nullptr) != 0) {
      MVXSDKLOG_IN(function, 3, "WARN  [%s:%d] Unable to install handler for %d (errno %d)\n",
                   index, errno);
      ok = false;
    }
  });
  return ok;
}

void MVXSignalHandler(int number, siginfo_t* info, void* userContext) {
  // The interrupted code's errno is kept for the record and restored before returning.
  const int savedErrno = errno;
  errno = 0;
  MVXSDKLOG(3, "WARN  [%s:%d] Signal: %d\n", number);
  const pid_t me = tw::machine::currentThreadId();
  // Unblocked so that a fault inside this handler comes back here instead of killing silently.
  sigset_t none;
  sigemptyset(&none);
  if (pthread_sigmask(SIG_SETMASK, &none, nullptr) != 0) {
    MVXSDKLOG(3, "WARN  [%s:%d] Unable to unmask signals - we risk infinite recursion here\n");
  }
  // A true result means the gate was already closed by an earlier crash.
  if (MVXContextMarkCrashed()) {
    MVXSDKLOG(3, "WARN  [%s:%d] Error: aborting signal handler because crash has already occurred");
    if (MVXContextCrashingThread() == me) {
      // The recording itself faulted: what is written stays, the process ends now.
      MVXSignalSafeRemoveHandlers(true);
      _exit(1);
    }
    waitForRecordingThread();
  }
  MVXReadOnlyContext* ro = gMVXContext.readonly;
  MVXSignalContext* signal = ro != nullptr ? &ro->signal : nullptr;
  MVXFile file;
  if (signal == nullptr || !MVXFileInitWithPath(&file, signal->path, false)) {
    MVXSDKLOG(3, "WARN  [%s:%d] Unable to open signal file\n");
  } else {
    MVXFileWriteSectionStart(&file, "signal");
    MVXFileWriteHashStart(&file);
    // Pointers below 4096 are treated as invalid, so the signal's own fields are left out and only
    // errno and time are written.
    if (reinterpret_cast<std::uintptr_t>(info) >= 4096) {
      MVXFileWriteHashEntryUint64(
          &file, "number", static_cast<std::uint64_t>(static_cast<std::int64_t>(info->si_signo)));
      MVXFileWriteHashEntryUint64(
          &file, "code", static_cast<std::uint64_t>(static_cast<std::int64_t>(info->si_code)));
      // The address is written only for faults the kernel raised, since si_addr is filled only
      // then.
      if (kernelRaised(info) && faultCarriesAddress(number)) {
        MVXFileWriteHashEntryUint64(&file, "address",
                                    reinterpret_cast<std::uintptr_t>(info->si_addr));
      }
      MVXFileWriteHashEntryString(&file, "name", MVXSignalNameForSignal(info->si_signo));
      MVXFileWriteHashEntryString(&file, "code_name", MVXSignalCodeNameForSignal(info->si_signo));
    }
    MVXFileWriteHashEntryUint64(&file, "errno",
                                static_cast<std::uint64_t>(static_cast<std::int64_t>(savedErrno)));
    MVXFileWriteHashEntryUint64(&file, "time", static_cast<std::uint64_t>(time(nullptr)));
    MVXFileWriteHashEnd(&file);
    MVXFileWriteSectionEnd(&file);
    const auto* uc = reinterpret_cast<std::uintptr_t>(userContext) >= 4096
                         ? static_cast<const ucontext_t*>(userContext)
                         : nullptr;
    // MVXHandler appends the process sections to the same open file before it is closed.
    MVXHandler(&file, me, uc);
    MVXFileClose(&file);
  }
  // Restored before returning or re-raising, so the repeated signal goes to the earlier handler or
  // the default action.
  MVXSignalSafeInstallPreexistingHandlers(signal);
  // A signal sent by a process, or a trap, does not come back when this handler returns.
  if (info == nullptr || !kernelRaised(info) || number == SIGTRAP) {
    syscall(SYS_tgkill, getpid(), me, number);
  }
  errno = savedErrno;
}
