/*
 * Serves the org.freedesktop.Notifications interface from a bus thread started in the constructor,
 * which opens the user bus, registers the vtable and requests the name before reporting success
 * through a promise. Bus callbacks in Methods turn each Notify into a NotifyCall, append it to
 * calls_ under mutex_ and wake waitForCalls through changed_. Test-thread requests such as
 * releaseReplies and the signal emitters are queued with post and run by run() on the bus thread
 * between processing rounds, so held_ and nextId_ are only touched there. The destructor sets
 * stopping_ and joins, and the thread then drops any held calls unanswered and closes the bus.
 */
#include "platform/desktop/tests/integration/FakeNotificationServer.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <future>

namespace tw::test {

namespace {
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Decodes the a{sv} hints into text: a string variant "message-new-instant" becomes
// "s:message-new-instant", a boolean true becomes "b:true", and any other type is skipped and
// stored as "?:" plus its signature, for example "?:y" for a byte. A key sent twice keeps its last
// value. The first negative sd-bus result is returned with the message left mid-parse; otherwise
// the result of leaving the array is returned.
int readHints(sd_bus_message* m, std::map<std::string, std::string>& hints) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  // Entering a dict entry returns 0 once the array is used up, which ends the loop; a negative
  // result also ends it and is returned below.
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    char type = 0;
    const char* contents = nullptr;
    // Peeking leaves the read position on the variant and yields its inner signature, which both
    // picks the branch and is needed to enter the variant.
    if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0) return r;
    const std::string signature = contents ? contents : "";
    std::string value;
    if ((r = sd_bus_message_enter_container(m, 'v', contents)) < 0) return r;
    if (signature == "s") {
      const char* s = nullptr;
      if ((r = sd_bus_message_read(m, "s", &s)) < 0) return r;
      value = std::string("s:") + s;
    } else if (signature == "b") {
      int b = 0;
      if ((r = sd_bus_message_read(m, "b", &b)) < 0) return r;
      value = b ? "b:true" : "b:false";
    } else {
      if ((r = sd_bus_message_skip(m, contents)) < 0) return r;
      value = "?:" + signature;
    }
    // The variant is left first and then the dict entry; only then can the next entry be entered.
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    hints[key] = value;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}
}  // namespace

struct FakeNotificationServer::Methods {
  // Reads the arguments in the order of the vtable signature "susssasa{sv}i"; any read failure is
  // returned as is, so the caller gets an error and nothing is recorded.
  static int notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& self = *static_cast<FakeNotificationServer*>(userdata);
    NotifyCall call;
    // The time is taken before any parsing, as close as this handler gets to the moment the call
    // came off the bus.
    call.receivedNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    int r = sd_bus_message_read(m, "susss", &app, &call.replacesId, &icon, &summary, &body);
    if (r < 0) return r;
    call.appName = app;
    call.appIcon = icon;
    call.summary = summary;
    call.body = body;
    char** actions = nullptr;
    // read_strv hands over a newly allocated array of allocated strings, so each string is copied
    // and freed, and then the array itself is freed.
    if ((r = sd_bus_message_read_strv(m, &actions)) < 0) return r;
    for (char** a = actions; a && *a; ++a) {
      call.actions.emplace_back(*a);
      free(*a);
    }
    free(actions);
    if ((r = readHints(m, call.hints)) < 0) return r;
    if ((r = sd_bus_message_read(m, "i", &call.expireTimeout)) < 0) return r;
    // A non-zero replacesId is answered back unchanged; otherwise ids count up from 1 per server,
    // so two servers in one test can hand out the same id.
    call.id = call.replacesId != 0 ? call.replacesId : ++self.nextId_;
    // Copied out because call is moved into calls_ below and cannot be read after that.
    const std::uint32_t id = call.id;
    {
      std::lock_guard lock(self.mutex_);
      self.calls_.push_back(std::move(call));
    }
    // Notified after the lock is released; waitForCalls on the test thread wakes and rechecks
    // calls_.size().
    self.changed_.notify_all();
    if (self.options_.holdReplies) {
      // Answered later: sd-bus leaves a method call pending as long as nobody replies.
      self.held_.emplace_back(sd_bus_message_ref(m), id);
      return 1;
    }
    return sd_bus_reply_method_return(m, "u", id);
  }

  // Emits NotificationClosed with reason 3 for the given id before replying; the id is not checked
  // against the ids this server answered.
  static int close(sd_bus_message* m, void*, sd_bus_error*) {
    std::uint32_t id = 0;
    const int r = sd_bus_message_read(m, "u", &id);
    if (r < 0) return r;
    sd_bus_emit_signal(sd_bus_message_get_bus(m), kPath, kInterface, "NotificationClosed", "uu", id,
                       3u);
    return sd_bus_reply_method_return(m, "");
  }

  // The reply is built by hand so the string array can be appended from a NULL-terminated char*
  // list whose pointers point into options_.capabilities. sd_bus_send with a null bus sends on the
  // reply's own bus, and the reply is released whether or not sending worked.
  static int capabilities(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& self = *static_cast<FakeNotificationServer*>(userdata);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    std::vector<char*> caps;
    for (const auto& c : self.options_.capabilities) caps.push_back(const_cast<char*>(c.c_str()));
    caps.push_back(nullptr);
    r = sd_bus_message_append_strv(reply, caps.data());
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  // Answers with fixed strings, whatever the caller sends.
  static int information(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "ssss", "fake", "tests", "1.0", "1.2");
  }
};

namespace {
// Every method is marked unprivileged so any client on the bus may call it; the signals are
// declared for introspection and are sent only by the emit calls.
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &FakeNotificationServer::Methods::notify,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", &FakeNotificationServer::Methods::close,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", &FakeNotificationServer::Methods::capabilities,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", &FakeNotificationServer::Methods::information,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ActionInvoked", "us", 0),
    SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
    SD_BUS_VTABLE_END};
}  // namespace

FakeNotificationServer::FakeNotificationServer() : FakeNotificationServer(Options{}) {}

FakeNotificationServer::FakeNotificationServer(Options options) : options_(std::move(options)) {
  // The promise lets the constructor block until the thread knows whether it is serving; ready is
  // captured by reference, which holds because the constructor does not return before get() does.
  std::promise<bool> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    // ALLOW_REPLACEMENT is always set so a later server with replaceOwner can take the name from
    // this one; REPLACE_EXISTING is added only when this one is to take it over.
    const std::uint64_t flags =
        SD_BUS_NAME_ALLOW_REPLACEMENT | (options_.replaceOwner ? SD_BUS_NAME_REPLACE_EXISTING : 0);
    // The three steps short-circuit, so a failed open skips registration and the name request and
    // leaves good false.
    bool good = sd_bus_open_user(&bus_) >= 0 &&
                sd_bus_add_object_vtable(bus_, nullptr, kPath, kInterface, kVtable, this) >= 0 &&
                sd_bus_request_name(bus_, "org.freedesktop.Notifications", flags) >= 0;
    ready.set_value(good);
    if (good) run();
    // Calls still held when serving ends are released without an answer.
    for (auto& [m, id] : held_) sd_bus_message_unref(m);
    held_.clear();
    // Whether or not run() was entered, the bus is flushed, closed and nulled on this thread.
    if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
  });
  // ok_ is written before the constructor returns, so ok() reads it without a lock.
  ok_ = started.get();
}

// stopping_ is set under mutex_ because run() reads it under the same lock; the join waits at most
// for the current command batch, one processing round and one 20 ms wait.
FakeNotificationServer::~FakeNotificationServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  thread_.join();
}

void FakeNotificationServer::run() {
  for (;;) {
    // Commands are swapped out under the lock and run after it is released, so a command may call
    // post without deadlocking; they run before the bus is processed.
    std::deque<std::function<void()>> commands;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      commands.swap(commands_);
    }
    for (auto& c : commands) c();
    // A positive result means a message was handled and more may be waiting, so the loop goes
    // round at once; a negative result ends serving and the thread's cleanup runs.
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return;
    if (r > 0) continue;
    // A short wait keeps requests from the test thread prompt without a wake-up descriptor.
    sd_bus_wait(bus_, 20'000);
  }
}

// Queued commands run on the bus thread in the order posted, at the next loop round.
void FakeNotificationServer::post(std::function<void()> command) {
  std::lock_guard lock(mutex_);
  commands_.push_back(std::move(command));
}

// Returns a copy taken under the lock, so the test can read it while the server keeps recording.
std::vector<FakeNotificationServer::NotifyCall> FakeNotificationServer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Returns true at once when enough calls have already arrived, and false when the timeout passes
// first.
bool FakeNotificationServer::waitForCalls(std::size_t count, double timeoutSeconds) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                           [&] { return calls_.size() >= count; });
}

// Runs on the bus thread, the only thread that uses held_, so it cannot race notify(). Held calls
// are answered in arrival order with the id each was recorded with, and the reference notify()
// took on each message is dropped.
void FakeNotificationServer::releaseReplies() {
  post([this] {
    options_.holdReplies = false;
    for (auto& [m, id] : held_) {
      sd_bus_reply_method_return(m, "u", id);
      sd_bus_message_unref(m);
    }
    held_.clear();
  });
}

// actionKey is copied into the lambda because the command runs later; the signal goes out on this
// server's own connection whether or not it still owns the name.
void FakeNotificationServer::emitActionInvoked(std::uint32_t id, const std::string& actionKey) {
  post([this, id, actionKey] {
    sd_bus_emit_signal(bus_, kPath, kInterface, "ActionInvoked", "us", id, actionKey.c_str());
  });
}

void FakeNotificationServer::emitNotificationClosed(std::uint32_t id, std::uint32_t reason) {
  post([this, id, reason] {
    sd_bus_emit_signal(bus_, kPath, kInterface, "NotificationClosed", "uu", id, reason);
  });
}

}  // namespace tw::test
