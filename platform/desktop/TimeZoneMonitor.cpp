/*
 * Watches for signs that the system time zone changed, that the wall clock was set, or that the
 * machine woke, and posts each as a notification on the main queue. Impl's constructor picks the
 * folder and file names to watch, makes an eventfd for stopping, then starts one thread. That
 * thread sets up the inotify, system bus and clock-timer watches in that order and raises ready
 * under the mutex. It then polls all four descriptors until the destructor sets stopping and
 * writes the eventfd. The bus and the inotify and timer descriptors are used and closed only on
 * that thread.
 */
#include "platform/desktop/TimeZoneMonitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/desktop/BusConnection.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/HostZoneFiles.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Value.h"

namespace tw {

namespace {

constexpr const char* kLogPrefix = "<TimeZoneMonitor> ";
constexpr const char* kTimedatePath = "/org/freedesktop/timedate1";
constexpr const char* kTimedateInterface = "org.freedesktop.timedate1";
constexpr const char* kLogin1Path = "/org/freedesktop/login1";
constexpr const char* kLogin1Manager = "org.freedesktop.login1.Manager";
// How far ahead the wall-clock watch is armed, in seconds.
constexpr time_t kClockWatchSpan = 365L * 24 * 3600;

// Observers always run on the main queue. userInfo is left empty unless a zone was given.
void postOnMain(std::string name, std::optional<std::string> zone) {
  onMain([name = std::move(name), zone = std::move(zone)] {
    std::optional<Dictionary> info;
    if (zone) {
      info.emplace();
      (*info)["timeZone"] = Value(*zone);
    }
    NotificationCenter::defaultCenter()->post(name, nullptr, std::move(info));
  });
}

}  // namespace

std::string TimeZoneMonitor::zoneFilePath() {
  return hostzone::currentZoneFile().value_or(std::string());  // none for a rule string
}

struct TimeZoneMonitor::Impl {
  Impl() {
    const std::string file = zoneFilePath();
    // An empty path leaves folder empty, so watchFile adds no inotify watch.
    if (!file.empty()) {
      const std::filesystem::path path(file);
      // The folder is watched rather than the file, so a file replaced by a rename, or deleted and
      // created again, still raises events. names filters them: "/etc/localtime" gives folder
      // "/etc" and names "localtime" and "timezone".
      folder = path.parent_path().string();
      names.insert(path.filename().string());
      // The system's zone may also be named in /etc/timezone, beside /etc/localtime.
      if (file == hostzone::kLocaltimePath)
        names.insert(std::filesystem::path(hostzone::kTimezonePath).filename().string());
    }
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last because run reads folder, names and wakeFd.
    thread = startThread("tw.timezone", [this] { run(); });
  }

  ~Impl() {
    // Set before the write, so the thread that poll wakes sees it and leaves its loop. join then
    // waits for run to close its own descriptors and the bus.
    stopping = true;
    const std::uint64_t one = 1;
    if (wakeFd >= 0) {
      [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }
    thread.join();
    // Closed only after join, because the thread polls it until then.
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void run() {
    watchFile();
    watchBus();
    watchClock();
    {
      std::lock_guard lock(mutex);
      // Raised once all three watches were tried, whether or not they succeeded.
      ready = true;
    }
    readyChanged.notify_all();
    while (!stopping) {
      // Rebuilt on each pass because the bus may have been dropped and the events it needs change.
      // Slot 2 stays -1, which poll ignores, when there is no bus.
      pollfd fds[4] = {
          {wakeFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}, {-1, 0, 0}, {clockFd, POLLIN, 0}};
      if (bus) {
        fds[2].fd = sd_bus_get_fd(bus.get());
        // Asks which events the connection needs now, for example POLLOUT while writes are queued.
        // A negative error is turned into no events.
        const int events = sd_bus_get_events(bus.get());
        fds[2].events = static_cast<short>(events > 0 ? events : 0);
      }
      // Waits with no timeout. EINTR goes round again; any other error ends the thread.
      if (::poll(fds, 4, -1) < 0 && errno != EINTR) break;
      if (stopping) break;
      if (fds[1].revents & POLLIN) readFileEvents();
      if (fds[3].revents & POLLIN) readClockEvent();
      // Runs on every pass, not only when the bus descriptor is ready, so messages sd-bus already
      // holds are handled.
      if (bus) processBus();
    }
    // Ended here, on the thread that works on it, not when the monitor goes.
    bus.reset();
    if (inotifyFd >= 0) ::close(inotifyFd);
    if (clockFd >= 0) ::close(clockFd);
  }

  // A wall-clock timer far ahead that the kernel cancels whenever the clock is set: the step
  // is announced the moment it happens, even while nothing ticks. The main thread measures it.
  void watchClock() {
    clockFd = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    // A failure to create or to arm leaves clockFd at -1, which poll skips.
    if (clockFd < 0 || !armClock()) {
      log(LogLevel::Notice, std::string(kLogPrefix) + "cannot watch the wall clock (" +
                                std::strerror(errno) + "); a change of it is seen only by " +
                                "running time objects");
      if (clockFd >= 0) ::close(clockFd);
      clockFd = -1;
    }
  }

  bool armClock() const {
    itimerspec spec{};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // An absolute time one year (31536000 s) from now. TFD_TIMER_CANCEL_ON_SET makes a read fail
    // with ECANCELED when the clock is set.
    spec.it_value.tv_sec = now.tv_sec + kClockWatchSpan;
    return ::timerfd_settime(clockFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec,
                             nullptr) == 0;
  }

  void readClockEvent() {
    std::uint64_t expirations = 0;
    const ssize_t n = ::read(clockFd, &expirations, sizeof expirations);
    // EAGAIN means nothing is pending on this non-blocking descriptor.
    if (n < 0 && errno == EAGAIN) return;
    // Cancelled by a setting of the clock (or, a year on, expired): armed again either way.
    const bool set = n < 0 && errno == ECANCELED;
    // Re-armed from the current time so the next setting of the clock is caught too.
    armClock();
    if (set) onMain([] { clock::checkForWallStep(); });
  }

  void watchFile() {
    if (folder.empty()) return;
    inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotifyFd < 0 || ::inotify_add_watch(inotifyFd, folder.c_str(),
                                             IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                                 IN_CREATE | IN_DELETE | IN_ATTRIB) < 0) {
      log(LogLevel::Notice, std::string(kLogPrefix) + "cannot watch " + folder + " (" +
                                std::strerror(errno) + "); time zone changes there go unnoticed");
      if (inotifyFd >= 0) ::close(inotifyFd);
      inotifyFd = -1;
    }
  }

  void readFileEvents() {
    // The alignment makes the cast below valid. The buffer holds several records.
    alignas(inotify_event) char buffer[4096];
    bool relevant = false;
    // Reads until the queue is empty, so a burst such as the IN_MOVED_FROM and IN_MOVED_TO of a
    // rename yields one notification.
    for (;;) {
      const ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Events with len 0 concern the folder itself. The name is padded with NULs, so it
        // compares as a C string.
        if (event->len > 0 && names.count(event->name)) relevant = true;
        // Each record is the header followed by len bytes of name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (relevant) postOnMain(kSystemTimeZoneDidChangeNotification, std::nullopt);
  }

  void watchBus() {
    BusConnection b = BusConnection::open(BusConnection::Bus::System);
    // Starts as the open result, so a failed open reaches the log below.
    int r = b.openResult();
    if (b) {
      // Keeps sd-bus from ending the process when the bus goes away; processBus handles the loss
      // instead.
      sd_bus_set_exit_on_disconnect(b.get(), 0);
      r = sd_bus_match_signal(b.get(), nullptr, nullptr, kTimedatePath,
                              "org.freedesktop.DBus.Properties", "PropertiesChanged",
                              &Impl::onPropertiesChanged, this);
    }
    // The login1 match is tried only after the timedate match succeeded.
    if (r >= 0) {
      r = sd_bus_match_signal(b.get(), nullptr, nullptr, kLogin1Path, kLogin1Manager,
                              "PrepareForSleep", &Impl::onPrepareForSleep, this);
    }
    if (r < 0) {
      log(LogLevel::Notice, std::string(kLogPrefix) + "no system bus (" + std::strerror(-r) +
                                "); zone changes are seen only in the zone file, and waking " +
                                "from sleep not at all");
      b.discard();
      return;
    }
    bus = std::move(b);
    // Set only once both matches are in place.
    busWatched = true;
  }

  void processBus() {
    for (;;) {
      // Each positive result handled one message, so the loop runs until 0. An error or a closed
      // connection drops the bus for good, and busWatched becomes false.
      const int r = sd_bus_process(bus.get(), nullptr);
      if (r < 0 || !bus.isOpen()) {
        log(LogLevel::Notice, std::string(kLogPrefix) + "lost the system bus");
        bus.discard();
        busWatched = false;
        return;
      }
      if (r == 0) return;
    }
  }

  // The signal carries the interface name, an a{sv} of changed properties, and an array of
  // invalidated names. Other interfaces are ignored.
  static int onPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 || !interface ||
        std::strcmp(interface, kTimedateInterface) != 0)
      return 0;
    bool changed = false;
    std::optional<std::string> zone;
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    // r is positive while dictionary entries remain and 0 after the last one.
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
      const char* key = nullptr;
      if ((r = sd_bus_message_read(m, "s", &key)) < 0) break;
      if (std::strcmp(key, "Timezone") == 0) {
        changed = true;
        const char* value = nullptr;
        // A Timezone whose variant is not a string still counts as a change, with no zone
        // attached.
        if (sd_bus_message_read(m, "v", "s", &value) >= 0 && value) zone = value;
      } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
        break;
      }
      r = sd_bus_message_exit_container(m);
    }
    // The array is left only if the loop ended cleanly.
    if (r >= 0) r = sd_bus_message_exit_container(m);
    char** invalidated = nullptr;
    // Invalidated properties carry no value, so a Timezone listed here is a change without a zone.
    if (r >= 0 && sd_bus_message_read_strv(m, &invalidated) >= 0 && invalidated) {
      for (char** p = invalidated; *p; ++p) {
        changed = changed || std::strcmp(*p, "Timezone") == 0;
        // read_strv hands over heap copies, freed here one by one and then as an array.
        std::free(*p);
      }
      std::free(invalidated);
    }
    (void)userdata;
    if (changed) postOnMain(kSystemTimeZoneDidChangeNotification, zone);
    // Returning 0 leaves the message to any other handlers.
    return 0;
  }

  static int onPrepareForSleep(sd_bus_message* m, void*, sd_bus_error*) {
    int sleeping = 0;
    if (sd_bus_message_read(m, "b", &sleeping) < 0) return 0;
    // PrepareForSleep(true), sent before sleeping, is ignored.
    if (!sleeping) postOnMain(kWorkspaceDidWakeNotification, std::nullopt);
    return 0;
  }

  std::string folder;
  std::set<std::string> names;
  int wakeFd = -1;
  int inotifyFd = -1;
  int clockFd = -1;
  BusConnection bus;  // the thread's only
  std::atomic<bool> stopping{false};
  // Atomic because watchesSystemBus reads it from other threads.
  std::atomic<bool> busWatched{false};
  // Guards ready, which readyChanged waits for.
  mutable std::mutex mutex;
  mutable std::condition_variable readyChanged;
  bool ready = false;
  std::thread thread;
};

TimeZoneMonitor::TimeZoneMonitor() : impl_(std::make_unique<Impl>()) {}
TimeZoneMonitor::~TimeZoneMonitor() = default;

bool TimeZoneMonitor::waitUntilWatching(double timeoutSeconds) const {
  std::unique_lock lock(impl_->mutex);
  // The predicate makes this return true at once if ready is already set, and false if the timeout
  // passes first.
  return impl_->readyChanged.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                      [&] { return impl_->ready; });
}

// Can turn false later, once processBus drops a lost bus.
bool TimeZoneMonitor::watchesSystemBus() const { return impl_->busWatched; }

}  // namespace tw
