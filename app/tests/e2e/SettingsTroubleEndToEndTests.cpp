// Settings the real program cannot save while it runs: their folder is read-only (made so with
// file modes, which hold for root too inside a user namespace of its own). A change made in the
// settings window takes effect all the same, the trouble is told once in an alert that says what
// to do, and once the folder can be written again the changes are saved by themselves, which is
// told once too; the next start has them.

#include <gtest/gtest.h>

#include "app/tests/e2e/TickwellEndToEndFixture.h"
#include "core/Source/Model/BTManagedObjectFactory.h"
#include "core/Source/Model/BTStopwatch.h"
#include "core/Source/Timing/BTTimeObjectControlViewModel.h"
#include "platform/foundation/UserDefaults.h"

namespace {

using namespace tw::test::e2e;

class SettingsTroubleEndToEndTest : public TickwellEndToEndTest {
 protected:
  static fs::path defaultsFile() {
    return fs::path(getenv("XDG_CONFIG_HOME")) / "Tickwell" / "com.velmora.Tickwell.plist";
  }
  // A value of a settings bundle in the defaults file as it stands (null when absent).
  static tw::Value storedSetting(const std::string& bundle, const std::string& key) {
    tw::UserDefaults defaults(defaultsFile());
    const auto dictionary = defaults.dictionaryForKey(bundle);
    if (!dictionary) return {};
    const auto found = dictionary->find(key);
    return found == dictionary->end() ? tw::Value() : found->second;
  }
  std::size_t logCount(const std::string& what, std::size_t from = 0) const {
    const std::string text = readFile(log());
    std::size_t count = 0;
    for (auto at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1))
      ++count;
    return count;
  }
  // Waits for a window of the program other than `known`, answers it with Return and waits for
  // it to close; false when none came or it stayed.
  bool answerAlertBeside(const std::vector<std::string>& known, std::chrono::milliseconds timeout) {
    std::string alert;
    const bool shown = waitFor(
        [&] {
          for (const auto& each : visibleWindowsOf(app_))
            if (std::find(known.begin(), known.end(), each) == known.end()) alert = each;
          return !alert.empty();
        },
        timeout);
    if (!shown) return false;
    auto closed = [&] {
      const auto windows = visibleWindowsOf(app_);
      return std::find(windows.begin(), windows.end(), alert) == windows.end();
    };
    for (int press = 0; press < 3; ++press) {
      xdotool("windowactivate --sync " + alert);
      if (!waitForActive(alert, 5s)) continue;
      xdotool("key --clearmodifiers Return");
      if (waitFor(closed, 5s)) return true;
    }
    return false;
  }
};

TEST_F(SettingsTroubleEndToEndTest, AChangeThatCannotBeSavedIsToldOnceKeptAndSavedOnceItCanBe) {
  const bool root = ::geteuid() == 0;
  if (root && std::system("unshare --user true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no user namespace can be made here, so root would ignore file modes";
  withStore([](BTTimingController& timing) {
    auto stopwatch = managedObject<BTStopwatch>();
    stopwatch->setTitle("Lap");
    timing.timingControlForTimingObject(stopwatch)->start();
  });
  // The stopwatches shown at launch, from settings already saved.
  const fs::path folder = defaultsFile().parent_path();
  fs::create_directories(folder);
  {
    tw::UserDefaults defaults(defaultsFile());
    defaults.setObject(tw::Value(tw::Dictionary{{"viewMode", tw::Value(2)}}),
                       "MasterDetailsBundle");
  }
  const std::string before = readFile(defaultsFile());
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  // Writable again whatever happens, so that the private folders can be removed.
  struct Restore {
    fs::path folder;
    ~Restore() { fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add); }
  } restore{folder};

  app_ = launch(root ? std::vector<std::string>{"unshare", "--user"} : std::vector<std::string>{});
  ASSERT_GT(app_, 0);
  const std::string window = waitForWindowOf(app_);
  ASSERT_FALSE(window.empty());
  // The running stopwatch ticks the display at 20 Hz while it shows tenths.
  ASSERT_TRUE(waitFor([&] { return logCount("<BTUpdater> New Interval : 0.050000") > 0; }, 10s))
      << readFile(log());
  std::string settings;
  ASSERT_TRUE(pressUntil(window, "ctrl+comma", [&] {
    const auto found = xdotool("search --onlyvisible --pid " + std::to_string(app_) +
                               " --all --name '^(General|Appearance|Updates)$'");
    if (!found.empty()) settings = found.front();
    return !settings.empty();
  })) << readFile(log());
  ASSERT_TRUE(waitForActive(settings));

  // Appearance, its pop-up (third stop): hundredths. It takes effect at once (200 Hz), and the
  // alert comes.
  xdotool("key --delay 120 --clearmodifiers ctrl+Tab Tab Tab Down");
  EXPECT_TRUE(waitFor([&] { return logCount("<BTUpdater> New Interval : 0.005000") > 0; }, 10s))
      << "the change did not take effect; log:\n"
      << readFile(log());
  ASSERT_TRUE(answerAlertBeside({window, settings}, 20s))
      << "no alert that the settings cannot be saved; log:\n"
      << readFile(log());
  const std::string told = "Telling the user that settings cannot be saved in " + folder.string() +
                           " (" + tw::UserDefaultsProblemReadOnly + ")";
  EXPECT_EQ(logCount(told), 1u) << readFile(log());

  // A second change (the 24-hour clock, the box before the pop-up) fails to save too, untold.
  const std::size_t failures = logCount("UserDefaults: cannot write");
  xdotool("windowactivate --sync " + settings);
  ASSERT_TRUE(waitForActive(settings));
  xdotool("key --delay 120 --clearmodifiers shift+Tab space");
  ASSERT_TRUE(waitFor([&] { return logCount("UserDefaults: cannot write") > failures; }, 10s))
      << readFile(log());
  EXPECT_TRUE(staysAbsent([&] { return visibleWindowsOf(app_).size() > 2; }, 3s, kToolPoll))
      << "told again";
  EXPECT_EQ(logCount("Telling the user that settings cannot be saved"), 1u) << readFile(log());
  EXPECT_EQ(readFile(defaultsFile()), before);

  // Writable again: both changes are saved by themselves, and that is told once.
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_TRUE(answerAlertBeside({window, settings}, 30s))
      << "no word that the settings are saved again; log:\n"
      << readFile(log());
  EXPECT_EQ(storedSetting("TimeObjectsBundle", "stopwatchAccuracy"), tw::Value(1));
  EXPECT_EQ(storedSetting("GeneralBundle", "useMilitaryTime"), tw::Value(true));
  EXPECT_TRUE(staysAbsent([&] { return visibleWindowsOf(app_).size() > 2; }, 2s, kToolPoll));
  EXPECT_EQ(logCount("Telling the user that settings are saved again in " + folder.string()), 1u)
      << readFile(log());
  ::kill(app_, SIGTERM);
  ASSERT_EQ(waitAppExit(15s), std::optional<int>(0)) << readFile(log());

  // The next start shows the stopwatch in hundredths from the first.
  const std::size_t from = readFile(log()).size();
  app_ = launch();
  ASSERT_GT(app_, 0);
  ASSERT_FALSE(waitForWindowOf(app_).empty());
  EXPECT_TRUE(
      waitFor([&] { return logCount("<BTUpdater> New Interval : 0.005000", from) > 0; }, 10s))
      << readFile(log()).substr(from);
  EXPECT_EQ(logCount("<BTUpdater> New Interval : 0.050000", from), 0u);
  ::kill(app_, SIGTERM);
  ASSERT_EQ(waitAppExit(15s), std::optional<int>(0)) << readFile(log());
  EXPECT_EQ(storedSetting("TimeObjectsBundle", "stopwatchAccuracy"), tw::Value(1));
  EXPECT_EQ(logCount("Telling the user that settings cannot be saved"), 1u);
}

}  // namespace
