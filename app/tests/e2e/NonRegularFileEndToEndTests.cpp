// Files of the real program's own that are no files: a FIFO in place of the preferences or of the
// store, and a store that links to a device. Each is set aside and told (the store in an alert
// over the window, the preferences in the log); the window comes and nothing waits. And a main
// thread held in a read that never ends (a disk whose server went away, made so by a library
// loaded into the program) still ends on SIGTERM within moments, while one that is only slow
// there (busy, as under a sanitizer on a loaded machine, or ready to run but given no CPU) is
// waited for and ends in order, up to a bound.
//
// Skips when Xvfb, openbox or xdotool are missing.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <thread>

#include "app/tests/e2e/TickwellEndToEndFixture.h"
#include "core/Source/Services/BTCoreDataService.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/store/PersistentStore.h"

namespace {

using namespace tw::test::e2e;

fs::path storePath() {
  return tw::store::PersistentStore::defaultPath(BTCoreDataService::kStoreName);
}

fs::path preferencesPath() {
  return tw::paths::applicationConfigDirectory() / "com.velmora.Tickwell.plist";
}

// What stands between the first `start` in `text` and the next `end` after it; empty when none.
std::string between(const std::string& text, const std::string& start, const std::string& end) {
  const auto at = text.find(start);
  if (at == std::string::npos) return {};
  const auto from = at + start.size();
  return text.substr(from, text.find(end, from) - from);
}

TEST_F(TickwellEndToEndTest, OwnFilesThatAreNoFilesAreSetAsideAndToldAndTheWindowComes) {
  struct Case {
    const char* what;
    fs::path path;
    bool link;  // a link to /dev/zero, else a FIFO
  };
  const Case cases[] = {
      {"preferences as a FIFO", preferencesPath(), false},
      {"store as a FIFO", storePath(), false},
      {"store as a link to a device", storePath(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& folder : {storePath().parent_path(), preferencesPath().parent_path()}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    fs::remove(log());  // each launch's own words only
    if (c.link)
      fs::create_symlink("/dev/zero", c.path);
    else
      ASSERT_EQ(::mkfifo(c.path.c_str(), 0600), 0);

    app_ = launch();
    ASSERT_GT(app_, 0);
    ASSERT_FALSE(waitForWindowOf(app_).empty());
    const bool store = c.path == storePath();
    if (store) {
      EXPECT_TRUE(answerAlertOf(app_, 40s)) << "no alert; log:\n" << readFile(log());
    }
    const std::string text = readFile(log());
    EXPECT_NE(text.find(c.path.string() + " is not a regular file but " +
                        (c.link ? "a device" : "a FIFO")),
              std::string::npos)
        << text;
    // Kept as it was, beside the path it stood at; for the store, no word of a read-only one.
    const fs::path aside =
        store ? between(text, "Telling the user that the unreadable store was kept as ", "\n")
              : between(text, "; moved it to ", " and going on with defaults");
    ASSERT_FALSE(aside.empty()) << "not set aside; log:\n" << text;
    EXPECT_EQ(aside.parent_path(), c.path.parent_path());
    EXPECT_TRUE(c.link ? fs::is_symlink(aside) : fs::is_fifo(aside)) << aside;
    EXPECT_EQ(text.find("is read-only"), std::string::npos) << text;
    ::kill(app_, SIGTERM);
    ASSERT_EQ(waitAppExit(15s), std::optional<int>(0)) << readFile(log());
  }
}

class StoreReadFaultEndToEndTest : public TickwellEndToEndTest {
 protected:
  // The program's reads of its store go through the fault library, which `variable` steers.
  void faultStoreReads(const std::string& variable, const fs::path& marker) {
    preload(TW_STORE_FAULT_SHIM);
    environmentOverrides_["TW_FAULT_FILE"] = storePath().string();
    environmentOverrides_[variable] = marker.string();
    withStore([](BTTimingController&) {});
  }
};

TEST_F(StoreReadFaultEndToEndTest, SigtermEndsTheProgramWhileItsMainThreadIsHeldInARead) {
  const fs::path held = xdg_.root() / "read-held";
  faultStoreReads("TW_FAULT_STALL", held);

  app_ = launch();
  ASSERT_GT(app_, 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(held); }, 40s)) << "the store was never read; log:\n"
                                                              << readFile(log());
  ASSERT_EQ(::kill(app_, SIGTERM), 0);
  const auto status = waitAppExit(5s);
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM; log:\n" << readFile(log());
  EXPECT_EQ(*status, 128 + SIGTERM) << "ended as SIGTERM ends a program by itself";
  EXPECT_NE(readFile(log()).find("Ending at once on signal 15: the main thread did not take it up"),
            std::string::npos)
      << readFile(log());
}

// A thread made runnable yet starved of a CPU, as a program at the lowest priority beside busy
// ones is: put on one CPU at idle priority beside a thread of ours that never rests there (at the
// highest priority when we may give it), until given back its priority and CPUs.
class StarvedThread {
 public:
  explicit StarvedThread(pid_t thread) : thread_(thread) {
    ::sched_getaffinity(thread_, sizeof before_, &before_);
    int cpu = 0;
    while (cpu < CPU_SETSIZE - 1 && !CPU_ISSET(cpu, &before_)) ++cpu;
    CPU_SET(cpu, &one_);
    competitor_ = std::jthread([this](const std::stop_token& stop) {
      ::sched_setaffinity(0, sizeof one_, &one_);
      ::setpriority(PRIO_PROCESS, 0, -20);
      while (!stop.stop_requested()) {
      }
    });
    const sched_param none{};
    EXPECT_EQ(::sched_setaffinity(thread_, sizeof one_, &one_), 0);
    EXPECT_EQ(::sched_setscheduler(thread_, SCHED_IDLE, &none), 0);
  }
  ~StarvedThread() {
    const sched_param none{};
    ::sched_setscheduler(thread_, SCHED_OTHER, &none);
    ::sched_setaffinity(thread_, sizeof before_, &before_);
  }

 private:
  pid_t thread_;
  cpu_set_t before_{}, one_{};
  std::jthread competitor_;
};

// Busy past the second a held thread is given, or starved of a CPU there: waited for, and ended
// in order once it comes out; one that stays busy is ended as the signal would at the bound, in
// time for a session's log-out.
TEST_F(StoreReadFaultEndToEndTest, SigtermWaitsForAMainThreadBusyInAReadUpToABound) {
  const fs::path busy = xdg_.root() / "read-busy";
  faultStoreReads("TW_FAULT_BUSY", busy);
  struct Case {
    const char* what;
    bool starved;
    bool staysBusy;
  };
  for (const Case& c : {Case{"busy", false, false}, Case{"starved", true, false},
                        Case{"busy past the bound", false, true}}) {
    SCOPED_TRACE(c.what);
    fs::remove(log());
    fs::remove(preferencesPath());
    app_ = launch();
    ASSERT_GT(app_, 0);
    ASSERT_TRUE(waitFor([&] { return fs::exists(busy); }, 40s))
        << "the store was never read; log:\n"
        << readFile(log());
    ASSERT_EQ(::kill(app_, SIGTERM), 0);
    EXPECT_TRUE(
        waitFor([&] { return readFile(log()).find("busy, not held") != std::string::npos; }, 20s))
        << readFile(log());
    if (c.starved) {
      // The signal taken by the watch already: from now on runnable, and given no CPU for windows
      // on end. The main thread's id is the process's.
      StarvedThread starved(app_);
      ASSERT_TRUE(
          staysAbsent([&] { return readFile(log()).find("Ending at once") != std::string::npos; },
                      3s, kToolPoll))
          << readFile(log());
    }
    if (c.staysBusy) {
      ASSERT_EQ(waitAppExit(40s), std::optional<int>(128 + SIGTERM)) << readFile(log());
      EXPECT_NE(readFile(log()).find("Ending at once on signal 15: the main thread, busy, did not "
                                     "take it up in time"),
                std::string::npos)
          << readFile(log());
      continue;
    }
    fs::remove(busy);
    ASSERT_EQ(waitAppExit(15s), std::optional<int>(0)) << readFile(log());
    // The ending's own work: the window's frame saved in the preferences, and the store closed,
    // its write-ahead log folded in.
    EXPECT_FALSE(tw::UserDefaults(preferencesPath()).objectForKey("MainWindowFrame").isNull());
    EXPECT_FALSE(fs::exists(storePath().string() + "-wal"));
  }
}

}  // namespace
