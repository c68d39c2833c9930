// The wall clock set back an hour while the real program counts a timer down: the clock is
// shifted for the program alone by a preloaded time-faking library (the kernel announces
// nothing), so only the program's own comparison of its clocks can notice. The timer must
// finish on time, run its finish action once, and the window must keep changing throughout.
//
// Skips when the time-faking library or xwd is missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "app/tests/e2e/TickwellEndToEndFixture.h"
#include "core/Source/Model/BTActionObject.h"
#include "core/Source/Model/BTActionTrigger.h"
#include "core/Source/Model/BTAppOperationAction.h"
#include "core/Source/Model/BTManagedObjectFactory.h"
#include "core/Source/Model/BTStateTrigger.h"
#include "core/Source/Model/BTTimeSetting.h"
#include "core/Source/Model/BTTimer.h"
#include "core/Source/Model/BTTiming.h"
#include "core/Source/Timing/BTTimeObjectControlViewModel.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "platform/testsupport/Sanitizers.h"

namespace {

using namespace tw::test::e2e;

constexpr const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

class ClockStepEndToEndTest : public TickwellEndToEndTest {
 protected:
  void SetUp() override {
    if (!fs::exists(kFakeTime)) GTEST_SKIP() << "libfaketime is not installed";
    if (!onPath("xwd")) GTEST_SKIP() << "xwd is not installed";
    TickwellEndToEndTest::SetUp();
  }

  // The next launch shows the timers, the first one selected.
  static void showFirstTimerAtLaunch() {
    const fs::path file =
        fs::path(getenv("XDG_CONFIG_HOME")) / "Tickwell" / "com.velmora.Tickwell.plist";
    fs::create_directories(file.parent_path());
    tw::UserDefaults defaults(file);
    defaults.setObject(tw::Value(tw::Dictionary{{"viewMode", tw::Value(1)},
                                                {"timerSelectionIndex", tw::Value(0)}}),
                       "MasterDetailsBundle");
    defaults.synchronize();
  }
};

TEST_F(ClockStepEndToEndTest, ATimerFinishesOnTimeWhenTheClockIsSetBackAnHour) {
  const fs::path offset = xdg_.root() / "faketime";
  std::ofstream(offset) << "+0\n";
  environmentOverrides_ = {{"FAKETIME_TIMESTAMP_FILE", offset.string()},
                           {"FAKETIME_NO_CACHE", "1"},
                           {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}};
  preload(kFakeTime);
  // The finish action launches a program that adds a line to a marker file.
  const fs::path marker = xdg_.root() / "finished";
  const fs::path script = xdg_.root() / "mark.sh";
  std::ofstream(script) << "#!/bin/sh\necho ran >> " << marker.string() << "\n";
  fs::permissions(script, fs::perms::owner_all);
  const fs::path entry = xdg_.root() / "mark.desktop";
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Mark\nExec=" << script.string()
                       << "\n";
  showFirstTimerAtLaunch();
  withStore([&](BTTimingController& timing) {
    auto timer = managedObject<BTTimer>();
    timer->setTitle("Tea");
    auto time = managedObject<BTTimeSetting>();
    time->setSecond(40);
    timer->setTime(time);
    auto launch = BTActionObject::actionObject<BTAppOperationAction>();
    launch->setEnabled(true);
    launch->setAppOperationType(BTAppOperationAction::kAppOperationLaunch);
    launch->setAppFilepathValue(entry.string());
    auto trigger = tw::test::e2e::whenFinished();
    launch->setTrigger(trigger);
    launch->setTimeObject(timer);
    timing.timingControlForTimingObject(timer)->start();
  });
  const auto started = std::chrono::steady_clock::now();
  auto since = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };

  app_ = launch();
  ASSERT_GT(app_, 0);
  const std::string window = waitForWindowOf(app_);
  ASSERT_FALSE(window.empty());
  // The program must have seen the clock before it is set: on a slow machine its window may
  // come later than the 8 s.
  const double stepAt = std::max(8.0, since() + 1);
  ASSERT_LT(stepAt, 30) << "the window came too late to leave time for the check";

  // Each moment the window's picture changed, and when the marker first appeared.
  std::vector<double> changes;
  std::string last;
  double markedAt = -1;
  bool stepped = false;
  while (since() < 46) {
    if (!stepped && since() >= stepAt) {
      std::ofstream(offset) << "-1h\n";
      stepped = true;
    }
    const std::string now = windowPixels(window);
    if (!now.empty() && now != last) changes.push_back(since());
    last = now;
    if (markedAt < 0 && fs::exists(marker)) markedAt = since();
    std::this_thread::sleep_for(100ms);
  }
  // A held finish would come an hour late; a sanitizer's runtime and a busy machine stretch the
  // launch of the marker by a few seconds at most.
  const double slack = tw::test::kSanitized ? 2.5 : 1.0;
  EXPECT_NEAR(markedAt, 40, slack) << readFile(log());
  EXPECT_EQ(readFile(marker), "ran\n") << "the finish action ran once";

  // From the first picture until the finish the shown time changes every second. A change is
  // seen up to a look (a tenth of a second and a picture, which a busy machine stretches) after
  // it was drawn, so two changes a second apart can be seen up to about a second and a half
  // apart; a display held still by the step stays still for many seconds. The last change before
  // the finish is judged against the finish as seen, not against a fixed moment.
  ASSERT_FALSE(changes.empty());
  const double finish = markedAt > 0 ? markedAt : 40;
  double longest = 0;
  double previous = changes.front();
  for (double at : changes) {
    if (at >= finish) break;
    longest = std::max(longest, at - previous);
    previous = at;
  }
  const double stillest = 1.5 + slack;
  EXPECT_GE(previous, finish - stillest) << "the window stopped changing at " << previous << " s";
  EXPECT_LT(longest, stillest) << "the window held still for " << longest << " s";

  ::kill(app_, SIGTERM);
  ASSERT_TRUE(waitAppExit(15s).has_value());
}

}  // namespace
