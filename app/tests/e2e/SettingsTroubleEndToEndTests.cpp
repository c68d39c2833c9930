// Settings the real program cannot save while it runs: their folder is read-only (made so with
// file modes, which hold for root too inside a user namespace of its own). A change made in the
// settings window takes effect all the same, the trouble is told once in an alert that says what
// to do, and once the folder can be written again the changes are saved by themselves, which is
// told once too; the next start has them. Settings it cannot read at the start (another user's,
// as a run under sudo leaves them, or damaged) are told at the start, and never written over: the
// person's earlier choices are still there once the file can be read.

#include <gtest/gtest.h>

#include <unistd.h>

#include "app/tests/e2e/TickwellEndToEndFixture.h"
#include "core/Source/Model/BTManagedObjectFactory.h"
#include "core/Source/Model/BTStopwatch.h"
#include "core/Source/Timing/BTTimeObjectControlViewModel.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"

namespace {

using namespace tw::test::e2e;

class SettingsTroubleEndToEndTest : public TickwellEndToEndTest {
 protected:
  // Root makes files another user's; the program then runs as uid 1000 of a user namespace of
  // its own, where root's files are its own and no file mode is overridden.
  static bool canPlayAnotherUser() {
    return ::geteuid() == 0 && std::system("unshare --map-user=1000 true >/dev/null 2>&1") == 0;
  }
  static void chownAll(const fs::path& top, uid_t owner) {
    ASSERT_EQ(::chown(top.c_str(), owner, owner), 0);
    if (!fs::is_directory(top)) return;
    for (const auto& each : fs::recursive_directory_iterator(top)) {
      ASSERT_EQ(::lchown(each.path().c_str(), owner, owner), 0);
    }
  }
  std::string openSettings(const std::string& window) {
    std::string settings;
    EXPECT_TRUE(pressUntil(window, "ctrl+comma", [&] {
      const auto found = xdotool("search --onlyvisible --pid " + std::to_string(app_) +
                                 " --all --name '^(General|Appearance|Updates)$'");
      if (!found.empty()) settings = found.front();
      return !settings.empty();
    })) << readFile(log());
    EXPECT_TRUE(waitForActive(settings));
    return settings;
  }
  // Answers the alert that comes with the main window at the start (which of the two maps first
  // is the window system's choice); the main window then, or "" when no alert came. A search
  // that meets the alert going away can find nothing: the main window alone is waited for.
  std::string answerStartAlert() {
    if (!answerAlertOf(app_, 20s)) return {};
    std::string window;
    waitFor(
        [&] {
          const auto shown = visibleWindowsOf(app_);
          window = shown.size() == 1 ? shown.front() : std::string();
          return !window.empty();
        },
        10s);
    return window;
  }
  std::size_t filesBesideTheSettings() const {
    const auto entries = fs::directory_iterator(defaultsFile().parent_path());
    return static_cast<std::size_t>(std::distance(fs::begin(entries), fs::end(entries)));
  }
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
  const std::string settings = openSettings(window);
  ASSERT_FALSE(settings.empty());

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

// As after a run under sudo: the settings' folder and file become another user's (700 and 600).
// The next run says so at the start, runs on the defaults with what the person changes meanwhile,
// and once the folder is given back saves that change beside the earlier run's choice, which the
// run after finds.
TEST_F(SettingsTroubleEndToEndTest, SettingsOfAnotherUserAreToldAtTheStartAndTheChoicesKept) {
  if (!canPlayAnotherUser()) GTEST_SKIP() << "needs root and a user namespace with a mapped user";
  const fs::path folder = defaultsFile().parent_path();
  // Run 1: "Quitting while timers, alarms or stopwatches run" (General's third box) unticked.
  app_ = launch();
  ASSERT_GT(app_, 0);
  std::string window = waitForWindowOf(app_);
  ASSERT_FALSE(window.empty());
  std::string settings = openSettings(window);
  xdotool("key --delay 120 --clearmodifiers Tab Tab space");
  ASSERT_TRUE(waitFor(
      [&] { return storedSetting("TimeObjectsBundle", "warnIfActiveOnQuit") == tw::Value(false); },
      10s))
      << readFile(log());
  ASSERT_TRUE(pressUntil(settings, "ctrl+q", [&] { return waitAppExit(0s).has_value(); }));

  chownAll(folder, 65534);
  fs::permissions(folder, fs::perms::owner_all);
  fs::permissions(defaultsFile(), fs::perms::owner_read | fs::perms::owner_write);
  struct GiveBack {
    fs::path folder;
    ~GiveBack() { std::system(("chown -R 0:0 '" + folder.string() + "'").c_str()); }
  } giveBack{folder};

  // Run 2: told at the start; a change (Appearance's 24-hour clock) is not told again.
  app_ = launch({"unshare", "--map-user=1000"});
  ASSERT_GT(app_, 0);
  ASSERT_FALSE(waitForWindowOf(app_).empty());
  window = answerStartAlert();
  ASSERT_FALSE(window.empty()) << "nothing told at the start; log:\n" << readFile(log());
  EXPECT_EQ(logCount("Telling the user that settings cannot be read in " + folder.string() + " (" +
                     tw::UserDefaultsProblemOwnedByOther + ")"),
            1u)
      << readFile(log());
  settings = openSettings(window);
  xdotool("key --delay 120 --clearmodifiers ctrl+Tab Tab space");
  EXPECT_TRUE(staysAbsent([&] { return visibleWindowsOf(app_).size() > 2; }, 3s, kToolPoll))
      << "told again";
  chownAll(folder, 0);
  EXPECT_TRUE(answerAlertBeside({window, settings}, 30s))
      << "no word that the settings are saved again; log:\n"
      << readFile(log());
  ::kill(app_, SIGTERM);
  ASSERT_EQ(waitAppExit(15s), std::optional<int>(0)) << readFile(log());
  EXPECT_EQ(storedSetting("GeneralBundle", "useMilitaryTime"), tw::Value(true));
  EXPECT_EQ(storedSetting("TimeObjectsBundle", "warnIfActiveOnQuit"), tw::Value(false));

  // Run 3 reads both, and keeps them.
  app_ = launch();
  ASSERT_GT(app_, 0);
  ASSERT_FALSE(waitForWindowOf(app_).empty());
  ::kill(app_, SIGTERM);
  ASSERT_EQ(waitAppExit(15s), std::optional<int>(0)) << readFile(log());
  EXPECT_EQ(storedSetting("TimeObjectsBundle", "warnIfActiveOnQuit"), tw::Value(false));
  EXPECT_EQ(storedSetting("GeneralBundle", "useMilitaryTime"), tw::Value(true));
  EXPECT_EQ(logCount("Telling the user that settings cannot"), 1u) << readFile(log());
}

// Only the file another user's, in the person's own folder: told, and left byte for byte, with
// no copy made. A damaged file is kept aside, and the start says where.
TEST_F(SettingsTroubleEndToEndTest, AFileOfAnotherUserIsLeftAsItIsAndADamagedOneIsToldWithItsCopy) {
  if (!canPlayAnotherUser()) GTEST_SKIP() << "needs root and a user namespace with a mapped user";
  fs::create_directories(defaultsFile().parent_path());
  {
    tw::UserDefaults defaults(defaultsFile());
    defaults.setObject(tw::Value(tw::Dictionary{{"useMilitaryTime", tw::Value(true)}}),
                       "GeneralBundle");
  }
  const std::string before = readFile(defaultsFile());
  chownAll(defaultsFile(), 65534);
  fs::permissions(defaultsFile(), fs::perms::owner_read | fs::perms::owner_write);
  app_ = launch({"unshare", "--map-user=1000"});
  ASSERT_GT(app_, 0);
  ASSERT_FALSE(waitForWindowOf(app_).empty());
  const std::string window = answerStartAlert();
  ASSERT_FALSE(window.empty()) << readFile(log());
  EXPECT_EQ(logCount("Telling the user that settings cannot be read in " + defaultsFile().string() +
                     " (" + tw::UserDefaultsProblemOwnedByOther + ")"),
            1u)
      << readFile(log());
  const std::string settings = openSettings(window);
  xdotool("key --delay 120 --clearmodifiers ctrl+Tab Tab space");
  ASSERT_TRUE(pressUntil(settings, "ctrl+q", [&] { return waitAppExit(0s).has_value(); }));
  chownAll(defaultsFile(), 0);
  EXPECT_EQ(readFile(defaultsFile()), before);
  EXPECT_EQ(filesBesideTheSettings(), 1u);

  ASSERT_TRUE(tw::paths::writeFileAtomically(defaultsFile(), std::string_view("<plist><dict>")));
  app_ = launch();
  ASSERT_GT(app_, 0);
  ASSERT_FALSE(waitForWindowOf(app_).empty());
  EXPECT_FALSE(answerStartAlert().empty()) << readFile(log());
  EXPECT_EQ(logCount("Telling the user that the unreadable settings were kept as " +
                     defaultsFile().string() + ".corrupt-"),
            1u)
      << readFile(log());
}

}  // namespace
