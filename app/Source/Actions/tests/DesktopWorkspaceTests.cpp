// The desktop's file and application calls, handed what is no file: a FIFO or a link to a device
// where a file or a desktop entry should be. Each gives up at once with a reason that says so,
// rather than leaving its read to wait for ever.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "app/Source/Actions/DesktopWorkspace.h"
#include "platform/testsupport/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(DesktopWorkspaceTest, WhatIsNoFileIsToldAtOnceAndNeverRead) {
  tw::test::TempDir dir;
  const fs::path fifo = dir.path() / "fifo.desktop";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = dir.path() / "zero.desktop";
  fs::create_symlink("/dev/zero", zero);
  for (const auto& each : {std::pair{fifo, "a FIFO"}, std::pair{zero, "a device"}}) {
    const fs::path& path = each.first;
    const std::string kind = each.second;
    SCOPED_TRACE(path.string());
    std::atomic<bool> done{false};
    std::string launched, opened, told, executable = "?";
    std::thread caller([&] {
      tw::app::launchApplication(path.string(), &launched);
      tw::app::openFile(path.string(), &opened);
      told = tw::app::unreadableEntry(path.string());
      executable = tw::app::applicationExecutable(path.string());
      done = true;
    });
    const bool answered = tw::test::eventually([&] { return done.load(); }, 5.0);
    // A call that waits on the FIFO is let go by a writer that comes and goes, again and again.
    while (!done) {
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    caller.join();
    EXPECT_TRUE(answered) << "a call waited on it";
    const std::string says = "it is not a regular file but " + kind;
    EXPECT_EQ(launched, says);
    EXPECT_EQ(opened, says);
    EXPECT_EQ(told, says);
    EXPECT_EQ(executable, "");
  }
}

}  // namespace
