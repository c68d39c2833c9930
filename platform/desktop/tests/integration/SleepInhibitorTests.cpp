// Sleep inhibition against the tests' own message buses: a private session bus (portal, screen
// saver) and a private bus standing in for the system bus (login1), with fake services recording
// every call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "platform/desktop/ProcessActivities.h"
#include "platform/desktop/SleepInhibitor.h"
#include "platform/desktop/tests/integration/FakeSleepServices.h"
#include "platform/desktop/tests/integration/PrivateSessionBus.h"
#include "platform/foundation/Log.h"

namespace tw {
namespace {

using test::FakeSleepServices;

constexpr std::uint64_t kBase = 0xFF00EFFFFFull;
constexpr std::uint64_t kBoth = 0x1FF00FFFFFFull;
constexpr const char* kReason = "Updater is managing updaterable objects.";

class SleepInhibitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!systemBus_.ok() || !sessionBus_.ok()) GTEST_SKIP() << "no private message bus";
  }
  std::unique_ptr<SleepInhibitor> inhibitor() {
    return std::make_unique<SleepInhibitor>(SleepInhibitor::Options{"Tickwell", 2.0});
  }

  // Declared in this order: the "system" bus is made first, before the session bus takes over
  // DBUS_SESSION_BUS_ADDRESS.
  test::PrivateSessionBus systemBus_;
  test::ScopedSystemBusAddress systemAddress_{systemBus_.address()};
  test::PrivateSessionBus sessionBus_;
};

TEST_F(SleepInhibitorTest, PortalCarriesBothSleepsAndItsRequestIsClosedAtTheEnd) {
  FakeSleepServices session(sessionBus_.address(),
                            {FakeSleepServices::Portal | FakeSleepServices::ScreenSaver});
  FakeSleepServices system(systemBus_.address(), {FakeSleepServices::Login1});
  ASSERT_TRUE(session.ok() && system.ok());
  auto sleep = inhibitor();
  auto token = sleep->beginActivity(kBoth, kReason);
  ASSERT_TRUE(sleep->waitUntilIdle(5));
  EXPECT_EQ(session.calls(),
            std::vector<std::string>{std::string("Portal.Inhibit flags=12 reason=") + kReason});
  sleep->endActivity(token);
  ASSERT_TRUE(sleep->waitUntilIdle(5));
  auto calls = session.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], "Request.Close /org/freedesktop/portal/desktop/request/1_1/t1");
  EXPECT_TRUE(system.calls().empty());
}

TEST_F(SleepInhibitorTest, WithoutAPortalLogin1AndTheScreenSaverHoldUntilTheEnd) {
  FakeSleepServices session(sessionBus_.address(), {FakeSleepServices::ScreenSaver});
  FakeSleepServices system(systemBus_.address(), {FakeSleepServices::Login1});
  ASSERT_TRUE(session.ok() && system.ok());
  auto sleep = inhibitor();
  auto token = sleep->beginActivity(kBoth, kReason);
  ASSERT_TRUE(sleep->waitUntilIdle(5));
  EXPECT_EQ(system.calls(), std::vector<std::string>{std::string("login1.Inhibit what=idle "
                                                                 "who=Tickwell why=") +
                                                     kReason + " mode=block"});
  EXPECT_EQ(
      session.calls(),
      std::vector<std::string>{std::string("ScreenSaver.Inhibit app=Tickwell reason=") + kReason});
  // The service's copies of the descriptor open and close a moment after the call returns.
  EXPECT_TRUE(test::pumpMainUntil([&] { return system.heldLogin1Inhibitions() == 1; }));

  sleep->endActivity(token);
  sleep->endActivity(token);  // a second end releases nothing more
  ASSERT_TRUE(sleep->waitUntilIdle(5));
  EXPECT_TRUE(test::pumpMainUntil([&] { return system.heldLogin1Inhibitions() == 0; }));
  EXPECT_EQ(session.calls().back(), "ScreenSaver.UnInhibit cookie=1");
  EXPECT_EQ(session.calls().size(), 2u);
}

TEST_F(SleepInhibitorTest, RefusingPortalFallsBackAndBaseOptionsCallNothing) {
  FakeSleepServices session(sessionBus_.address(),
                            {FakeSleepServices::Portal | FakeSleepServices::ScreenSaver, true});
  FakeSleepServices system(systemBus_.address(), {FakeSleepServices::Login1});
  ASSERT_TRUE(session.ok() && system.ok());
  auto sleep = inhibitor();
  sleep->endActivity(sleep->beginActivity(kBase, kReason));
  ASSERT_TRUE(sleep->waitUntilIdle(5));
  EXPECT_TRUE(session.calls().empty());
  EXPECT_TRUE(system.calls().empty());

  auto token = sleep->beginActivity(kActivityIdleSystemSleepDisabled, kReason);
  ASSERT_TRUE(sleep->waitUntilIdle(5));
  EXPECT_EQ(session.calls().size(), 1u);  // the refused portal call
  EXPECT_EQ(system.heldLogin1Inhibitions(), 1);
  // Going away releases what is still held.
  sleep.reset();
  ASSERT_TRUE(test::pumpMainUntil([&] { return system.heldLogin1Inhibitions() == 0; }));
}

// Looking for the services, and finding them missing, happens on the inhibitor's queue: a
// caller of begin or end never waits on the bus, nor logs what it found there.
TEST_F(SleepInhibitorTest, MissingServicesAreLoggedOnceAndNeverBlockTheCaller) {
  struct LoggedHere {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> count{0};
    LogHook previous = setLogHook([this](LogLevel, std::string_view) {
      if (std::this_thread::get_id() == caller) ++count;
    });
    ~LoggedHere() { setLogHook(previous); }
  } loggedHere;
  LogCapture logs;
  auto sleep = inhibitor();
  for (int i = 0; i < 3; ++i) sleep->endActivity(sleep->beginActivity(kBoth, kReason));
  ASSERT_TRUE(sleep->waitUntilIdle(10));
  EXPECT_EQ(loggedHere.count, 0) << "the caller looked for the services itself";
  auto count = [&](std::string_view needle) {
    int n = 0;
    for (const auto& line : logs.lines()) n += line.find(needle) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count("login1"), 1);
  EXPECT_EQ(count("screen saver"), 1);
  EXPECT_EQ(count("no desktop portal"), 1);
}

// The fake login1's count of held inhibitions never runs ahead of its list of calls: a test that
// sees an inhibition held finds the call that took it (the end-to-end tests read both).
TEST_F(SleepInhibitorTest, TheFakeLogin1ListsEveryInhibitionItCountsAsHeld) {
  FakeSleepServices system(systemBus_.address(), {FakeSleepServices::Login1});
  ASSERT_TRUE(system.ok());
  constexpr std::size_t kCalls = 300;
  std::atomic<bool> done{false};
  std::thread caller([&] {
    sd_bus* bus = test::openBusClient(systemBus_.address(), true);
    std::vector<int> held;
    if (bus) {
      for (std::size_t i = 0; i < kCalls; ++i) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                               "sleep", "test", "why", "delay") >= 0) {
          int fd = -1;
          // The reply owns its descriptor: a copy keeps the inhibition held.
          if (sd_bus_message_read(reply, "h", &fd) >= 0)
            held.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
      }
    }
    sd_bus_flush_close_unref(bus);
    done = true;
    // Held until the count is read for the last time.
    while (done) std::this_thread::yield();
    for (int fd : held) ::close(fd);
  });
  std::size_t ahead = 0;
  while (!done) {
    const int held = system.heldLogin1Inhibitions();
    if (static_cast<std::size_t>(held) > system.calls().size()) ++ahead;
  }
  const int heldAtTheEnd = system.heldLogin1Inhibitions();
  done = false;
  caller.join();
  EXPECT_EQ(ahead, 0u);
  EXPECT_EQ(system.calls().size(), kCalls);
  EXPECT_EQ(heldAtTheEnd, static_cast<int>(kCalls));
}

}  // namespace
}  // namespace tw
