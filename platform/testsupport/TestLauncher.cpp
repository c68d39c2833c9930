// Runs one test program as its child and outlives it, so that what the program leaves running is
// seen however it ends: the test main's own check runs only when main returns, not when a case
// calls exit() or quick_exit(), nor when the process crashes. The launcher is the reaper of every
// orphan below it: when the test process ends, the children it still had (its own and the orphans
// it took in) become the launcher's, which names and ends each and fails. The test process's own
// end is passed on: its exit status, or its death by the same signal. ctest starts every test
// binary through it (tw_test in cmake/Tickwell.cmake).
//
// Usage: tw_test_launcher PROGRAM [ARGUMENT ...]

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/testsupport/TestSupport.h"

namespace {
volatile sig_atomic_t testProcess = -1;

// A request to stop (a terminal's, ctest's) is the test's to answer; the launcher waits on.
void passOn(int signal) {
  if (testProcess > 0) ::kill(testProcess, signal);
}

// Ends the launcher the way the test process ended, so that whoever started it sees the crash.
// The test process has written its core already, if any is written.
int dieOf(int signal) {
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  return 128 + signal;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENT ...]\n", argv[0]);
    return 2;
  }
  tw::test::becomeOrphansReaper();
  struct sigaction forward = {};
  forward.sa_handler = passOn;
  sigemptyset(&forward.sa_mask);
  forward.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(signal, &forward, nullptr);
  const pid_t launcher = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // Killed with the launcher (a timeout's SIGKILL), so the test never runs on unwatched.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != launcher) ::_exit(127);
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "cannot run %s: %s\n", argv[1], std::strerror(errno));
    ::_exit(127);
  }
  if (child < 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[1], std::strerror(errno));
    return 127;
  }
  testProcess = child;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const bool leftRunning = !tw::test::endChildrenLeftRunning(5.0).empty();
  if (WIFSIGNALED(status)) return dieOf(WTERMSIG(status));
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  return code == 0 && leftRunning ? 1 : code;
}
