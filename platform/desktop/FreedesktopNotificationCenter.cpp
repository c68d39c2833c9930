/*
 * Shows user notifications through the freedesktop notification server, doing all bus work on one
 * thread of its own. submit, callable from any thread, queues a notification in the inbox under
 * the mutex, counts it as outstanding and wakes that thread through an eventfd. The thread takes
 * the batch; accept either sends it at once or parks it in waiting while a GetCapabilities probe
 * runs. Each asynchronous call carries a heap Call, settled by its reply or, if none comes, by its
 * slot's destroy callback, and every settled or dropped delivery lowers outstanding through
 * finished, which waitUntilIdle watches. Per-identifier slots and the shown map tie server ids to
 * later replacements and to clicks; both are reset when the bus is lost or the server's owner
 * changes.
 */
#include "platform/desktop/FreedesktopNotificationCenter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/desktop/BusConnection.h"
#include "platform/desktop/DesktopText.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Thread.h"

namespace tw {

namespace {
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kLogPrefix = "<FreedesktopNotificationCenter> ";
// Who owns the server's name: desktops restart their server, and the new one has a unique name of
// its own.
constexpr const char* kOwnerMatch =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.freedesktop.Notifications'";
// Server ids remembered for clicks; servers hand out rising ids, so the oldest go first.
constexpr std::size_t kMaxRemembered = 256;

// sd-bus reports failures as negative errno values, so the sign is flipped before strerror.
std::string errorText(int negativeErrno) { return std::strerror(-negativeErrno); }
}  // namespace

// Shared state behind the public centre. Its destructor stops and joins the bus thread before the
// eventfd is closed.
struct FreedesktopNotificationCenter::Impl {
  explicit Impl(Options o) : options(std::move(o)) {}
  ~Impl();

  // ----- any thread
  void submit(UserNotification notification);
  bool waitUntilIdle(double timeoutSeconds);

  // ----- bus thread
  enum class Phase { Idle, Probing, Ready };
  // The user data of one asynchronous call; freed when sd-bus drops the call's slot.
  struct Call {
    // The static sd-bus callbacks get only the Call as user data, so it carries the way back to
    // the state.
    Impl* impl = nullptr;
    // Chooses what callAbandoned does: a lost probe drops everything waiting, while a lost Notify
    // settles one delivery.
    bool isProbe = false;
    std::optional<std::string> identifier;
    std::optional<Dictionary> userInfo;
    // Set first thing by the reply handlers, so onCallDestroyed can tell a settled call from one
    // freed without any reply.
    bool answered = false;
  };
  // Per identifier: the server's id of the notification on screen, and a delivery waiting for
  // the answer to the one in flight so that it can replace it.
  struct Slot {
    // 0 means none known; sent as replaces_id it asks the server for a new notification.
    std::uint32_t serverId = 0;
    bool inFlight = false;
    // Holds only the newest delivery; a newer one displaces it.
    std::optional<UserNotification> queued;
  };
  // What a click on a server id is reported with through postActivation.
  struct Shown {
    std::optional<std::string> identifier;
    std::optional<Dictionary> userInfo;
  };

  void run();
  void waitForActivity();
  void accept(UserNotification notification);
  bool connect();
  void disconnect();
  void probe();
  void send(UserNotification notification);
  void notifyAnswered(const Call& call, std::optional<std::uint32_t> serverId);
  void callAbandoned(const Call& call);
  void dropWaiting();
  void finished(std::size_t count);
  void serverChanged(const char* owner);
  void logOnce(bool& flag, const std::string& message);
  bool startCall(sd_bus_message* message, sd_bus_message_handler_t handler, Call* call);

  static int onProbeReply(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int onNotifyReply(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static void onCallDestroyed(void* userdata);
  static int onActionInvoked(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int onNotificationClosed(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int onNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* error);

  const Options options;

  // Guards inbox, outstanding, stopping and started; idle waits on it.
  std::mutex mutex;
  std::condition_variable idle;
  std::deque<UserNotification> inbox;
  std::size_t outstanding = 0;  // handed over, not yet answered or dropped
  bool stopping = false;
  bool started = false;
  std::thread thread;
  // Polled together with the bus descriptor; -1 until the first submit creates it.
  int wakeFd = -1;

  // Bus thread only.
  BusConnection bus;
  // Probing lasts from a GetCapabilities call until its answer or its loss; Ready means
  // serverReadsMarkup and serverName are known.
  Phase phase = Phase::Idle;
  std::deque<UserNotification> waiting;  // until the server has told its capabilities
  bool serverReadsMarkup = false;
  // Unique name of the server that owns the well-known name now, to tell its signals from others'.
  std::string serverName;
  std::map<std::string, Slot> slots;
  std::map<std::uint32_t, Shown> shown;
  bool closing = false;
  // Each flag keeps a repeated failure from flooding the log; a success clears loggedNoBus,
  // loggedNoServer or loggedCallFailure again.
  bool loggedNoBus = false;
  bool loggedNoServer = false;
  bool loggedCallFailure = false;
};

FreedesktopNotificationCenter::Impl::~Impl() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  // The thread may be blocked in poll with no timeout, so it must be woken to see stopping before
  // the join.
  if (started) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    thread.join();
  }
  if (wakeFd >= 0) ::close(wakeFd);
}

void FreedesktopNotificationCenter::Impl::submit(UserNotification notification) {
  std::lock_guard lock(mutex);
  // Once stopping is set, deliveries are neither queued nor counted.
  if (stopping) return;
  // The thread and its eventfd are created on the first delivery. If the eventfd cannot be made,
  // the notification is dropped uncounted and started stays false, so the next delivery tries
  // again.
  if (!started) {
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
      log(LogLevel::Error, std::string(kLogPrefix) +
                               "cannot create the bus thread's wake-up: " + std::strerror(errno));
      return;
    }
    started = true;
    thread = startThread("tw.notifications", [this] { run(); });
  }
  inbox.push_back(std::move(notification));
  // Counted under the same lock as the push, so waitUntilIdle never sees the notification queued
  // but uncounted.
  ++outstanding;
  // An eventfd adds up what is written, so several wake-ups before the thread reads leave it
  // readable just once.
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
}

bool FreedesktopNotificationCenter::Impl::waitUntilIdle(double timeoutSeconds) {
  std::unique_lock lock(mutex);
  // The predicate's result is returned, so this is false only when deliveries are still
  // outstanding at the time-out.
  return idle.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                       [&] { return outstanding == 0; });
}

void FreedesktopNotificationCenter::Impl::finished(std::size_t count) {
  if (count == 0) return;
  std::lock_guard lock(mutex);
  // std::min keeps the count from wrapping below zero if more is finished than was counted.
  outstanding -= std::min(count, outstanding);
  if (outstanding == 0) idle.notify_all();
}

void FreedesktopNotificationCenter::Impl::logOnce(bool& flag, const std::string& message) {
  if (flag) return;
  flag = true;
  log(LogLevel::Notice, std::string(kLogPrefix) + message);
}

// Takes the whole inbox at once under the lock, so submit never waits on bus work, then lets
// sd-bus do one step. sd_bus_process returns positive when it did something, and the loop then
// goes round again at once; only at 0 does it sleep in waitForActivity.
void FreedesktopNotificationCenter::Impl::run() {
  for (;;) {
    std::deque<UserNotification> batch;
    {
      std::lock_guard lock(mutex);
      if (stopping) break;
      batch.swap(inbox);
    }
    for (auto& n : batch) accept(std::move(n));
    if (bus) {
      const int r = sd_bus_process(bus.get(), nullptr);
      // A negative result or a closed connection means the bus is gone; disconnect settles the
      // pending calls, and the next accept reconnects through probe.
      if (r < 0 || !bus.isOpen()) {
        log(LogLevel::Notice, std::string(kLogPrefix) + "lost the session bus" +
                                  (r < 0 ? " (" + errorText(r) + ")" : std::string()));
        disconnect();
        continue;
      }
      if (r > 0) continue;
    }
    waitForActivity();
  }
  // Discarding the bus settles in-flight calls through their destroy callbacks; what is left in
  // inbox and waiting is counted as finished so that waitUntilIdle can return.
  disconnect();
  std::size_t left;
  {
    std::lock_guard lock(mutex);
    left = inbox.size() + waiting.size();
    inbox.clear();
  }
  waiting.clear();
  finished(left);
}

// Sleeps in poll on the eventfd and, when connected, on the bus descriptor with the events and
// deadline sd-bus asks for.
void FreedesktopNotificationCenter::Impl::waitForActivity() {
  pollfd fds[2] = {{wakeFd, POLLIN, 0}, {-1, 0, 0}};
  nfds_t count = 1;
  int timeoutMs = -1;
  if (bus) {
    fds[1].fd = sd_bus_get_fd(bus.get());
    const int events = sd_bus_get_events(bus.get());
    fds[1].events = static_cast<short>(events > 0 ? events : 0);
    count = 2;
    std::uint64_t until = 0;
    // sd-bus gives an absolute CLOCK_MONOTONIC time in microseconds, with UINT64_MAX meaning none.
    // It becomes milliseconds rounded up and capped at 60 s: until 2,500,400 and now 2,000,000
    // give (500,400 + 999) / 1000 = 501 ms.
    if (sd_bus_get_timeout(bus.get(), &until) >= 0 && until != UINT64_MAX) {
      timespec ts{};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      const std::uint64_t now = static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u +
                                static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
      timeoutMs =
          until <= now
              ? 0
              : static_cast<int>(std::min<std::uint64_t>((until - now + 999) / 1000, 60'000));
    }
  }
  const int r = ::poll(fds, count, timeoutMs);
  if (r > 0 && (fds[0].revents & POLLIN)) {
    std::uint64_t value;
    // Reading resets the eventfd's counter to zero so the next poll blocks again; the descriptor
    // is nonblocking, so a spurious wake-up cannot hang here.
    [[maybe_unused]] auto n = ::read(wakeFd, &value, sizeof value);
  }
}

// Sends at once only when connected and the server's capabilities are known. Otherwise the
// notification waits, and a probe starts unless one is already running; the probe connects first
// if there is no bus.
void FreedesktopNotificationCenter::Impl::accept(UserNotification notification) {
  if (bus && phase == Phase::Ready) {
    send(std::move(notification));
    return;
  }
  waiting.push_back(std::move(notification));
  if (phase != Phase::Probing) probe();
}

bool FreedesktopNotificationCenter::Impl::connect() {
  BusConnection b = BusConnection::open(BusConnection::Bus::Session);
  if (!b) {
    logOnce(loggedNoBus, "no session bus (" + b.error() + "); user notifications are not shown");
    return false;
  }
  // Cleared so that a later loss of the bus is logged again.
  loggedNoBus = false;
  // Keeps sd-bus from ending the process when the connection drops; run notices the loss instead.
  sd_bus_set_exit_on_disconnect(b.get(), 0);
  // Clicks and closes come as signals; without the matches, clicks are lost but notifications
  // still show, so a failure here is not fatal. The owner watch goes first, so that no change of
  // server between it and the first call's answer goes unseen.
  if (sd_bus_add_match_async(b.get(), nullptr, kOwnerMatch, &Impl::onNameOwnerChanged, nullptr,
                             this) < 0 ||
      sd_bus_match_signal_async(b.get(), nullptr, nullptr, kPath, kInterface, "ActionInvoked",
                                &Impl::onActionInvoked, nullptr, this) < 0 ||
      sd_bus_match_signal_async(b.get(), nullptr, nullptr, kPath, kInterface, "NotificationClosed",
                                &Impl::onNotificationClosed, nullptr, this) < 0)
    log(LogLevel::Notice, std::string(kLogPrefix) + "cannot watch notification clicks");
  // The member is set only once the connection is fully set up, so a failed open leaves bus empty.
  bus = std::move(b);
  return true;
}

void FreedesktopNotificationCenter::Impl::disconnect() {
  if (!bus) return;
  // Dropping the bus frees every pending call's slot; their destroy callbacks settle the
  // accounting, and `closing` keeps them from sending anything new on the dying connection.
  closing = true;
  bus.discard();
  closing = false;
  // Cleared only after the discard, because the destroy callbacks still look up slots to settle
  // queued deliveries.
  slots.clear();
  shown.clear();
  serverName.clear();
  // Idle makes the next accept probe again on a fresh connection.
  phase = Phase::Idle;
}

bool FreedesktopNotificationCenter::Impl::startCall(sd_bus_message* message,
                                                    sd_bus_message_handler_t handler, Call* call) {
  sd_bus_slot* slot = nullptr;
  // At least 1 ms; the default 5.0 seconds becomes 5,000,000 µs.
  const auto usec = static_cast<std::uint64_t>(std::max(0.001, options.callTimeoutSeconds) * 1e6);
  const int r = sd_bus_call_async(bus.get(), &slot, message, handler, call, usec);
  if (r < 0) {
    logOnce(loggedCallFailure, "cannot call the notification server (" + errorText(r) + ")");
    return false;
  }
  // The slot becomes floating and our reference is dropped, so the bus owns it and frees the Call
  // through onCallDestroyed after the reply or when the bus is discarded. On failure no slot
  // exists, and the caller deletes the Call.
  sd_bus_slot_set_destroy_callback(slot, &Impl::onCallDestroyed);
  sd_bus_slot_set_floating(slot, 1);
  sd_bus_slot_unref(slot);
  return true;
}

// Called only when no probe is running. On any failure every waiting delivery is dropped and
// counted as finished, and phase keeps its previous value.
void FreedesktopNotificationCenter::Impl::probe() {
  if (!bus && !connect()) {
    dropWaiting();
    return;
  }
  BusMessage m;
  int r = sd_bus_message_new_method_call(bus.get(), m.out(), kService, kPath, kInterface,
                                         "GetCapabilities");
  auto* call = new Call{this, true, std::nullopt, std::nullopt, false};
  if (r < 0 || !startCall(m.get(), &Impl::onProbeReply, call)) {
    delete call;
    dropWaiting();
    return;
  }
  phase = Phase::Probing;
}

void FreedesktopNotificationCenter::Impl::dropWaiting() {
  const std::size_t n = waiting.size();
  waiting.clear();
  finished(n);
}

namespace {
// Appends Notify's arguments in the order its signature needs: app name, replaces id, icon,
// summary, body, the action strings as an array, the hints as a string-to-variant dictionary and
// the expire timeout. Each hint value goes into a variant as a string or a boolean, which sd-bus
// takes as int. The first negative result is returned as it is.
int appendNotify(sd_bus_message* m, const FreedesktopNotificationCenter::NotifyArguments& a,
                 std::uint32_t replacesId) {
  int r = sd_bus_message_append(m, "susss", a.appName.c_str(), replacesId, a.appIcon.c_str(),
                                a.summary.c_str(), a.body.c_str());
  if (r < 0) return r;
  if ((r = sd_bus_message_open_container(m, 'a', "s")) < 0) return r;
  for (const auto& action : a.actions)
    if ((r = sd_bus_message_append(m, "s", action.c_str())) < 0) return r;
  if ((r = sd_bus_message_close_container(m)) < 0) return r;
  if ((r = sd_bus_message_open_container(m, 'a', "{sv}")) < 0) return r;
  for (const auto& [key, value] : a.hints) {
    if ((r = sd_bus_message_open_container(m, 'e', "sv")) < 0) return r;
    if ((r = sd_bus_message_append(m, "s", key.c_str())) < 0) return r;
    if (const auto* s = std::get_if<std::string>(&value))
      r = sd_bus_message_append(m, "v", "s", s->c_str());
    else
      r = sd_bus_message_append(m, "v", "b", static_cast<int>(std::get<bool>(value)));
    if (r < 0) return r;
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
  }
  if ((r = sd_bus_message_close_container(m)) < 0) return r;
  return sd_bus_message_append(m, "i", a.expireTimeout);
}
}  // namespace

void FreedesktopNotificationCenter::Impl::send(UserNotification notification) {
  std::uint32_t replacesId = 0;
  Slot* slot = nullptr;
  if (notification.identifier) {
    // operator[] creates an empty slot for a new identifier, so its serverId of 0 asks for a new
    // notification.
    slot = &slots[*notification.identifier];
    // While the previous delivery for this identifier has no answer its server id is unknown, so
    // this one waits in the slot until notifyAnswered sends it or callAbandoned drops it.
    if (slot->inFlight) {
      // Only the newest content matters; an older queued one never reaches the screen.
      if (slot->queued) finished(1);
      // The displaced one was counted as finished above; this one stays counted in outstanding.
      slot->queued = std::move(notification);
      return;
    }
    replacesId = slot->serverId;
  }
  // Uses the markup capability learned by the last probe.
  const auto args = notifyArguments(notification, options, serverReadsMarkup);
  BusMessage m;
  int r = sd_bus_message_new_method_call(bus.get(), m.out(), kService, kPath, kInterface, "Notify");
  if (r >= 0) r = appendNotify(m.get(), args, replacesId);
  // The Call keeps identifier and userInfo so the answer can fill shown and the slot.
  auto* call = new Call{this, false, notification.identifier, notification.userInfo, false};
  if (r < 0) logOnce(loggedCallFailure, "cannot build a notification (" + errorText(r) + ")");
  if (r < 0 || !startCall(m.get(), &Impl::onNotifyReply, call)) {
    delete call;
    finished(1);
    return;
  }
  // Marked only after the call has started, so a failed send never blocks later deliveries for
  // this identifier.
  if (slot) slot->inFlight = true;
}

int FreedesktopNotificationCenter::Impl::onProbeReply(sd_bus_message* m, void* userdata,
                                                      sd_bus_error*) {
  auto* call = static_cast<Call*>(userdata);
  call->answered = true;
  Impl& self = *call->impl;
  // Any error reply, including the one sd-bus makes up for a time-out, is taken as no server; the
  // waiting deliveries are dropped, and the next delivery probes again.
  if (sd_bus_message_is_method_error(m, nullptr)) {
    const sd_bus_error* e = sd_bus_message_get_error(m);
    self.phase = Phase::Idle;
    self.logOnce(self.loggedNoServer,
                 std::string("no notification server on the session bus (") +
                     (e && e->name ? e->name : "unknown error") + (e && e->message ? ": " : "") +
                     (e && e->message ? e->message : "") + "); user notifications are not shown");
    self.dropWaiting();
    return 0;
  }
  // Reset before reading, so a server without "body-markup" gets plain text even if an earlier
  // server read markup.
  self.serverReadsMarkup = false;
  char** caps = nullptr;
  if (sd_bus_message_read_strv(m, &caps) >= 0 && caps) {
    for (char** c = caps; *c; ++c) {
      if (std::strcmp(*c, "body-markup") == 0) self.serverReadsMarkup = true;
      // read_strv hands over each string and the array with malloc, so both are freed here.
      free(*c);
    }
    free(caps);
  }
  const char* sender = sd_bus_message_get_sender(m);
  // This unique name is what every later signal and Notify answer is checked against.
  self.serverName = sender ? sender : "";
  self.loggedNoServer = false;
  self.phase = Phase::Ready;
  auto ready = std::move(self.waiting);
  self.waiting.clear();
  // The waiting deliveries go out in their arrival order, now with Ready set.
  for (auto& n : ready) self.send(std::move(n));
  return 0;
}

int FreedesktopNotificationCenter::Impl::onNotifyReply(sd_bus_message* m, void* userdata,
                                                       sd_bus_error*) {
  auto* call = static_cast<Call*>(userdata);
  call->answered = true;
  Impl& self = *call->impl;
  std::optional<std::uint32_t> serverId;
  if (sd_bus_message_is_method_error(m, nullptr)) {
    const sd_bus_error* e = sd_bus_message_get_error(m);
    const std::string name = e && e->name ? e->name : "";
    const std::string detail = name + (e && e->message ? std::string(": ") + e->message : "");
    if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER) {
      // The server went away; ask again on the next delivery.
      self.phase = Phase::Idle;
      self.logOnce(self.loggedNoServer, "no notification server on the session bus (" + detail +
                                            "); user notifications are not shown");
    } else if (name == SD_BUS_ERROR_NO_REPLY || name == SD_BUS_ERROR_TIMEOUT) {
      self.logOnce(self.loggedCallFailure,
                   "the notification server did not answer in time (" + detail + ")");
    } else {
      self.logOnce(self.loggedCallFailure,
                   "the notification server refused a notification (" + detail + ")");
    }
  } else if (const char* sender = sd_bus_message_get_sender(m);
             sender && self.serverName == sender) {
    std::uint32_t id = 0;
    if (sd_bus_message_read(m, "u", &id) >= 0) serverId = id;
    // A success clears the flag so the next failure is logged again.
    self.loggedCallFailure = false;
  }
  // An answer from a server that has lost the name since the call is settled but not recorded:
  // its id belongs to no notification the new server shows, and may be one the new server gave
  // another program's, which a later delivery would then ask it to replace.
  self.notifyAnswered(*call, serverId);
  return 0;
}

void FreedesktopNotificationCenter::Impl::notifyAnswered(const Call& call,
                                                         std::optional<std::uint32_t> serverId) {
  // Id 0 is never recorded. shown is ordered by id, so begin() is the lowest: with 257 entries the
  // lowest id goes, leaving 256.
  if (serverId && *serverId != 0) {
    shown[*serverId] = Shown{call.identifier, call.userInfo};
    while (shown.size() > kMaxRemembered) shown.erase(shown.begin());
  }
  std::optional<UserNotification> next;
  if (call.identifier) {
    auto it = slots.find(*call.identifier);
    if (it != slots.end()) {
      // The slot is freed for the next delivery and takes the new id. A queued delivery goes back
      // through accept, so it replaces the one just shown, or waits for a probe if the server
      // changed in the meantime.
      it->second.inFlight = false;
      if (serverId) it->second.serverId = *serverId;
      next = std::move(it->second.queued);
      it->second.queued.reset();
    }
  }
  // The answered delivery is finished before the queued one is accepted; the queued one stays
  // counted until its own answer.
  finished(1);
  if (next) accept(std::move(*next));
}

// Runs when sd-bus frees a call's slot with no reply, as when disconnect discards the bus. A lost
// probe drops every waiting delivery; a lost Notify frees its slot, drops the delivery queued
// behind it and settles itself, so up to two are finished here.
void FreedesktopNotificationCenter::Impl::callAbandoned(const Call& call) {
  if (call.isProbe) {
    phase = Phase::Idle;
    dropWaiting();
    return;
  }
  if (call.identifier) {
    auto it = slots.find(*call.identifier);
    if (it != slots.end()) {
      it->second.inFlight = false;
      if (it->second.queued) {
        it->second.queued.reset();
        finished(1);
      }
    }
  }
  finished(1);
}

// sd-bus calls this once per slot, after any reply; once startCall has succeeded, the Call is
// freed here and nowhere else.
void FreedesktopNotificationCenter::Impl::onCallDestroyed(void* userdata) {
  auto* call = static_cast<Call*>(userdata);
  if (!call->answered) call->impl->callAbandoned(*call);
  delete call;
}

int FreedesktopNotificationCenter::Impl::onActionInvoked(sd_bus_message* m, void* userdata,
                                                         sd_bus_error*) {
  Impl& self = *static_cast<Impl*>(userdata);
  const char* sender = sd_bus_message_get_sender(m);
  // Signals from any sender but the current server are ignored.
  if (!sender || self.serverName != sender) return 0;
  std::uint32_t id = 0;
  const char* key = nullptr;
  if (sd_bus_message_read(m, "us", &id, &key) < 0 || !key) return 0;
  // Only the "default" key, the one action notifyArguments adds, is reported.
  if (std::strcmp(key, "default") != 0) return 0;
  auto it = self.shown.find(id);
  // Servers may tell every client of every click; only our own notifications are in `shown`.
  if (it == self.shown.end()) return 0;
  postActivation(it->second.identifier, it->second.userInfo);
  return 0;
}

int FreedesktopNotificationCenter::Impl::onNotificationClosed(sd_bus_message* m, void* userdata,
                                                              sd_bus_error*) {
  Impl& self = *static_cast<Impl*>(userdata);
  const char* sender = sd_bus_message_get_sender(m);
  if (!sender || self.serverName != sender) return 0;
  std::uint32_t id = 0, reason = 0;
  if (sd_bus_message_read(m, "uu", &id, &reason) < 0) return 0;
  // Unknown ids, other programs' or already forgotten ones, change nothing.
  if (self.shown.erase(id) == 0) return 0;
  // Slots still pointing at the closed id go back to 0, so the next delivery makes a new
  // notification. A slot in flight is skipped because the answer sets its id.
  for (auto& [identifier, slot] : self.slots)
    if (!slot.inFlight && slot.serverId == id) slot.serverId = 0;
  return 0;
}

int FreedesktopNotificationCenter::Impl::onNameOwnerChanged(sd_bus_message* m, void* userdata,
                                                            sd_bus_error*) {
  const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0 || !name || !newOwner ||
      std::strcmp(name, kService) != 0)
    return 0;
  // A released name comes with an empty new owner, which makes serverName empty, and no sender
  // then matches it.
  static_cast<Impl*>(userdata)->serverChanged(newOwner);
  return 0;
}

void FreedesktopNotificationCenter::Impl::serverChanged(const char* owner) {
  // A signal for the owner already known resets nothing.
  if (serverName == owner) return;
  serverName = owner;
  // The ids were handed out by a server that is gone: the new one sends no clicks for them and
  // must not be asked to replace them.
  shown.clear();
  for (auto& [identifier, slot] : slots) slot.serverId = 0;
  // The new server may read other capabilities; the next delivery asks it first.
  if (phase == Phase::Ready) phase = Phase::Idle;
}

// ---------------------------------------------------------------------------------------------

FreedesktopNotificationCenter::Options FreedesktopNotificationCenter::defaultOptions() {
  // A fixed name is used when the bundle has no non-empty CFBundleName; the desktop entry is the
  // bundle identifier.
  Options o;
  const Bundle& bundle = Bundle::main();
  const Value& name = bundle.objectForInfoDictionaryKey("CFBundleName");
  o.applicationName = name.string() && !name.string()->empty() ? *name.string() : "Tickwell";
  o.desktopEntry = bundle.bundleIdentifier();
  return o;
}

FreedesktopNotificationCenter::FreedesktopNotificationCenter()
    : FreedesktopNotificationCenter(defaultOptions()) {}

FreedesktopNotificationCenter::FreedesktopNotificationCenter(Options options)
    : impl_(std::make_shared<Impl>(std::move(options))) {}

FreedesktopNotificationCenter::~FreedesktopNotificationCenter() = default;

void FreedesktopNotificationCenter::deliverNotification(const UserNotification& notification) {
  impl_->submit(notification);
}

bool FreedesktopNotificationCenter::waitUntilIdle(double timeoutSeconds) {
  return impl_->waitUntilIdle(timeoutSeconds);
}

FreedesktopNotificationCenter::NotifyArguments FreedesktopNotificationCenter::notifyArguments(
    const UserNotification& n, const Options& options, bool serverReadsMarkup) {
  NotifyArguments a;
  a.appName = desktop::validUtf8(options.applicationName);
  // A notification needs a summary to be shown at all; the application's name is the best
  // stand-in for a missing title.
  a.summary = desktop::validUtf8(n.title.value_or(""));
  if (a.summary.empty()) a.summary = a.appName;

  std::string body;
  // Subtitle and informative text, each skipped when absent or empty, are joined by a newline:
  // subtitle "A" and text "B" give "A\nB".
  for (const auto* part : {&n.subtitle, &n.informativeText}) {
    if (!*part || (*part)->empty()) continue;
    if (!body.empty()) body.push_back('\n');
    body += desktop::validUtf8(**part);
  }
  a.body = serverReadsMarkup ? desktop::escapeMarkup(body) : body;

  // The key and its localized label form one action, so a click comes back as ActionInvoked with
  // "default".
  a.actions = {"default", desktop::validUtf8(localized("Show"))};
  if (!options.desktopEntry.empty())
    a.hints.emplace_back("desktop-entry", desktop::validUtf8(options.desktopEntry));
  if (n.soundName && !n.soundName->empty())
    a.hints.emplace_back("sound-name", desktop::validUtf8(*n.soundName));
  else
    a.hints.emplace_back("suppress-sound", true);
  // -1 leaves the expiry to the server.
  a.expireTimeout = -1;
  return a;
}

}  // namespace tw
