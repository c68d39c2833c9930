// Settings the real program cannot save or read while it runs, and settings that change on disk
// under it. A folder it may not write (file modes, which hold for the person the program runs as)
// is told once, the change takes effect all the same and is saved by itself once the folder can
// be written, which replaces the earlier alert. Settings of another user (as a run under sudo
// leaves them) are told at the start with who owns them and what to do, never written over, and
// once given back while the program runs they are shown at once, with only what the person
// changed meanwhile laid over them. A damaged file is told with its copy. A file restored while
// the program runs, or one that is a link, keeps its values and takes the person's changes;
// settings another program removes from it stay removed, and entries of a newer version stay.

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "app/tests/e2e/ReadableEndToEndFixture.h"
#include "core/Source/Model/BTAlarm.h"
#include "core/Source/Model/BTManagedObjectFactory.h"
#include "core/Source/Model/BTStopwatch.h"
#include "core/Source/Model/BTTimeSetting.h"
#include "core/Source/Model/BTWeekdaySetting.h"
#include "core/Source/Timing/BTTimeObjectControlViewModel.h"
#include "core/testsupport/TestTimeObjects.h"
#include "platform/foundation/FileTrouble.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"

namespace {

using namespace tw::test::e2e;

constexpr const char* kQuitPrompt = "Quitting while timers, alarms or stopwatches run";
constexpr const char* kTimerPrompt = "Deleting a timer, alarm or stopwatch";
constexpr const char* kActionPrompt = "Deleting an action";
constexpr const char* kMilitaryTime = "Show alarm times on a 24-hour clock";
constexpr const char* kDisplaySleep = "Keep the display awake too";

class SettingsTroubleEndToEndTest : public ReadableEndToEndTest {
 protected:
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
  // is the window system's choice); the main window then, once it is the only one, or "" when no
  // alert came.
  std::string answerStartAlert() {
    if (!answerAlertOf(app_, 20s)) return {};
    std::vector<std::string> shown;
    waitFor([&] { return (shown = visibleWindowsOf(app_)).size() == 1; }, 10s);
    return shown.size() == 1 ? shown.front() : std::string();
  }
  std::size_t filesBesideTheSettings() const {
    const auto entries = fs::directory_iterator(defaultsFile().parent_path());
    return static_cast<std::size_t>(std::distance(fs::begin(entries), fs::end(entries)));
  }
  static fs::path defaultsFile() {
    return fs::path(getenv("XDG_CONFIG_HOME")) / "Tickwell" / "com.velmora.Tickwell.plist";
  }
  // A value in the defaults file as it stands (null when absent): of a settings bundle, or with
  // no bundle a top-level one.
  static tw::Value storedSetting(const std::string& bundle, const std::string& key) {
    tw::UserDefaults defaults(defaultsFile());
    if (bundle.empty()) return defaults.objectForKey(key);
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
  // The program's windows but `known`, once there is at least one.
  std::vector<std::string> windowsBeside(const std::vector<std::string>& known,
                                         std::chrono::milliseconds timeout) {
    std::vector<std::string> others;
    waitFor(
        [&] {
          others.clear();
          for (const auto& each : visibleWindowsOf(app_))
            if (std::find(known.begin(), known.end(), each) == known.end()) others.push_back(each);
          return !others.empty();
        },
        timeout);
    return others;
  }
  // Waits for a window of the program other than `known`, answers it with Return and waits for
  // it to close; false when none came or it stayed.
  bool answerAlertBeside(const std::vector<std::string>& known, std::chrono::milliseconds timeout) {
    const auto others = windowsBeside(known, timeout);
    if (others.empty()) return false;
    const std::string& alert = others.back();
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
  // Whether the settings window's shown boxes read `expected` ("name|1" ticked, "name|0" not).
  bool boxesRead(const std::vector<std::string>& expected) {
    return eventually(
        [&] {
          const auto boxes = tree("checks");
          return std::all_of(expected.begin(), expected.end(),
                             [&](const std::string& box) { return contains(boxes, box); });
        },
        20s, kToolPoll);
  }
  std::string joinedTree(const std::string& mode = "tree") {
    std::string all;
    for (const auto& line : tree(mode)) all += line + "\n";
    return all;
  }
};

TEST_F(SettingsTroubleEndToEndTest, AChangeThatCannotBeSavedIsToldOnceKeptAndSavedOnceItCanBe) {
  // As root, file modes would not hold: the program runs as an ordinary user.
  if (::geteuid() == 0 && !runAsPerson()) GTEST_SKIP() << "root, and setpriv is missing";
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

  launchReadable();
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
  EXPECT_NE(labelWith({"The folder " + folder.string(), "is read-only", "chmod u+w"}), "")
      << joinedTree();
  ASSERT_TRUE(answerAlertBeside({window, settings}, 20s))
      << "no alert that the settings cannot be saved; log:\n"
      << readFile(log());
  const std::string told = "Telling the user that settings cannot be saved in " + folder.string() +
                           " (" + tw::FileProblemReadOnly + ")";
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
  EXPECT_EQ(logCount("Telling the user that settings are saved again in " + folder.string()), 1u)
      << readFile(log());

  // A new spell whose alert is still open when it ends: the alert that says so takes its place.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  xdotool("windowactivate --sync " + settings);
  ASSERT_TRUE(waitForActive(settings));
  xdotool("key --clearmodifiers space");
  ASSERT_EQ(windowsBeside({window, settings}, 20s).size(), 1u) << readFile(log());
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_NE(labelWith({"Tickwell can write to " + folder.string() + " again"}, 60s), "")
      << joinedTree();
  EXPECT_TRUE(staysAbsent(
      [&] {
        return windowsBeside({window, settings}, 0s).size() != 1;
      },
      2s, kToolPoll))
      << "the earlier alert stayed under the new one";
  EXPECT_EQ(labelWith({"is read-only"}, 0s), "") << joinedTree();
  EXPECT_TRUE(answerAlertBeside({window, settings}, 10s));
  ::kill(app_, SIGTERM);
  ASSERT_EQ(waitAppExit(15s), std::optional<int>(0)) << readFile(log());
  EXPECT_EQ(storedSetting("GeneralBundle", "useMilitaryTime"), tw::Value(false));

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
}

// As after a run under sudo, the settings' folder and file become another user's (700 and 600)
// between two runs. The next run says so at the start and leaves them be; the person gives the
// folder back while it runs, as the alert says. At once the program reads them: the settings
// window, the rows and what the program does follow the file; what the person changed meanwhile
// goes over it, and a change undone does not. The window, moved nowhere, and the rows, chosen
// anew by nobody, stay as the person left them in the file.
TEST_F(SettingsTroubleEndToEndTest,
       SettingsGivenBackWhileRunningAreShownAtOnceAndKeptButTheChanges) {
  if (!runAsPerson()) GTEST_SKIP() << "needs root and setpriv to play a person and another user";
  withStore([](BTTimingController&) {
    std::int64_t order = 0;
    for (const char* title : {"One", "Two", "Three"})
      tw::test::makeTimer(600, std::string(title))->setSortOrder(order++);
    auto alarm = managedObject<BTAlarm>();
    alarm->setTitle("Wake");
    auto time = managedObject<BTTimeSetting>();
    time->setHour(14);
    time->setMinute(30);
    alarm->setTime(time);
    auto weekdays = managedObject<BTWeekdaySetting>();
    weekdays->setAllWeekdays();
    alarm->setWeekdays(weekdays);
  });
  const fs::path folder = defaultsFile().parent_path();

  // Run 1, by hand: the window moved and resized, the third timer chosen, its actions folded, two
  // prompts off and the 24-hour clock on.
  launchReadable();
  std::string window = waitForWindowOf(app_);
  ASSERT_FALSE(window.empty());
  // Moved once it is where it was put up, as a person's hand comes after the window.
  ASSERT_TRUE(waitFor([&] { return logCount("The window was put up at") > 0; }, 20s));
  xdotool("windowsize --sync " + window + " 1000 700");
  xdotool("windowmove --sync " + window + " 150 120");
  const auto rowShown = [&](const std::string& list, const std::string& start) {
    return eventually(
        [&] {
          const auto rows = tree(list);
          return std::any_of(rows.begin(), rows.end(),
                             [&](const std::string& row) { return row.starts_with(start); });
        },
        20s, kToolPoll);
  };
  ASSERT_TRUE(click("list item", "Three*")) << joinedTree();
  ASSERT_TRUE(rowShown("items 'Timers list' selected", "Three,"));
  // The selected timer's pane may still be sliding in: clicked again while it has not folded.
  ASSERT_TRUE(eventually(
      [&] {
        return click("push button", "Hide actions") &&
               waitForControl("push button", "Show actions", 5s);
      },
      30s, kToolPoll))
      << joinedTree();
  std::string settings = openSettings(window);
  xdotool("key --delay 120 --clearmodifiers Tab Tab space Tab space ctrl+Tab Tab space");
  ASSERT_TRUE(waitFor(
      [&] {
        return storedSetting("TimeObjectsBundle", "warnIfActiveOnQuit") == tw::Value(false) &&
               storedSetting("TimeObjectsBundle", "promptBeforeDelete") == tw::Value(false) &&
               storedSetting("GeneralBundle", "useMilitaryTime") == tw::Value(true);
      },
      10s))
      << readFile(log());
  ASSERT_TRUE(pressUntil(settings, "ctrl+q", [&] { return waitAppExit(0s).has_value(); }));
  const tw::Value frame = storedSetting("", "MainWindowFrame");
  ASSERT_TRUE(frame.dictionary()) << readFile(log());
  EXPECT_EQ(frame.dictionary()->at("width"), tw::Value(1000));
  EXPECT_EQ(storedSetting("MasterDetailsBundle", "timerSelectionIndex"), tw::Value(2));

  chownAll(folder, 65534);
  fs::permissions(folder, fs::perms::owner_all);
  fs::permissions(defaultsFile(), fs::perms::owner_read | fs::perms::owner_write);
  struct GiveBack {
    fs::path folder;
    ~GiveBack() { std::system(("chown -R 0:0 '" + folder.string() + "'").c_str()); }
  } giveBack{folder};

  // Run 2: told at the start, with the owner and the command that gives the folder back.
  const std::string user = tw::userName(kPerson);
  launchReadable();
  EXPECT_NE(labelWith({"The folder " + folder.string(), "belongs to the user nobody",
                       "sudo chown -R " + user + " " + folder.string()}),
            "")
      << joinedTree();
  window = answerStartAlert();
  ASSERT_FALSE(window.empty()) << "nothing told at the start; log:\n" << readFile(log());
  // Timers prompt: off and on again, which is no change; actions prompt: off.
  settings = openSettings(window);
  ASSERT_TRUE(boxesRead({std::string(kTimerPrompt) + "|1", std::string(kQuitPrompt) + "|1"}))
      << joinedTree("checks");
  xdotool("key --delay 120 --clearmodifiers Tab Tab Tab space space Tab space");
  ASSERT_TRUE(boxesRead({std::string(kActionPrompt) + "|0"})) << joinedTree("checks");
  EXPECT_TRUE(staysAbsent([&] { return visibleWindowsOf(app_).size() > 2; }, 2s, kToolPoll))
      << "told again";

  // Given back: told in words of reading, and everything not changed meanwhile shown as stored.
  chownAll(folder, kPerson);
  EXPECT_NE(labelWith({"Tickwell could read its settings in " + defaultsFile().string()}, 90s), "")
      << joinedTree();
  EXPECT_TRUE(answerAlertBeside({window, settings}, 10s));
  EXPECT_TRUE(boxesRead({std::string(kQuitPrompt) + "|0", std::string(kTimerPrompt) + "|0",
                         std::string(kActionPrompt) + "|0"}))
      << joinedTree("checks");
  xdotool("windowactivate --sync " + settings);
  xdotool("key --clearmodifiers ctrl+Tab");
  EXPECT_TRUE(boxesRead({std::string(kMilitaryTime) + "|1"})) << joinedTree("checks");
  EXPECT_TRUE(rowShown("items 'Timers list' selected", "Three,"))
      << joinedTree("items 'Timers list' selected");
  EXPECT_TRUE(
      eventually([&] { return where("push button", "Show actions").has_value(); }, 20s, kToolPoll))
      << joinedTree();
  ASSERT_TRUE(click("radio button", "Alarms"));
  EXPECT_TRUE(rowShown("items 'Alarms list'", "Wake, 14:30")) << joinedTree("items 'Alarms list'");
  EXPECT_EQ(logCount("Telling the user that settings cannot"), 1u) << readFile(log());
  ASSERT_TRUE(pressUntil(settings, "ctrl+q", [&] { return waitAppExit(0s).has_value(); }))
      << readFile(log());

  EXPECT_EQ(storedSetting("", "MainWindowFrame"), frame) << readFile(log());
  EXPECT_EQ(storedSetting("MasterDetailsBundle", "timerSelectionIndex"), tw::Value(2));
  EXPECT_EQ(storedSetting("GeneralBundle", "useMilitaryTime"), tw::Value(true));
  EXPECT_EQ(storedSetting("TimeObjectsBundle", "warnIfActiveOnQuit"), tw::Value(false));
  EXPECT_EQ(storedSetting("TimeObjectsBundle", "promptBeforeDelete"), tw::Value(false));
  EXPECT_EQ(storedSetting("ActionObjectsBundle", "promptBeforeDelete"), tw::Value(false));
}

// Only the file another user's, in the person's own folder: told, and left byte for byte, with
// no copy made. A damaged file is kept aside, and the start's alert says where.
TEST_F(SettingsTroubleEndToEndTest, AFileOfAnotherUserIsLeftAsItIsAndADamagedOneIsToldWithItsCopy) {
  if (!runAsPerson()) GTEST_SKIP() << "needs root and setpriv to play a person and another user";
  fs::create_directories(defaultsFile().parent_path());
  {
    tw::UserDefaults defaults(defaultsFile());
    defaults.setObject(tw::Value(tw::Dictionary{{"useMilitaryTime", tw::Value(true)}}),
                       "GeneralBundle");
  }
  const std::string before = readFile(defaultsFile());
  chownAll(defaultsFile(), 65534);
  fs::permissions(defaultsFile(), fs::perms::owner_read | fs::perms::owner_write);
  app_ = launch();
  ASSERT_GT(app_, 0);
  ASSERT_FALSE(waitForWindowOf(app_).empty());
  const std::string window = answerStartAlert();
  ASSERT_FALSE(window.empty()) << readFile(log());
  EXPECT_EQ(logCount("Telling the user that settings cannot be read in " + defaultsFile().string() +
                     " (" + tw::FileProblemOwnedByOther + ")"),
            1u)
      << readFile(log());
  const std::string settings = openSettings(window);
  xdotool("key --delay 120 --clearmodifiers ctrl+Tab Tab space");
  ASSERT_TRUE(pressUntil(settings, "ctrl+q", [&] { return waitAppExit(0s).has_value(); }));
  chownAll(defaultsFile(), kPerson);
  EXPECT_EQ(readFile(defaultsFile()), before);
  EXPECT_EQ(filesBesideTheSettings(), 1u);

  ASSERT_TRUE(tw::paths::writeFileAtomically(defaultsFile(), std::string_view("<plist><dict>")));
  launchReadable();
  EXPECT_NE(labelWith({"The old file was kept as " + defaultsFile().string() + ".corrupt-"}), "")
      << joinedTree();
  EXPECT_FALSE(answerStartAlert().empty()) << readFile(log());
}

// A preferences file restored from a backup while the program runs keeps its values when the
// person then changes a setting, and they show at once. Settings another program then resets
// (their bundle removed) stay removed, their defaults shown, when the person changes another
// setting, and an entry only a newer version knows stays through a change of its bundle and a
// restart. A file that is a symbolic link (as a dotfile manager makes it) stays a link, and the
// file it points to takes the change.
TEST_F(SettingsTroubleEndToEndTest, AFileRestoredOrLinkedKeepsItsValuesAndTakesTheChanges) {
  if (::geteuid() == 0 && !runAsPerson()) GTEST_SKIP() << "root, and setpriv is missing";
  // Another program of the person's changes the file while Tickwell runs: on a copy of it, put
  // in its place in one step, as a restore or a sync does.
  const auto changeFile = [&](const std::function<void(tw::UserDefaults&)>& change) {
    const fs::path copy = defaultsFile().string() + ".incoming";
    if (fs::exists(defaultsFile())) fs::copy_file(defaultsFile(), copy);
    {
      tw::UserDefaults other(copy);
      change(other);
    }
    if (::geteuid() == 0) chownAll(copy, kPerson);
    fs::rename(copy, defaultsFile());
  };
  fs::create_directories(defaultsFile().parent_path());
  launchReadable();
  std::string window = waitForWindowOf(app_);
  ASSERT_FALSE(window.empty());
  changeFile([](tw::UserDefaults& restored) {
    restored.setObject(tw::Value(tw::Dictionary{{"useMilitaryTime", tw::Value(true)}}),
                       "GeneralBundle");
    restored.setObject(tw::Value(tw::Dictionary{{"warnIfActiveOnQuit", tw::Value(false)}}),
                       "TimeObjectsBundle");
  });
  std::string settings = openSettings(window);
  xdotool("key --delay 120 --clearmodifiers Tab Tab Tab Tab space");  // actions prompt off
  ASSERT_TRUE(waitFor(
      [&] {
        return storedSetting("ActionObjectsBundle", "promptBeforeDelete") == tw::Value(false) &&
               logCount("Taking stored settings under \"GeneralBundle\"") > 0;
      },
      10s))
      << readFile(log());
  // Then the display kept awake.
  xdotool("key --delay 120 --clearmodifiers shift+Tab shift+Tab shift+Tab space");
  ASSERT_TRUE(waitFor(
      [&] { return storedSetting("GeneralBundle", "preventDisplaySleep") == tw::Value(true); },
      10s))
      << readFile(log());
  EXPECT_EQ(storedSetting("GeneralBundle", "useMilitaryTime"), tw::Value(true));
  EXPECT_EQ(storedSetting("TimeObjectsBundle", "warnIfActiveOnQuit"), tw::Value(false));
  EXPECT_TRUE(boxesRead({std::string(kQuitPrompt) + "|0", std::string(kActionPrompt) + "|0"}))
      << joinedTree("checks");

  changeFile([](tw::UserDefaults& other) {
    other.removeObjectForKey("GeneralBundle");
    tw::Dictionary time = *other.dictionaryForKey("TimeObjectsBundle");
    time.insert_or_assign("fromANewerVersion", tw::Value("kept"));
    other.setObject(tw::Value(std::move(time)), "TimeObjectsBundle");
  });
  xdotool("windowactivate --sync " + settings);
  ASSERT_TRUE(waitForActive(settings));
  // An unrelated change (the actions prompt on again), which reads the file again: the general
  // settings show their defaults and stay out of the file. Then a change of the bundle with the
  // unknown entry (the quit prompt on), which stays.
  xdotool("key --delay 120 --clearmodifiers Tab Tab Tab space");
  ASSERT_TRUE(waitFor(
      [&] { return storedSetting("ActionObjectsBundle", "promptBeforeDelete") == tw::Value(true); },
      10s))
      << readFile(log());
  EXPECT_TRUE(boxesRead({std::string(kDisplaySleep) + "|0"})) << joinedTree("checks");
  EXPECT_TRUE(
      staysAbsent([&] { return !storedSetting("", "GeneralBundle").isNull(); }, 3s, kToolPoll))
      << readFile(log());
  xdotool("key --delay 120 --clearmodifiers shift+Tab shift+Tab space");
  ASSERT_TRUE(waitFor(
      [&] { return storedSetting("TimeObjectsBundle", "warnIfActiveOnQuit") == tw::Value(true); },
      10s))
      << readFile(log());
  EXPECT_EQ(storedSetting("TimeObjectsBundle", "fromANewerVersion"), tw::Value("kept"));
  xdotool("key --clearmodifiers ctrl+Tab");
  EXPECT_TRUE(boxesRead({std::string(kMilitaryTime) + "|0"})) << joinedTree("checks");
  ASSERT_TRUE(pressUntil(settings, "ctrl+q", [&] { return waitAppExit(0s).has_value(); }));

  const fs::path target = xdg_.root() / "dotfiles" / "tickwell.plist";
  fs::create_directories(target.parent_path());
  fs::rename(defaultsFile(), target);
  fs::create_symlink(target, defaultsFile());
  app_ = launch();
  ASSERT_GT(app_, 0);
  window = waitForWindowOf(app_);
  ASSERT_FALSE(window.empty());
  settings = openSettings(window);
  xdotool("key --delay 120 --clearmodifiers Tab Tab Tab space");  // timers prompt off
  ASSERT_TRUE(waitFor(
      [&] { return storedSetting("TimeObjectsBundle", "promptBeforeDelete") == tw::Value(false); },
      10s))
      << readFile(log());
  ASSERT_TRUE(pressUntil(settings, "ctrl+q", [&] { return waitAppExit(0s).has_value(); }));
  EXPECT_TRUE(fs::is_symlink(defaultsFile()));
  tw::UserDefaults linked(target);
  EXPECT_EQ(linked.dictionaryForKey("TimeObjectsBundle")->at("promptBeforeDelete"),
            tw::Value(false));
  EXPECT_EQ(linked.dictionaryForKey("TimeObjectsBundle")->at("warnIfActiveOnQuit"),
            tw::Value(true));
  EXPECT_EQ(storedSetting("TimeObjectsBundle", "fromANewerVersion"), tw::Value("kept"));
  EXPECT_EQ(linked.dictionaryForKey("ActionObjectsBundle")->at("promptBeforeDelete"),
            tw::Value(true));
  EXPECT_FALSE(linked.dictionaryForKey("GeneralBundle"));
}

}  // namespace
