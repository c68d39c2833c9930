/*
 * Tests that the system power state is read from a power daemon on the system bus, and that the
 * uploader's session settings follow that state. A fake daemon runs on its own thread and serves
 * an OnBattery property on a private bus. The test points DBUS_SYSTEM_BUS_ADDRESS at that bus, so
 * each daemon's scope is the window in which the state reads "ac" or "battery". The uploader's
 * session configuration is fetched on the uploader's own queue, and the test blocks until that
 * block has run.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <future>
#include <thread>

#include "kits/analytics/ORVUploader.h"
#include "kits/analytics/SystemPowerState.h"
#include "platform/desktop/tests/integration/PrivateSessionBus.h"

namespace tw::test {
namespace {

// The power daemon as the tests' own: serves its OnBattery property on a private bus.
class FakePowerDaemon {
 public:
  // Returns only after the bus thread has tried to register the property and claim the name, so
  // ok() already tells whether the daemon is being served.
  FakePowerDaemon(const std::string& address, bool onBattery) : onBattery_(onBattery) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    // ready is captured by reference; the thread sets it once, before started.get() lets the
    // constructor return, and never touches it again.
    thread_ = std::thread([this, address, &ready] {
      sd_bus* bus = openBusClient(address);
      bool ok = bus != nullptr &&
                sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/UPower",
                                         "org.freedesktop.UPower", kVtable, this) >= 0 &&
                sd_bus_request_name(bus, "org.freedesktop.UPower", 0) >= 0;
      ready.set_value(ok);
      // A positive result from sd_bus_process means a message was handled, so the loop goes round
      // again at once. Zero waits up to 50'000 µs, so stopping_ is seen within about 50 ms. A
      // negative result ends the loop.
      while (ok && !stopping_) {
        int r = sd_bus_process(bus, nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(bus, 50'000);
      }
      if (bus) sd_bus_flush_close_unref(bus);
    });
    ok_ = started.get();
  }
  // Setting stopping_ before the join is what ends the loop; the join can take up to one 50 ms
  // wait.
  ~FakePowerDaemon() {
    stopping_ = true;
    thread_.join();
  }
  bool ok() const { return ok_; }

 private:
  // The vtable gets `this` as its userdata, so self is the daemon; its int flag is sent as a D-Bus
  // boolean.
  static int onBattery(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                       void* self, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", static_cast<FakePowerDaemon*>(self)->onBattery_);
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("OnBattery", "b", &FakePowerDaemon::onBattery, 0, 0),
      SD_BUS_VTABLE_END};

  int onBattery_;
  bool ok_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The uploader's session as built on its queue.
std::shared_ptr<MVXURLSessionConfiguration> sessionConfiguration(ORVUploader& uploader) {
  std::promise<std::shared_ptr<MVXURLSessionConfiguration>> got;
  uploader.operationQueue()->addOperationWithBlock(
      [&] { got.set_value(uploader.session()->configuration()); });
  return got.get_future().get();
}

TEST(AnalyticsPowerState, ReadFromThePowerDaemonOnTheSystemBus) {
  // No bus at all (the tests' default address serves nothing), then a bus without the daemon.
  EXPECT_EQ(SystemPowerState::current(), "unknown");
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.ok()) << bus.failure();
  std::string saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  EXPECT_EQ(SystemPowerState::current(), "unknown");

  auto queue = OperationQueue::create("io.oriseth.EventQueue");
  // One operation at a time makes the queue serial.
  queue->setMaxConcurrentOperationCount(1);
  auto uploader = ORVUploader::create(queue, std::weak_ptr<ORVUploaderDelegate>());
  uploader->setLowPowerModeProvider(
      [] { return SystemPowerState::isLowPower(SystemPowerState::current()); });
  // The two timeouts differ, so the resource timeout shows which mode the session was built in:
  // 21600 on AC power, 3600 on battery.
  uploader->setDefaultUploadTimeout(21600);
  uploader->setLowPowerUploadTimeout(3600);
  {
    FakePowerDaemon daemon(bus.address(), false);
    ASSERT_TRUE(daemon.ok());
    EXPECT_EQ(SystemPowerState::current(), "ac");
    auto configuration = sessionConfiguration(*uploader);
    EXPECT_EQ(configuration->timeoutIntervalForResource, 21600);
    EXPECT_TRUE(configuration->allowsCellularAccess);
  }
  {
    FakePowerDaemon daemon(bus.address(), true);
    ASSERT_TRUE(daemon.ok());
    EXPECT_EQ(SystemPowerState::current(), "battery");
    // A change of state reaches the uploader when it next wants its session.
    auto configuration = sessionConfiguration(*uploader);
    EXPECT_EQ(configuration->timeoutIntervalForResource, 3600);
    EXPECT_FALSE(configuration->allowsCellularAccess);
  }
  // Drained before the bus address is restored, so no queued block reads the power state
  // afterwards.
  queue->waitUntilAllOperationsAreFinished();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
}

}  // namespace
}  // namespace tw::test
