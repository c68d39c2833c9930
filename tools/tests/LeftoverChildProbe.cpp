// A test process whose one case leaves a child running that has dropped its environment, so that
// it names none of the test's folders, and then ends as TW_PROBE_END says: "return" (main returns
// and checks), "exit" or "quick_exit" (main's check never runs), "crash" (a segmentation fault).
// However it ends, the check must name the child, end it and fail. Run by
// check_test_processes_test.py only, never as a test of the suite.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

extern char** environ;

TEST(LeftoverChild, OutlivesTheShellThatStartedIt) {
  // The shell ends at once and is waited for; the sleep it started is nobody's child any more.
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                  const_cast<char*>("env -i sleep 30 >/dev/null 2>&1 & echo \"orphan $!\""),
                  nullptr};
  pid_t shell = -1;
  ASSERT_EQ(posix_spawnp(&shell, "sh", nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(shell, &status, 0), shell);
  EXPECT_EQ(status, 0);

  // Each end other than returning leaves with a success status, so that only the check fails it.
  const char* end = std::getenv("TW_PROBE_END");
  const std::string how = end ? end : "return";
  if (how == "exit") std::exit(0);
  if (how == "quick_exit") std::quick_exit(0);
  if (how == "crash") {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // A sanitizer's fault handler would turn the crash into an exit.
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
  }
}
