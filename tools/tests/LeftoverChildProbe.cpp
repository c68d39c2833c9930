// A test process whose one case leaves a child running that has dropped its environment, so that
// it names none of the test's folders: the test process's own check at its end must still name
// it, end it and fail. Run by check_test_processes_test.py only, never as a test of the suite.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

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
}
