// What a screen reader finds in the real program: the main window read over AT-SPI, the
// accessibility bus launched on the test's own message bus (never the user's), and the tree
// walked with pyatspi.
//
// Skips when the accessibility bus launcher or pyatspi is missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include "app/tests/SampleData.h"
#include "app/tests/e2e/ReadableEndToEndFixture.h"
#include "core/Source/Model/BTActionObjectUtil.h"
#include "core/Source/Model/BTAlarm.h"
#include "core/Source/Model/BTAppOperationAction.h"
#include "core/Source/Model/BTCustomMessageAction.h"
#include "core/Source/Model/BTDisplayAlertAction.h"
#include "core/Source/Model/BTFileOperationAction.h"
#include "core/Source/Model/BTFlashScreenAction.h"
#include "core/Source/Model/BTLinkTimeObjectAction.h"
#include "core/Source/Model/BTRepeatAction.h"
#include "core/Source/Model/BTStopwatch.h"
#include "core/Source/Model/BTSystemEventAction.h"
#include "core/Source/Model/BTTimeSetting.h"
#include "core/Source/Model/BTTimer.h"
#include "core/Source/Model/BTWeekdaySetting.h"
#include "platform/desktop/tests/integration/FakeNotificationServer.h"

namespace {

using namespace tw::test::e2e;

class AccessibilityEndToEndTest : public ReadableEndToEndTest {};

TEST_F(AccessibilityEndToEndTest, TheMainWindowsControlsAreNamedAndHaveTheirRolesOverAtSpi) {
  launchReadable();

  std::vector<std::string> lines;
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  ASSERT_TRUE(eventually(
      [&] {
        lines = tree();
        return has("radio button|Alarms|0") || has("radio button|Alarms|1");
      },
      40s, kToolPoll))
      << "the window never showed its tabs over AT-SPI; it gave:\n"
      <<
      [&] {
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        return all;
      }()
      << readFile(log());

  for (const char* expected :
       {"push button|Close|0", "push button|Minimize|0", "push button|Maximize|0"})
    EXPECT_TRUE(has(expected)) << expected;
  // The list and its buttons name the kind shown (the one chosen in an earlier session), and of
  // the three tabs only that kind's takes the keyboard: Tab never stops on a tab not shown.
  const auto shows = [&](const std::string& kinds, const std::string& kind) {
    bool onlyItsTab = true;
    for (const char* tab : {"Alarms", "Timers", "Stopwatches"})
      onlyItsTab =
          onlyItsTab && has("radio button|" + std::string(tab) + (tab == kinds ? "|1" : "|0"));
    return onlyItsTab && has("push button|Add " + kind + "|1") && has("list|" + kinds + " list|1");
  };
  EXPECT_TRUE(shows("Timers", "timer") || shows("Alarms", "alarm") ||
              shows("Stopwatches", "stopwatch"))
      << [&] {
           std::string all;
           for (const auto& l : lines) all += l + "\n";
           return all;
         }();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("|Main Menu|1") != l.npos; }));
  // Whatever can be operated is named.
  const std::set<std::string> operable = {
      "push button", "radio button", "check box", "toggle button", "text", "list", "combo box"};
  for (const auto& line : lines) {
    const auto role = line.substr(0, line.find('|'));
    const auto rest = line.substr(line.find('|') + 1);
    const auto name = rest.substr(0, rest.rfind('|'));
    if (operable.count(role) && name.empty() && line.back() == '1')
      ADD_FAILURE() << "unnamed " << role;
  }
}

// The first row of the shown list whose name starts with `prefix` ("" when there is none).
std::string rowStartingWith(const std::vector<std::string>& tree, const std::string& prefix) {
  const std::string item = "list item|" + prefix;
  for (const auto& line : tree)
    if (line.rfind(item, 0) == 0) return line.substr(std::string("list item|").size());
  return {};
}

// A person's first session, by real input only (mouse clicks where the screen shows the controls,
// keys): nothing is stored before the launch. The menu, a popup, is not in the accessibility
// tree; it is worked with the keyboard.
TEST_F(AccessibilityEndToEndTest, APersonSetsEverythingUpByHandAndFindsItAfterARelaunch) {
  tw::test::FakeNotificationServer notifications;
  ASSERT_TRUE(notifications.ok()) << "no notification server on the private bus";
  launchReadable();
  const std::string window = waitForWindowOf(app_);
  ASSERT_FALSE(window.empty());
  xdotool("windowactivate --sync " + window);
  const auto windows = [&] { return visibleWindowsOf(app_).size(); };

  // An alarm at 7:30 on Mondays and Wednesdays only, its half of the day switched, all in its
  // popover.
  ASSERT_TRUE(click("radio button", "Alarms"));
  ASSERT_TRUE(click("push button", "Add alarm"));
  ASSERT_TRUE(eventually([&] { return windows() >= 2; }, 10s, kToolPoll)) << "no value popover";
  std::string before;
  ASSERT_TRUE(eventually([&] { return !(before = rowStartingWith(tree(), "New Alarm")).empty(); },
                         10s, kToolPoll));
  const bool wasEvening = before.find(" PM") != std::string::npos;
  // The popover has the keyboard only once the window system has mapped it and handed it over: a
  // key typed sooner reaches the main window. The hour is typed until the row shows it.
  const auto rowShowsSeven = [&] {
    return rowStartingWith(tree(), "New Alarm").find(", 7:") != std::string::npos;
  };
  ASSERT_TRUE(eventually(
      [&] {
        keys("ctrl+a 7");
        return eventually(rowShowsSeven, 2s, kToolPoll);
      },
      20s, kToolPoll))
      << "the popover's hour field never took the keyboard";
  // A new alarm repeats every day: the five other days are switched off.
  keys("Tab 3 0 Tab space Tab space Tab Tab space Tab Tab space Tab space Tab space Return");
  ASSERT_TRUE(eventually([&] { return windows() == 1; }, 10s, kToolPoll))
      << "Return left the popover open";
  const std::string after = rowStartingWith(tree(), "New Alarm");
  EXPECT_EQ(after.substr(0, after.find(',', 11)),
            std::string("New Alarm, 7:30 ") + (wasEvening ? "AM" : "PM"));

  // A three-second timer with an alert when it finishes, added in the action editor.
  ASSERT_TRUE(click("radio button", "Timers"));
  ASSERT_TRUE(click("push button", "Add timer"));
  ASSERT_TRUE(eventually([&] { return windows() >= 2; }, 10s, kToolPoll)) << "no value popover";
  keys("0 Tab 0 Tab 3 Return");
  ASSERT_TRUE(eventually([&] { return windows() == 1; }, 10s, kToolPoll));
  // An action added in the editor: opened by the list's add button, with the keyboard on the
  // kind's pop-up; the kind chosen `steps` below the first; `fill` gives the kind what it needs;
  // Save, last in the tab order, is one Shift+Tab back, and Return presses it.
  const auto addAction = [&](int steps, const std::function<void()>& fill) {
    ASSERT_TRUE(clickOpens("push button", "Add Action", window, 2))
        << "no action editor with the keyboard";
    std::string choose;
    for (int i = 0; i < steps; ++i) choose += " Down";
    if (!choose.empty()) keys(choose);
    if (fill) {
      fill();
      if (::testing::Test::HasFatalFailure()) return;
      ASSERT_TRUE(click("push button", "Save"));
    } else {
      keys("shift+Tab Return");
    }
    ASSERT_TRUE(eventually([&] { return windows() == 1; }, 10s, kToolPoll))
        << "the editor did not save";
  };
  // The editor's "Choose…" opens a chooser over it; `pick` works it and closes it.
  const auto chooseWith = [&](const std::function<void()>& pick) {
    const std::string editor = activeWindow();
    ASSERT_TRUE(clickOpens("push button", "Choose…", editor, 3)) << "no chooser with the keyboard";
    pick();
    ASSERT_TRUE(
        eventually([&] { return windows() == 2 && activeWindow() == editor; }, 10s, kToolPoll))
        << "the chooser did not close";
  };
  addAction(0, nullptr);
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& line : tree())
          if (line.rfind("check box|Action enabled: ", 0) == 0) return true;
        return false;
      },
      10s, kToolPoll))
      << "the new action is not in the list";

  // Started with Space on the display; its end reaches the desktop's notification service.
  const auto clickDisplay = [&] {
    // Read until the pane shows both: a new object's pane slides in over a moment.
    decltype(where("text", "Title")) title, start;
    if (!waitFor(
            [&] {
              title = where("text", "Title");
              start = where("push button", "Start");
              return title && start;
            },
            10s))
      return false;
    xdotool("mousemove --sync " + std::to_string(start->first) + " " +
            std::to_string((title->second + start->second) / 2) + " click 1");
    return true;
  };
  ASSERT_TRUE(clickDisplay());
  keys("space");
  EXPECT_TRUE(notifications.waitForCalls(1, 20.0)) << "no notification of the finish";
  // The timer at rest again: a repeat of its finish (a timer's kind, after link time object).
  ASSERT_TRUE(waitForControl("push button", "Start"));
  addAction(4, nullptr);

  // A stopwatch, left running.
  ASSERT_TRUE(click("radio button", "Stopwatches"));
  ASSERT_TRUE(click("push button", "Add stopwatch"));
  ASSERT_TRUE(waitForControl("push button", "Start"));
  ASSERT_TRUE(clickDisplay());
  keys("space");
  ASSERT_TRUE(waitForControl("push button", "Stop")) << "Space did not start the stopwatch";
  // On the running stopwatch, every other kind, each triggered by a start (so none fires now):
  // a custom message typed into its field, a flash, a link to the first other object, a system
  // event, a file and an application, each otherwise with what the editor offers first.
  addAction(1, [&] {
    ASSERT_TRUE(click("text", "Message"));
    xdotool("type --delay 40 Stretch");
  });
  addAction(2, nullptr);
  addAction(3, nullptr);
  addAction(4, nullptr);
  // A file, its path typed into the file chooser's name field.
  const fs::path notes = xdg_.root() / "notes.txt";
  std::ofstream(notes) << "notes\n";
  addAction(5, [&] {
    chooseWith([&] {
      xdotool("type --delay 20 '" + notes.string() + "'");
      keys("Return");
    });
  });
  // An application, found in the chooser by its name and chosen.
  const fs::path applications = fs::path(getenv("XDG_DATA_HOME")) / "applications";
  fs::create_directories(applications);
  std::ofstream(applications / "scratchpad.desktop")
      << "[Desktop Entry]\nType=Application\nName=Scratch Pad\nExec=true\n";
  addAction(6, [&] {
    chooseWith([&] {
      xdotool("type --delay 40 Scratch");
      ASSERT_TRUE(click("list item", "Scratch Pad"));
      ASSERT_TRUE(click("push button", "Choose"));
    });
  });

  // Preferences from the title bar's menu (F10), closed with Escape.
  xdotool("windowactivate --sync " + window);
  keys("F10 Down Return");
  ASSERT_TRUE(eventually([&] { return windows() >= 2; }, 10s, kToolPoll))
      << "Preferences did not open";
  keys("Escape");
  ASSERT_TRUE(eventually([&] { return windows() == 1; }, 10s, kToolPoll));

  // Quit, the menu's last command, opened with the mouse: the running stopwatch brings the
  // warning; Quit ends the program.
  xdotool("windowactivate --sync " + window);
  ASSERT_TRUE(click("push button", "Main Menu"));
  keys("Up Return");
  ASSERT_TRUE(click("push button", "Quit")) << "no quit warning";
  EXPECT_EQ(waitAppExit(20s), std::optional<int>(0)) << readFile(log());

  // Everything was stored as it was set.
  const auto kindsOf = [](const std::shared_ptr<BTTimeObject>& object) {
    std::multiset<std::string> kinds;
    for (const auto& action : object->actions()) {
      if (std::dynamic_pointer_cast<BTDisplayAlertAction>(action))
        kinds.insert("alert");
      else if (auto message = std::dynamic_pointer_cast<BTCustomMessageAction>(action))
        kinds.insert("message " + message->customMessageValue().value_or(""));
      else if (std::dynamic_pointer_cast<BTFlashScreenAction>(action))
        kinds.insert("flash");
      else if (auto link = std::dynamic_pointer_cast<BTLinkTimeObjectAction>(action))
        kinds.insert(link->targetTimeObject() ? "link" : "link without target");
      else if (std::dynamic_pointer_cast<BTRepeatAction>(action))
        kinds.insert("repeat");
      else if (std::dynamic_pointer_cast<BTSystemEventAction>(action))
        kinds.insert("system event");
      else if (auto file = std::dynamic_pointer_cast<BTFileOperationAction>(action))
        kinds.insert("file " + file->fileFilepathValue().value_or(""));
      else if (auto app = std::dynamic_pointer_cast<BTAppOperationAction>(action))
        kinds.insert("app " + fs::path(app->appFilepathValue().value_or("")).filename().string());
      else
        kinds.insert("other");
    }
    return kinds;
  };
  const std::multiset<std::string> timerKinds{"alert", "repeat"};
  const std::multiset<std::string> watchKinds{
      "message Stretch",       "flash", "link", "system event", "file " + notes.string(),
      "app scratchpad.desktop"};
  withStore([&](BTTimingController&) {
    auto context = tw::defaultCoreDataProvider()->objectContext();
    auto alarms = context->findAll<BTAlarm>();
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0]->time()->hour(), wasEvening ? 7 : 19);
    EXPECT_EQ(alarms[0]->time()->minute(), 30);
    ASSERT_TRUE(alarms[0]->weekdays());
    const auto days = alarms[0]->weekdays();
    EXPECT_EQ((std::vector<bool>{days->sunday(), days->monday(), days->tuesday(), days->wednesday(),
                                 days->thursday(), days->friday(), days->saturday()}),
              (std::vector<bool>{false, true, false, true, false, false, false}));
    auto timers = context->findAll<BTTimer>();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0]->time()->second(), 3);
    EXPECT_EQ(timers[0]->time()->minute(), 0);
    EXPECT_EQ(kindsOf(timers[0]), timerKinds);
    auto watches = context->findAll<BTStopwatch>();
    ASSERT_EQ(watches.size(), 1u);
    EXPECT_EQ(watches[0]->timingState(), 20);
    EXPECT_EQ(kindsOf(watches[0]), watchKinds);
  });

  // Relaunched, the program shows the running stopwatch where it was left.
  launchReadable();
  EXPECT_TRUE(waitForControl("push button", "Stop"));
  // Every action survives the relaunch and the next save.
  ASSERT_EQ(::kill(app_, SIGTERM), 0);
  EXPECT_EQ(waitAppExit(20s), std::optional<int>(0)) << readFile(log());
  withStore([&](BTTimingController&) {
    auto context = tw::defaultCoreDataProvider()->objectContext();
    auto timers = context->findAll<BTTimer>();
    auto watches = context->findAll<BTStopwatch>();
    ASSERT_EQ(timers.size(), 1u);
    ASSERT_EQ(watches.size(), 1u);
    EXPECT_EQ(kindsOf(timers[0]), timerKinds);
    EXPECT_EQ(kindsOf(watches[0]), watchKinds);
  });
}

// The controls a person can operate in the walked lines ("role|name|focusable") that have no
// name, one "role" each.
std::vector<std::string> unnamedControls(const std::vector<std::string>& lines) {
  static const std::set<std::string> operable = {
      "push button", "radio button", "check box",   "toggle button", "text",
      "list",        "combo box",    "spin button", "slider",        "menu item"};
  std::vector<std::string> unnamed;
  for (const auto& line : lines) {
    const auto role = line.substr(0, line.find('|'));
    const auto rest = line.substr(line.find('|') + 1);
    if (operable.count(role) && rest.substr(0, rest.rfind('|')).empty()) unnamed.push_back(role);
  }
  return unnamed;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// Every window a person meets, walked over AT-SPI as a screen reader walks it: the main window,
// the value popovers of an alarm and a timer, the settings window on each pane, the action
// editor for each kind of action, the message window an action shows, and the alert before
// quitting. In each, whatever can be operated is named; the main window reads its time and leaves
// out what it does not show.
TEST_F(AccessibilityEndToEndTest, EveryWindowNamesWhatAPersonCanOperateOverAtSpi) {
  withStore([](BTTimingController&) {
    tw::app::sample::insertShowcase();
    tw::app::sample::insertSampleActions();
  });
  launchReadable();
  const std::string window = waitForWindowOf(app_);
  ASSERT_FALSE(window.empty());
  xdotool("windowactivate --sync " + window);
  const auto windows = [&] { return visibleWindowsOf(app_).size(); };
  std::vector<std::string> lines;
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  const auto lineWith = [&](const std::string& start, const std::string& part = "") {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(start, 0) == 0 && l.find(part) != std::string::npos;
    });
  };
  // Reads the tree again until what it read shows what `seen` looks for.
  const auto readUntil = [&](const std::function<bool()>& seen) {
    return waitFor(
        [&] {
          lines = tree();
          return seen();
        },
        10s);
  };
  const auto expectAllNamed = [&](const std::string& where) {
    EXPECT_EQ(unnamedControls(lines), std::vector<std::string>{}) << where << ":\n"
                                                                  << joined(lines);
  };

  // The main window on the running timer "Tea" (the list's first row is chosen at launch).
  ASSERT_TRUE(click("radio button", "Timers"));
  ASSERT_TRUE(waitFor(
      [&] {
        lines = tree();
        return has("push button|Pause|1");
      },
      20s))
      << joined(lines) << readFile(log());
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            // "label|3 minutes 53 seconds|0", or "label|0 seconds|0" once it has
                            // finished.
                            return l.rfind("label|", 0) == 0 && l.size() > 6 &&
                                   std::isdigit(l[6]) &&
                                   (l.find(" second") != l.npos || l.find(" minute") != l.npos);
                          }))
      << "the time is read as speech:\n"
      << joined(lines);
  for (const auto& line : lines)
    EXPECT_EQ(line.find("Created|"), std::string::npos) << "a placeholder behind rows: " << line;
  EXPECT_TRUE(has("text|Pasta|0")) << "each row's title field is named";
  expectAllNamed("main window");

  // The title bar's menu, while open, is read as a menu of its commands; gone once closed.
  ASSERT_TRUE(click("push button", "Main Menu"));
  EXPECT_TRUE(readUntil([&] {
    return lineWith("popup menu|") && lineWith("menu item|Preferences…|") &&
           lineWith("menu item|Quit Tickwell|");
  })) << "the open menu is not read:\n"
      << joined(lines);
  expectAllNamed("main menu");
  keys("Escape");
  EXPECT_TRUE(readUntil([&] { return !lineWith("popup menu|"); }))
      << "a closed menu is still read:\n"
      << joined(lines);

  // The value popover of an alarm, then of "Tea", each opened from its row (a click chooses the
  // row and gives the list the keyboard, Return opens it): read under the row as a dialog named
  // by what it edits, with its fields and buttons named, and gone once Escape closes it.
  for (const char* tab : {"Alarms", "Timers"}) {
    ASSERT_TRUE(click("radio button", tab));
    std::string row;
    ASSERT_TRUE(waitFor(
        [&] {
          lines = tree();
          row = rowStartingWith(lines, tab == std::string("Timers") ? "Tea" : "");
          return has("list|" + std::string(tab) + " list|1") && !row.empty();
        },
        20s))
        << joined(lines);
    // By the row's title alone: a running timer's name goes on with the time, read anew each
    // second.
    const std::string name = row.substr(0, row.rfind('|'));
    ASSERT_TRUE(click("list item", name.substr(0, name.find(", ")) + "*"))
        << "no row '" << row << "' to click:\n"
        << joined(tree());
    // No wait: the row was chosen already (the tree shows nothing new), and the click gives the
    // list the keyboard before the program reads the Return pressed after it. The popover it
    // opens is waited for.
    keys("Return");
    ASSERT_TRUE(readUntil([&] { return lineWith("dialog|Edit "); }))
        << tab << " value popover not read:\n"
        << joined(lines);
    EXPECT_TRUE(lineWith("text|minutes|")) << joined(lines);
    if (tab == std::string("Alarms"))
      EXPECT_TRUE(lineWith("", "|Repeat on Monday|")) << joined(lines);
    else
      EXPECT_TRUE(lineWith("dialog|Edit Tea|")) << joined(lines);
    expectAllNamed(std::string(tab) + " value popover");
    keys("Escape");
    EXPECT_TRUE(readUntil([&] { return !lineWith("dialog|"); }))
        << "a closed popover is still read:\n"
        << joined(lines);
  }

  // The settings window, on each of its panes.
  keys("ctrl+comma");
  ASSERT_TRUE(waitFor([&] { return windows() == 2; }, 10s)) << "no settings window";
  const std::map<std::string, std::string> paneBoxes = {
      {"General", "Keep the computer awake"},
      {"Appearance", "Turn off animations"},
      {"Updates", "Check for updates automatically"}};
  for (const char* pane : {"General", "Appearance", "Updates"}) {
    ASSERT_TRUE(click("*", pane) || click("push button", pane) || click("toggle button", pane))
        << pane;
    // Read once the pane's own first check box shows and no other pane's does.
    EXPECT_TRUE(waitFor(
        [&] {
          lines = tree();
          for (const auto& [other, box] : paneBoxes)
            if (has("check box|" + box + "|1") != (other == pane)) return false;
          return true;
        },
        10s))
        << "pane " << pane << " not shown:\n"
        << joined(lines);
    expectAllNamed(std::string("settings pane ") + pane);
  }
  keys("Escape");
  ASSERT_TRUE(waitFor([&] { return windows() == 1; }, 10s)) << "Escape left the settings open";

  // The action editor for each kind, chosen from its pop-up (the control it opens on), left with
  // Escape.
  xdotool("windowactivate --sync " + window);
  // The editor's kinds in the order of its pop-up, for a timer.
  const char* const kinds[] = {"BTDisplayAlertAction",  "BTCustomMessageAction",
                               "BTFlashScreenAction",   "BTLinkTimeObjectAction",
                               "BTRepeatAction",        "BTSystemEventAction",
                               "BTFileOperationAction", "BTAppOperationAction"};
  for (int kind = 0; kind < 8; ++kind) {
    ASSERT_TRUE(clickOpens("push button", "Add Action", window, 2)) << "no editor for " << kind;
    std::string choose;
    for (int i = 0; i < kind; ++i) choose += " Down";
    if (!choose.empty()) keys(choose);
    // Read once the editor sums up the chosen kind.
    const std::string summary =
        "label|" + BTActionObjectUtil::actionObjectTypeSummary(kinds[kind]).value_or("?") + "|0";
    EXPECT_TRUE(readUntil([&] { return has(summary); })) << "kind " << kind << " not chosen:\n"
                                                         << joined(lines);
    EXPECT_TRUE(has("combo box|Action|1") && has("combo box|Trigger|1"))
        << "pop-ups read as what they choose:\n"
        << joined(lines);
    expectAllNamed("action editor, kind " + std::to_string(kind));
    if (kind == 0) {
      // A dialog named by its heading; an open drop-down is read as a menu of its choices under
      // its pop-up, and is gone once closed.
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [](const std::string& l) {
                                return l.rfind("dialog|", 0) == 0 && l.size() > 8 && l[7] != '|';
                              }))
          << "the editor is a named dialog:\n"
          << joined(lines);
      ASSERT_TRUE(click("combo box", "Trigger"));
      EXPECT_TRUE(readUntil([&] { return lineWith("popup menu|") && lineWith("menu item|"); }))
          << "the open drop-down is not read:\n"
          << joined(lines);
      keys("Escape");
      EXPECT_TRUE(readUntil([&] { return !lineWith("popup menu|"); }))
          << "a closed drop-down is still read:\n"
          << joined(lines);
    }
    keys("Escape");
    ASSERT_TRUE(waitFor([&] { return windows() == 1; }, 10s)) << "Escape left the editor open";
  }

  // The message an action shows, tried from the editor of "Tea"'s message.
  ASSERT_TRUE(clickOpens("push button", "Edit action: Display and speak message \"Tea is ready\"",
                         window, 2));
  const std::string editor = activeWindow();
  ASSERT_TRUE(click("push button", "Test"));
  ASSERT_TRUE(waitFor([&] { return windows() >= 3; }, 10s)) << "no message window";
  // The window is read once its message is.
  EXPECT_TRUE(waitFor(
      [&] {
        lines = tree();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
          return l.find("Tea is ready") != std::string::npos && l.rfind("label|", 0) == 0;
        });
      },
      10s))
      << "the message is read:\n"
      << joined(lines);
  expectAllNamed("message window");
  keys("Escape");
  ASSERT_TRUE(waitFor([&] { return windows() == 2; }, 10s)) << "Escape left the message open";
  xdotool("windowactivate --sync " + editor);
  keys("Escape");
  ASSERT_TRUE(waitFor([&] { return windows() == 1; }, 10s));

  // Made short, the window scrolls its list: only the rows on screen read as showing.
  xdotool("windowsize --sync " + window + " 760 330");
  // Once the list has laid itself out for the new height, some rows are out of view.
  ASSERT_TRUE(waitFor(
      [&] {
        lines = tree("offscreen");
        return !lines.empty() && lines[0].find(" hidden 0") == std::string::npos &&
               lines[0].rfind("items 0 ", 0) != 0;
      },
      10s))
      << "no row went out of view in the short window: "
      << (lines.empty() ? std::string("nothing read") : lines[0]);
  EXPECT_EQ(joined(std::vector<std::string>(lines.begin() + 1, lines.end())), "")
      << "rows off screen read as showing (name|y|list top|bottom)";

  // The alert before quitting while "Tea" runs.
  xdotool("windowactivate --sync " + window);
  keys("ctrl+q");
  ASSERT_TRUE(waitForControl("push button", "Quit")) << "no quit warning";
  lines = tree();
  expectAllNamed("quit alert");
  ASSERT_TRUE(click("push button", "Quit"));
  EXPECT_EQ(waitAppExit(20s), std::optional<int>(0)) << readFile(log());
}

// The names that more than one control of the walked lines ("role|name|focusable") share.
std::set<std::string> sharedNames(const std::vector<std::string>& lines) {
  static const std::set<std::string> operable = {
      "push button", "radio button", "check box", "toggle button", "text", "list", "combo box"};
  std::set<std::string> seen, shared;
  for (const auto& line : lines) {
    const auto role = line.substr(0, line.find('|'));
    const auto rest = line.substr(line.find('|') + 1);
    const auto name = rest.substr(0, rest.rfind('|'));
    if (operable.count(role) && !name.empty() && !seen.insert(name).second) shared.insert(name);
  }
  return shared;
}

// In the smallest window, where the actions list shows two rows: a list shown by the arrow keys
// on the tabs, for the first time or again, puts the keyboard on the detail pane, which reads what
// it shows and how it is worked; each list reads its rows' running values in words under names no
// other control has; every action added is in the tree at once, in the order shown, also those
// scrolled out of view; a stopwatch added with the mouse takes the keyboard on its row.
TEST_F(AccessibilityEndToEndTest, ListsReadEveryRowInWordsAndANewStopwatchTakesTheKeyboard) {
  // Cut on the screen, read whole.
  const std::string longTitle =
      "A very long title for a timer that a person might type to remember what it is for";
  withStore([&](BTTimingController&) {
    tw::app::sample::insert({{"Wake up", 0, 0, true},
                             {"Run", 2, 0, true},
                             {"Tea", 1, 4, true},
                             {longTitle, 1, 1, false}});
  });
  launchReadable();
  const std::string window = waitForWindowOf(app_);
  ASSERT_FALSE(window.empty());
  xdotool("windowactivate --sync " + window);
  xdotool("windowsize --sync " + window + " 560 440");
  const auto windows = [&] { return visibleWindowsOf(app_).size(); };
  std::vector<std::string> lines;

  // By keys alone, from the list (it has the keyboard at launch, on the timers) to its tab: Right
  // shows the stopwatches and puts the keyboard on the first one's pane, read as
  // "push button|Run, 2.4 seconds|Space starts or pauses, Delete deletes". Back on the tab with
  // Shift+Tab (past the two buttons under the list and the list), Left shows the timers, already
  // shown once, and puts the keyboard on the pane of "Tea", chosen there.
  const auto paneHasKeyboard = [&](const std::string& title) {
    const std::string role = "push button|" + title + ", ",
                      usage = "|Space starts or pauses, Delete deletes";
    return waitFor(
        [&] {
          lines = tree("focused");
          if (lines.size() != 1 || !lines[0].starts_with(role) || !lines[0].ends_with(usage) ||
              lines[0].size() <= role.size() + usage.size())
            return false;
          const std::string time =
              lines[0].substr(role.size(), lines[0].size() - role.size() - usage.size());
          return std::isdigit(static_cast<unsigned char>(time[0])) &&
                 time.find(" second") != time.npos;
        },
        20s);
  };
  keys("shift+Tab Right");
  EXPECT_TRUE(paneHasKeyboard("Run")) << "the keyboard is on:\n" << joined(lines);
  // Once the timers' pane has slid out: till then Shift+Tab can reach its controls.
  EXPECT_TRUE(waitFor([&] { return sharedNames(tree()).empty(); }, 20s));
  keys("shift+Tab shift+Tab shift+Tab shift+Tab");
  EXPECT_TRUE(waitFor(
      [&] {
        lines = tree("focused");
        return lines.size() == 1 && lines[0].starts_with("radio button|Stopwatches|");
      },
      10s))
      << "four Shift+Tabs from the pane, the keyboard is on:\n"
      << joined(lines);
  keys("Left");
  EXPECT_TRUE(paneHasKeyboard("Tea")) << "back on the timers, the keyboard is on:\n"
                                      << joined(lines);

  // Per kind, the running row's second part: its value in words, what is left where it counts
  // down.
  const struct {
    const char* tab;
    const char* title;
    bool left;
  } kinds[] = {{"Alarms", "Wake up", true}, {"Stopwatches", "Run", false}, {"Timers", "Tea", true}};
  for (const auto& kind : kinds) {
    ASSERT_TRUE(click("radio button", kind.tab));
    // Read once the detail pane has slid in (the one going shows the same controls meanwhile).
    std::string row;
    EXPECT_TRUE(waitFor(
        [&] {
          lines = tree();
          row = rowStartingWith(lines, std::string(kind.title) + ", ");
          return !row.empty() && sharedNames(lines).empty();
        },
        20s))
        << kind.tab << ", names shared: " <<
        [&] {
          const auto shared = sharedNames(lines);
          return joined({shared.begin(), shared.end()});
        }()
        << joined(lines);
    const std::string value = row.substr(std::strlen(kind.title) + 2);
    const std::string running = value.substr(0, value.find(", "));
    EXPECT_TRUE(!running.empty() && std::isdigit(static_cast<unsigned char>(running[0])) &&
                running.find(':') == std::string::npos &&
                (running.find(" second") != std::string::npos ||
                 running.find(" minute") != std::string::npos ||
                 running.find(" hour") != std::string::npos))
        << kind.tab << " row: " << row;
    EXPECT_EQ(running.ends_with(" left"), kind.left) << kind.tab << " row: " << row;
  }
  EXPECT_FALSE(rowStartingWith(lines, longTitle + ", ").empty()) << joined(lines);

  // Six actions added to "Tea" in the editor (its kind chosen `steps` below the first, saved with
  // Return on Save): after each, the list reads every one, the earlier ones first.
  std::vector<std::string> before;
  for (int steps : {0, 2, 3, 4, 0, 2}) {
    ASSERT_TRUE(clickOpens("push button", "Add Action", window, 2)) << "no action editor";
    std::string choose;
    for (int i = 0; i < steps; ++i) choose += " Down";
    if (!choose.empty()) keys(choose);
    keys("shift+Tab Return");
    ASSERT_TRUE(eventually([&] { return windows() == 1; }, 10s, kToolPoll))
        << "the editor did not save";
    std::vector<std::string> items;
    EXPECT_TRUE(waitFor(
        [&] {
          items = tree("items Actions");
          return items.size() == before.size() + 1;
        },
        3s))
        << "with " << before.size() + 1 << " actions the list reads:\n"
        << joined(items);
    EXPECT_TRUE(std::equal(
        before.begin(), before.end(), items.begin(),
        items.begin() + static_cast<std::ptrdiff_t>(std::min(before.size(), items.size()))))
        << joined(items);
    before = items;
  }
  lines = tree();
  EXPECT_TRUE(contains(lines, "label|6 actions|0")) << joined(lines);

  // A stopwatch added with the mouse: its row is chosen and has the keyboard.
  ASSERT_TRUE(click("radio button", "Stopwatches"));
  ASSERT_TRUE(click("push button", "Add stopwatch"));
  EXPECT_TRUE(waitFor(
      [&] {
        lines = tree("focused");
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
          return l.rfind("list item|New Stopwatch", 0) == 0;
        });
      },
      10s))
      << "the keyboard is on:\n"
      << joined(lines);
}

}  // namespace
