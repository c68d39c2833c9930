// A disk that misbehaves under the real program's store while it runs, made so by a small
// library loaded into it: one that refuses every write for a while (as a full disk does), and
// one whose every read of the store fails (as a failing disk does). Each is told once, in an
// alert over the window; nothing made while the disk was full is lost once room returns, a
// kill -9 included; a store that cannot be read is left as it was.

#include <gtest/gtest.h>

#include <functional>

#include "app/tests/e2e/TickwellEndToEndFixture.h"
#include "core/Source/Model/BTManagedObjectFactory.h"
#include "core/Source/Model/BTTimeSetting.h"
#include "core/Source/Model/BTTimer.h"
#include "core/Source/Services/BTCoreDataService.h"
#include "platform/store/PersistentStore.h"

namespace {

using namespace tw::test::e2e;

class StoreDiskEndToEndTest : public TickwellEndToEndTest {
 protected:
  void SetUp() override {
    TickwellEndToEndTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    preload(TW_STORE_FAULT_SHIM);
    environmentOverrides_["TW_FAULT_FILE"] = storePath().string();
  }
  static fs::path storePath() {
    return tw::store::PersistentStore::defaultPath(BTCoreDataService::kStoreName);
  }
  std::size_t windows() const { return visibleWindowsOf(app_).size(); }
  bool answerAlert(std::chrono::milliseconds timeout = 20s) { return answerAlertOf(app_, timeout); }
  std::size_t logCount(const std::string& what) const {
    const std::string text = readFile(log());
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
  }
};

TEST_F(StoreDiskEndToEndTest, ChangesMadeWhileTheDiskIsFullAreToldOnceAndSavedWhenRoomReturns) {
  withStore([](BTTimingController&) {
    auto timer = managedObject<BTTimer>();
    timer->setTitle("Bread");
    auto time = managedObject<BTTimeSetting>();
    time->setHour(1);
    timer->setTime(time);
  });
  const fs::path full = xdg_.root() / "disk-is-full";
  environmentOverrides_["TW_FAULT_FULL_WHILE"] = full.string();
  app_ = launch();
  ASSERT_GT(app_, 0);
  const std::string window = waitForWindowOf(app_);
  ASSERT_FALSE(window.empty());
  xdotool("windowactivate --sync " + window);
  ASSERT_TRUE(waitForActive(window));

  std::ofstream(full) << "";
  const auto refusedSince = std::chrono::steady_clock::now();
  // Start the first timer from its row's menu (its fourth item) ...
  xdotool("mousemove --window " + window + " 60 " + std::to_string(78 + 24) + " click 3");
  ASSERT_TRUE(eventually([&] { return windows() >= 2; }, 10s, kToolPoll)) << "no context menu";
  xdotool("key Down Down Down Down Return");
  ASSERT_TRUE(answerAlert()) << "no alert that changes cannot be saved; log:\n" << readFile(log());
  // ... and add another with the add button, the list's next stop.
  xdotool("windowactivate --sync " + window);
  xdotool("key --clearmodifiers Tab space");
  ASSERT_TRUE(eventually([&] { return logCount("Cannot save to") >= 2; }, 10s, kToolPoll))
      << readFile(log());
  // The new timer opens its value for editing: closed again, it keeps its default.
  if (eventually([&] { return windows() >= 2; }, 2s, kToolPoll)) xdotool("key Escape");
  ASSERT_TRUE(eventually([&] { return windows() == 1; }, 10s, kToolPoll));
  std::this_thread::sleep_until(refusedSince + 15s);
  EXPECT_EQ(windows(), 1u) << "told once, not per save";
  EXPECT_EQ(logCount("Telling the user that changes cannot be saved to"), 1u) << readFile(log());

  fs::remove(full);
  const auto roomSince = std::chrono::steady_clock::now();
  EXPECT_TRUE(answerAlert(15s)) << "no word that saving works again; log:\n" << readFile(log());
  std::this_thread::sleep_until(roomSince + 15s);
  ::kill(app_, SIGKILL);
  ASSERT_TRUE(waitAppExit(10s).has_value());
  EXPECT_EQ(logCount("Telling the user that changes are saved to"), 1u) << readFile(log());

  const auto states = storedStates();
  EXPECT_EQ(states.size(), 2u) << "the added timer is kept";
  EXPECT_EQ(states.count("Bread") ? states.at("Bread") : -1, tw::kTimingStateRunning);
}

TEST_F(StoreDiskEndToEndTest, AStoreThatCannotBeReadIsToldAndLeftAsItWas) {
  withStore([](BTTimingController&) { managedObject<BTTimer>()->setTitle("Bread"); });
  const std::string before = readFile(storePath());
  ASSERT_FALSE(before.empty());
  environmentOverrides_["TW_FAULT_UNREADABLE"] = "1";

  app_ = launch();
  ASSERT_GT(app_, 0);
  ASSERT_FALSE(waitForWindowOf(app_).empty());
  ASSERT_TRUE(answerAlert(40s)) << "no alert; log:\n" << readFile(log());
  ::kill(app_, SIGTERM);
  EXPECT_EQ(waitAppExit(15s), std::optional<int>(0)) << readFile(log());
  const std::string text = readFile(log());
  EXPECT_EQ(logCount("Telling the user that changes cannot be saved: " + storePath().string() +
                     " cannot be used"),
            1u)
      << text;
  EXPECT_EQ(readFile(storePath()), before) << "the file is left as it was";
}

}  // namespace
