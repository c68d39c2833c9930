// The main window comes back over the program's alerts: a timer that repeats shows its message
// each time it finishes while the window is closed; one alert stays up however often it fires, and
// starting the program again brings the window back under it at once, where it was.
//
// Skips when Xvfb, openbox, xdotool or xprop are missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "app/tests/e2e/TickwellEndToEndFixture.h"
#include "core/Source/Model/BTActionObject.h"
#include "core/Source/Model/BTActionTrigger.h"
#include "core/Source/Model/BTCustomMessageAction.h"
#include "core/Source/Model/BTManagedObjectFactory.h"
#include "core/Source/Model/BTRepeatAction.h"
#include "core/Source/Model/BTStateTrigger.h"
#include "core/Source/Model/BTTimeSetting.h"
#include "core/Source/Model/BTTimer.h"
#include "core/Source/Model/BTTiming.h"
#include "core/Source/Timing/BTTimeObjectControlViewModel.h"

namespace {

using tw::test::e2e::eventually;
using tw::test::e2e::kToolPoll;
using tw::test::e2e::readFile;
using tw::test::e2e::staysAbsent;
using tw::test::e2e::TickwellEndToEndTest;
using tw::test::e2e::waitExit;
using namespace std::chrono_literals;

class WindowOverAlertEndToEndTest : public TickwellEndToEndTest {
 protected:
  // The windows the window manager manages, bottom first, as xdotool names them.
  std::vector<std::string> stacking() const {
    const std::string text = onDisplay("xprop -root _NET_CLIENT_LIST_STACKING");
    std::vector<std::string> ids;
    for (std::size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
      ids.push_back(std::to_string(std::stoul(text.substr(at), nullptr, 16)));
    return ids;
  }
  bool above(const std::string& top, const std::string& bottom) const {
    const auto ids = stacking();
    const auto t = std::find(ids.begin(), ids.end(), top);
    const auto b = std::find(ids.begin(), ids.end(), bottom);
    return t != ids.end() && b != ids.end() && t > b;
  }
  // "x,y WxH" of a window, as xdotool reads it.
  std::string geometry(const std::string& window) const {
    const std::string text = onDisplay("xdotool getwindowgeometry " + window);
    const auto at = text.find("Position: ");
    const auto size = text.find("Geometry: ");
    if (at == std::string::npos || size == std::string::npos) return {};
    const auto position = text.substr(at + 10, text.find(' ', at + 10) - at - 10);
    return position + " " + text.substr(size + 10, text.find('\n', size) - size - 10);
  }
  std::vector<std::string> alertsBeside(const std::string& window) const {
    auto found = visibleWindowsOf(app_);
    std::erase(found, window);
    return found;
  }
};

TEST_F(WindowOverAlertEndToEndTest, StartingAgainShowsTheWindowUnderTheOneAlertOfARepeatingTimer) {
  withStore([](BTTimingController& timing) {
    auto timer = managedObject<BTTimer>();
    timer->setTitle("Tea");
    auto time = managedObject<BTTimeSetting>();
    // Long enough for the window to be up and closed before the first finish, also on a busy
    // machine: a window behind an application-modal alert takes no close from the window manager.
    time->setSecond(8);
    timer->setTime(time);
    auto message = BTActionObject::actionObject<BTCustomMessageAction>();
    message->setCustomMessageMode(1);
    message->setCustomMessageValue("Tea is ready");
    message->setEnabled(true);
    message->setTrigger(tw::test::e2e::whenFinished());
    message->setTimeObject(timer);
    auto repeat = BTActionObject::actionObject<BTRepeatAction>();
    repeat->setEnabled(true);
    repeat->setTrigger(tw::test::e2e::whenFinished());
    repeat->setTimeObject(timer);
    timing.timingControlForTimingObject(timer)->start();
  });
  app_ = launch();
  ASSERT_GT(app_, 0);
  const std::string window = waitForWindowOf(app_);
  ASSERT_FALSE(window.empty());
  // Moved and resized, then closed by the window manager before the first finish is shown: the
  // window goes, and the alert comes all the same.
  xdotool("windowsize --sync " + window + " 700 500");
  xdotool("windowmove --sync " + window + " 150 90");
  ASSERT_TRUE(eventually([&] { return geometry(window) == "150,90 700x500"; }, 10s, kToolPoll))
      << geometry(window);
  ASSERT_TRUE(pressUntil(window, "alt+F4",
                         [&] {
                           const auto shown = visibleWindowsOf(app_);
                           return std::find(shown.begin(), shown.end(), window) == shown.end();
                         }))
      << "the main window did not close; its windows: "
      << ::testing::PrintToString(visibleWindowsOf(app_));
  std::string alert;
  ASSERT_TRUE(eventually(
      [&] {
        const auto alerts = alertsBeside(window);
        alert = alerts.empty() ? std::string() : alerts.front();
        return !alert.empty();
      },
      20s, kToolPoll))
      << "no message when the timer finished; log:\n"
      << readFile(log());

  // The timer finishes again (every eight seconds) while the message is unanswered: still one.
  EXPECT_TRUE(staysAbsent([&] { return alertsBeside(window).size() > 1; }, 10s, kToolPoll))
      << "the repeated messages pile up";

  // Starting the program again: it says so, ends, and the window is back, under the alert.
  const pid_t second = launch();
  ASSERT_GT(second, 0);
  const auto status = waitExit(second, 30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_NE(readFile(log()).find("Tickwell is already running; asked it to show its window"),
            std::string::npos);
  ASSERT_TRUE(eventually(
      [&] {
        const auto shown = visibleWindowsOf(app_);
        return std::find(shown.begin(), shown.end(), window) != shown.end();
      },
      10s, kToolPoll))
      << "the main window stayed hidden behind the alert";
  std::string shownAlert;
  EXPECT_TRUE(eventually(
      [&] {
        const auto alerts = alertsBeside(window);
        shownAlert = alerts.size() == 1 ? alerts.front() : std::string();
        return !shownAlert.empty();
      },
      10s, kToolPoll))
      << ::testing::PrintToString(alertsBeside(window));
  // Where it was, at the size it had, not placed anew out of the alert's way.
  EXPECT_TRUE(eventually([&] { return geometry(window) == "150,90 700x500"; }, 5s, kToolPoll))
      << geometry(window);
  EXPECT_TRUE(eventually([&] { return above(shownAlert, window); }, 5s, kToolPoll))
      << "the alert stays in front of the window";

  // OK on the alert: the window stays.
  ASSERT_TRUE(waitForActive(shownAlert));
  xdotool("key --clearmodifiers Return");
  EXPECT_TRUE(eventually(
      [&] {
        const auto shown = visibleWindowsOf(app_);
        return std::find(shown.begin(), shown.end(), window) != shown.end() &&
               (alertsBeside(window).empty() || alertsBeside(window).front() != alert);
      },
      10s, kToolPoll));
}

}  // namespace
