/*
 * Tracks activities that should hold off termination, each with a token. While any activity runs
 * and logind inhibition has been turned on, a delay inhibitor for shutdown and sleep is held.
 * `begin`, `end` and the waiters work on the activity map under `mutex_`. Bus work happens only on
 * a serial queue: `reconcileLater` posts a task that compares the current count against the held
 * descriptor. A process-wide instance is never destroyed, so late `end` calls stay valid.
 */
#include "kits/platform/TerminationActivities.h"

#include "kits/platform/TSYKitQueues.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>

#include "platform/desktop/BusConnection.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"

namespace tw {

namespace {
constexpr const char* kLogPrefix = "[Tessaly] ";
}  // namespace

// The logind side. Runs on the instance's serial queue only.
struct TerminationActivities::Inhibitor {
  // `timeout` is in seconds and becomes the bus call time-out.
  Inhibitor(std::string who, double timeout) : who(std::move(who)), timeoutSeconds(timeout) {}
  ~Inhibitor() {
    if (fd >= 0) ::close(fd);
  }

  const std::string who;
  const double timeoutSeconds;
  BusConnection bus;
  int fd = -1;
  bool loggedAbsence = false;

  // Logs at most once per inhibitor, so repeated failures do not flood the log.
  void logAbsenceOnce(const std::string& why) {
    if (loggedAbsence) return;
    loggedAbsence = true;
    log(LogLevel::Notice, std::string(kLogPrefix) + why +
                              "; log-out, shut-down and suspend do not wait for the kits' work");
  }

  // Reuses an open connection and otherwise opens a fresh one. Exit-on-disconnect is turned off so
  // that losing the bus cannot end the process. The time-out is converted to microseconds, so 2.5
  // s becomes 2 500 000.
  sd_bus* systemBus() {
    if (bus.isOpen()) return bus.get();
    bus.discard();
    bus = BusConnection::open(BusConnection::Bus::System);
    if (!bus) {
      logAbsenceOnce("no system bus (" + bus.error() + ")");
      return nullptr;
    }
    sd_bus_set_exit_on_disconnect(bus.get(), 0);
    sd_bus_set_method_call_timeout(bus.get(), static_cast<std::uint64_t>(timeoutSeconds * 1e6));
    return bus.get();
  }

  // Does nothing when an inhibitor is already held. A "delay" inhibitor makes logind postpone
  // shutdown and sleep, within its configured maximum, until the descriptor is closed. After a
  // failure the next reconcile tries again.
  void hold(const std::string& why) {
    if (fd >= 0) return;
    sd_bus* b = systemBus();
    if (!b) return;
    BusError error;
    BusMessage reply;
    const int r =
        sd_bus_call_method(b, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", error.get(), reply.out(),
                           "ssss", "shutdown:sleep", who.c_str(), why.c_str(), "delay");
    int received = -1;
    if (r >= 0 && sd_bus_message_read(reply.get(), "h", &received) >= 0 && received >= 0) {
      // The reply owns its descriptor; ours lives as long as the hold.
      fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
    }
    if (fd < 0) {
      // Prefers the bus error's name. Otherwise it uses `strerror` of the call's result, or
      // EBADF's text when the call succeeded but yielded no descriptor.
      logAbsenceOnce("logind did not hand out a delay inhibitor (" +
                     std::string(error.name() ? error.name() : std::strerror(r < 0 ? -r : EBADF)) +
                     ")");
    }
  }

  // Closing the descriptor lets logind proceed.
  void release() {
    if (fd < 0) return;
    ::close(fd);
    fd = -1;
  }
};

TerminationActivities& TerminationActivities::shared() {
  // Never destroyed: a worker may end its activity while the process exits.
  static tw::NoDestructor<TerminationActivities> instance;
  return *instance;
}

TerminationActivities::TerminationActivities()
    : queue_(TSYCreateSerialQueue("com.velmora.tickwell.termination-activities")) {}

// Waits for queued bus tasks, bounded by 1 s plus two call time-outs; with a 2 s time-out that is
// 5 s.
TerminationActivities::~TerminationActivities() {
  // The calls already asked for read this instance; each is bounded by its time-out.
  double timeout = 1.0;
  {
    std::lock_guard lock(mutex_);
    if (inhibitor_) timeout += 2 * inhibitor_->timeoutSeconds;
  }
  waitUntilBusIdle(timeout);
}

TerminationActivities::Token TerminationActivities::begin(std::uint64_t options,
                                                          const std::string& reason) {
  // Options with neither flag give token 0, which is never stored and which `end` ignores.
  if ((options & (kSuddenTerminationDisabled | kAutomaticTerminationDisabled)) == 0) return 0;
  Token token;
  bool first;
  {
    std::lock_guard lock(mutex_);
    token = nextToken_++;
    first = running_.empty();
    running_.emplace(token, Running{reason, options});
  }
  // Only the change from none running to some running needs a reconcile.
  if (first) reconcileLater();
  return token;
}

// Unknown or already-ended tokens are ignored. The last `end` wakes the waiters and schedules the
// release.
void TerminationActivities::end(Token token) {
  if (token == 0) return;
  bool last;
  {
    std::lock_guard lock(mutex_);
    if (running_.erase(token) == 0) return;
    last = running_.empty();
    if (last) noneRun_.notify_all();
  }
  if (last) reconcileLater();
}

std::size_t TerminationActivities::count() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

std::vector<TerminationActivities::Running> TerminationActivities::running() const {
  std::lock_guard lock(mutex_);
  std::vector<Running> result;
  result.reserve(running_.size());
  for (const auto& [token, activity] : running_) result.push_back(activity);
  return result;
}

// Negative seconds clamp to 0, which makes this a single check. The activities still running are
// copied under the lock and logged after it is dropped.
bool TerminationActivities::waitUntilNoneRun(double seconds) {
  std::vector<Running> left;
  {
    BlockingScope blocking;
    std::unique_lock lock(mutex_);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, seconds));
    if (noneRun_.wait_until(lock, deadline, [this] { return running_.empty(); })) return true;
    for (const auto& [token, activity] : running_) left.push_back(activity);
  }
  for (const Running& activity : left) {
    log(LogLevel::Error, std::string(kLogPrefix) + "Ending with the activity \"" + activity.reason +
                             "\" still running");
  }
  return false;
}

// Only the first call takes effect; later `who` values are ignored. The reconcile makes activities
// already running take the hold at once.
void TerminationActivities::inhibitThroughLogind(std::string who, double callTimeoutSeconds) {
  {
    std::lock_guard lock(mutex_);
    if (inhibitor_) return;
    inhibitor_ = std::make_shared<Inhibitor>(std::move(who), callTimeoutSeconds);
  }
  reconcileLater();
}

// Does nothing until inhibition is turned on. The task keeps its own reference to the inhibitor.
void TerminationActivities::reconcileLater() {
  std::shared_ptr<Inhibitor> inhibitor;
  {
    std::lock_guard lock(mutex_);
    inhibitor = inhibitor_;
  }
  if (!inhibitor) return;
  // Bursts of begins and ends collapse: each call looks at the count as it stands when it runs.
  queue_->async([this, inhibitor] {
    std::string why;
    bool want;
    {
      std::lock_guard lock(mutex_);
      want = !running_.empty();
      // The reason of the map's first entry becomes the inhibitor's reason; it is used only when a
      // new hold is taken.
      if (want) why = running_.begin()->second.reason;
    }
    if (want) {
      inhibitor->hold(why);
    } else {
      inhibitor->release();
    }
  });
}

// Returns true once every task queued before this call has run. The promise is shared, so the task
// can still complete after a timed-out wait has returned.
bool TerminationActivities::waitUntilBusIdle(double timeoutSeconds) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  queue_->async([done] { done->set_value(); });
  return future.wait_for(std::chrono::duration<double>(timeoutSeconds)) ==
         std::future_status::ready;
}

}  // namespace tw
