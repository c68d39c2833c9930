// File and application actions of the real program on a virtual X display with a window
// manager, a private message bus with a notification server of the test's own, and private XDG
// folders: 300 timers that finish together, each launching a slow application of the test's own
// (a script that notes its number and process id, then sleeps), leave the window answering a key
// while the launches run (before they have all been made; how long it takes is bench_launches'
// to measure), and every application starts once, in the order the timers finished. A timer whose
// actions open a file and launch and quit an application that are gone tells the three failures
// in one notification naming the timer, each action and why; a hundred failures at one finish
// come in one notification too; a click on one brings the hidden main window back.
//
// Skips when Xvfb, openbox, xdotool or xprop are missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/tests/e2e/TickwellEndToEndFixture.h"
#include "core/Source/Model/BTActionObject.h"
#include "core/Source/Model/BTActionObjectUtil.h"
#include "core/Source/Model/BTAppOperationAction.h"
#include "core/Source/Model/BTFileOperationAction.h"
#include "core/Source/Model/BTManagedObjectFactory.h"
#include "core/Source/Model/BTTimeSetting.h"
#include "core/Source/Model/BTTimer.h"
#include "core/testsupport/TestTimeObjects.h"
#include "platform/desktop/tests/integration/FakeNotificationServer.h"
#include "platform/foundation/Clock.h"

namespace {

using namespace tw::test::e2e;
using tw::test::FakeNotificationServer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class A>
std::shared_ptr<A> addAction(const std::shared_ptr<BTTimer>& owner) {
  auto action = BTActionObject::actionObject<A>();
  BTActionObjectUtil::setDefaultValues(*action);
  action->setTrigger(whenFinished());
  action->setTimeObject(owner);
  return action;
}

class LaunchActionsEndToEndTest : public TickwellEndToEndTest {
 protected:
  void SetUp() override {
    TickwellEndToEndTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    notifications_ = std::make_unique<FakeNotificationServer>();
    ASSERT_TRUE(notifications_->ok()) << "no notification server on the private bus";
  }
  void TearDown() override {
    TickwellEndToEndTest::TearDown();
    notifications_.reset();
  }

  std::string windowName(const std::string& window) const {
    const auto lines = xdotool("getwindowname " + window);
    return lines.empty() ? std::string() : lines.front();
  }

  // How long the program takes to answer ctrl+Tab in its settings window (its title names the
  // pane it turns to); nullopt when no answer came within 20 s.
  std::optional<std::chrono::milliseconds> answerTime(const std::string& settings) {
    const std::string before = windowName(settings);
    const auto start = std::chrono::steady_clock::now();
    xdotool("key --clearmodifiers ctrl+Tab");
    if (!eventually([&] { return windowName(settings) != before; }, 20s, 10ms)) return {};
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

  std::unique_ptr<FakeNotificationServer> notifications_;
};

TEST_F(LaunchActionsEndToEndTest, ManyLaunchesAtOneFinishLeaveTheWindowAnsweringAndRunInOrder) {
  constexpr int kTimers = 300;
  constexpr int kSeconds = 25;  // the launch and the warm-up below come first
  const fs::path apps = xdg_.root() / "slow-apps";
  fs::create_directories(apps);
  const fs::path notes = apps / "notes.txt";
  const fs::path script = apps / "slow.sh";
  std::ofstream(script) << "#!/bin/sh\necho \"$1 $$\" >> " << notes.string() << "\nsleep 1\n";
  fs::permissions(script, fs::perms::owner_all);
  for (int i = 0; i < kTimers; ++i)
    std::ofstream(apps / ("slow" + std::to_string(i) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=Slow " << i << "\nExec=" << script.string()
        << " " << i << "\n";

  withStore([&](BTTimingController& timing) {
    for (int i = 0; i < kTimers; ++i) {
      auto timer = tw::test::makeTimer(kSeconds, "T" + std::to_string(i));
      auto launch = addAction<BTAppOperationAction>(timer);
      launch->setAppOperationType(BTAppOperationActionProtocol::kAppOperationLaunch);
      launch->setAppFilepathValue((apps / ("slow" + std::to_string(i) + ".desktop")).string());
      timing.timingControlForTimingObject(timer)->start();
    }
  });
  // The order the timers finish in, earliest first.
  std::vector<std::pair<double, int>> finishes;
  std::optional<double> finish;
  withStore([&](BTTimingController&) {
    for (const auto& timer : tw::defaultCoreDataProvider()->objectContext()->findAll<BTTimer>()) {
      ASSERT_TRUE(timer->finishDate());
      finishes.emplace_back(timer->finishDate()->secondsSince1970,
                            std::stoi(timer->title().substr(1)));
    }
  });
  ASSERT_EQ(finishes.size(), static_cast<std::size_t>(kTimers));
  std::sort(finishes.begin(), finishes.end());
  finish = finishes.back().first;

  app_ = launch();
  const std::string window = waitForWindowOf(app_);
  ASSERT_FALSE(window.empty());
  xdotool("windowactivate --sync " + window);
  ASSERT_TRUE(waitForActive(window));
  xdotool("key --clearmodifiers ctrl+comma");
  std::string settings;
  ASSERT_TRUE(eventually(
      [&] {
        const auto found = xdotool("search --onlyvisible --pid " + std::to_string(app_) +
                                   " --all --name '^(General|Appearance|Updates)$'");
        if (!found.empty()) settings = found.front();
        return !settings.empty();
      },
      15s, kToolPoll));
  ASSERT_TRUE(waitForActive(settings));
  // The answer with nothing launching, for the record.
  const auto idle = answerTime(settings);
  ASSERT_TRUE(idle);
  const tw::test::ProcessIdWindow ids;  // opened before the first launch
  ASSERT_LT(tw::clock::wallNow(), finishes.front().first)
      << "the machine is too slow: the timers finished early";

  // Pressed while the launches of the finish are still being made.
  while (tw::clock::wallNow() < *finish + 0.3) std::this_thread::sleep_for(10ms);
  auto launched = [&] {
    std::vector<std::pair<long, int>> byProcess;
    std::ifstream in(notes);
    int number = 0;
    long pid = 0;
    while (in >> number >> pid) byProcess.emplace_back(pid, number);
    return ids.inOrder(std::move(byProcess));
  };
  const auto busy = answerTime(settings);
  const auto launchedBy = launched().size();
  ASSERT_TRUE(busy) << "no answer within 20 s";
  // A window held by the launches would answer only once all 300 had been made.
  EXPECT_LT(launchedBy, static_cast<std::size_t>(kTimers)) << "answered only after the launches";
  std::printf("answered in %lld ms while launching (%zu of %d launched by then), %lld ms before\n",
              static_cast<long long>(busy->count()), launchedBy, kTimers,
              static_cast<long long>(idle->count()));

  // Every application once, in the order the timers finished: timers that finish at the same
  // moment may launch in either order.
  ASSERT_TRUE(eventually([&] { return launched().size() >= kTimers; }, 60s, kToolPoll))
      << launched().size() << " launched; log:\n"
      << readFile(log());
  EXPECT_TRUE(staysAbsent([&] { return launched().size() > kTimers; }, 1s));
  const auto byProcess = launched();
  std::vector<double> finishOf(kTimers);
  for (const auto& [moment, number] : finishes) finishOf[number] = moment;
  std::vector<int> numbers;
  numbers.reserve(byProcess.size());
  for (const auto& each : byProcess) numbers.push_back(each.second);
  if (ids.exact()) {
    for (std::size_t i = 1; i < numbers.size(); ++i)
      ASSERT_LE(finishOf[numbers[i - 1]], finishOf[numbers[i]])
          << "T" << numbers[i - 1] << " launched before T" << numbers[i] << ", launch " << i;
  }
  std::sort(numbers.begin(), numbers.end());
  for (int i = 0; i < kTimers; ++i) ASSERT_EQ(numbers[i], i) << "launched once each";

  ASSERT_EQ(::kill(app_, SIGTERM), 0);
  EXPECT_TRUE(waitAppExit(15s).has_value());
  // The applications' own second: every one has ended once nothing is left to note.
  EXPECT_TRUE(
      eventually([&] { return tw::test::strayProcessesUnder(apps).empty(); }, 10s, kToolPoll));
}

TEST_F(LaunchActionsEndToEndTest,
       FailingFileAndApplicationActionsAreNotifiedAndAClickShowsTheWindow) {
  const fs::path gone = xdg_.root() / "gone";
  constexpr int kGone = 100;
  withStore([&](BTTimingController& timing) {
    auto tea = tw::test::makeTimer(12, "Tea");
    auto open = addAction<BTFileOperationAction>(tea);
    open->setFileFilepathValue((gone / "report.txt").string());
    for (auto operation : {BTAppOperationActionProtocol::kAppOperationLaunch,
                           BTAppOperationActionProtocol::kAppOperationQuit}) {
      auto app = addAction<BTAppOperationAction>(tea);
      app->setAppOperationType(operation);
      app->setAppFilepathValue((gone / "editor.desktop").string());
    }
    timing.timingControlForTimingObject(tea)->start();
    // Later, at a moment of their own: a hundred timers that launch applications that are gone.
    for (int i = 0; i < kGone; ++i) {
      auto timer = tw::test::makeTimer(16, "G" + std::to_string(i));
      auto launch = addAction<BTAppOperationAction>(timer);
      launch->setAppOperationType(BTAppOperationActionProtocol::kAppOperationLaunch);
      launch->setAppFilepathValue((gone / ("app" + std::to_string(i) + ".desktop")).string());
      timing.timingControlForTimingObject(timer)->start();
    }
  });

  app_ = launch();
  const std::string window = waitForWindowOf(app_);
  ASSERT_FALSE(window.empty());
  // Closed: the window only hides, and the program runs on.
  ASSERT_TRUE(pressUntil(window, "alt+F4", [&] { return visibleWindowsOf(app_).empty(); }));

  // The three failures of Tea's finish in one notification that names each.
  ASSERT_TRUE(notifications_->waitForCalls(1, 30.0)) << readFile(log());
  const auto tea = notifications_->calls().front();
  EXPECT_EQ(tea.summary, "3 actions could not run");
  std::vector<std::string> told;
  std::istringstream body(tea.body);
  for (std::string line; std::getline(body, line);) told.push_back(line);
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<std::string>{
                      "Tea: Could not launch editor.desktop \u2014 there is no such file.",
                      "Tea: Could not open report.txt \u2014 there is no such file.",
                      "Tea: Could not quit editor.desktop \u2014 there is no such file.",
                  }));
  // The hundred of the later finish: one notification that counts them, not a hundred.
  ASSERT_TRUE(notifications_->waitForCalls(2, 30.0)) << readFile(log());
  EXPECT_TRUE(staysAbsent([&] { return notifications_->calls().size() > 2; }, 2s))
      << notifications_->calls().size() << " notifications";
  const auto many = notifications_->calls()[1];
  EXPECT_EQ(many.summary, std::to_string(kGone) + " actions could not run");
  EXPECT_TRUE(many.body.ends_with("\nand " + std::to_string(kGone - 3) + " more.")) << many.body;
  // Each failure is logged.
  const std::string logged = readFile(log());
  for (const char* line : {"Could not open ", "Could not launch ", "Could not quit "})
    EXPECT_NE(logged.find(std::string("Telling the user: Tea: ") + line), std::string::npos)
        << line;
  std::size_t hundred = 0;
  for (std::size_t at = 0; (at = logged.find("Telling the user: G", at)) != std::string::npos; ++at)
    ++hundred;
  EXPECT_EQ(hundred, static_cast<std::size_t>(kGone));

  notifications_->emitActionInvoked(notifications_->calls().front().id, "default");
  EXPECT_TRUE(waitFor([&] { return !visibleWindowsOf(app_).empty(); }, 10s))
      << "the click did not bring the window back; log:\n"
      << readFile(log());

  ASSERT_EQ(::kill(app_, SIGTERM), 0);
  EXPECT_TRUE(waitAppExit(15s).has_value());
}

}  // namespace
