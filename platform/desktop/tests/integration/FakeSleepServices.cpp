/*
 * Serves fake sleep-inhibition interfaces on one connection to the bus named by an address, from a
 * thread of its own; Options::services chooses which of the portal, screen saver and login1 names
 * are registered. Each bus method parses its arguments, appends one text line through record()
 * under mutex_ and answers, or refuses with an error when the portal is told to. The constructor
 * waits on changed_ until run() has finished setting up and stored ok_. The destructor sets the
 * atomic stopping_, joins the thread and then closes the pipe read ends kept for login1
 * inhibitions, which heldLogin1Inhibitions polls until then.
 */
#include "platform/desktop/tests/integration/FakeSleepServices.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/desktop/tests/integration/PrivateSessionBus.h"

namespace tw::test {

namespace {
// Request object paths are this prefix plus a counter, so the first granted portal inhibition
// answers a path ending in t1 and the next one t2.
constexpr const char* kRequestPrefix = "/org/freedesktop/portal/desktop/request/1_1/t";
}  // namespace

struct FakeSleepServices::Methods {
  // userdata is the FakeSleepServices that run() registered with every vtable.
  static FakeSleepServices& self(void* userdata) {
    return *static_cast<FakeSleepServices*>(userdata);
  }

  // Keeps only the reason entry of the options; its variant must hold a string or the read fails
  // and the call gets an error. The line is recorded before the refusal check, so a refused call
  // is still seen, and a missing reason leaves the line ending in "reason=". Example: flags 4 with
  // reason Timer records "Portal.Inhibit flags=4 reason=Timer".
  static int portalInhibit(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto& s = self(userdata);
    const char* window = nullptr;
    std::uint32_t flags = 0;
    int r = sd_bus_message_read(m, "su", &window, &flags);
    if (r < 0) return r;
    std::string reason;
    if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
      const char* key = nullptr;
      if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
      if (std::strcmp(key, "reason") == 0) {
        const char* value = nullptr;
        if ((r = sd_bus_message_read(m, "v", "s", &value)) < 0) return r;
        reason = value;
      } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
        return r;
      }
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    // A negative result from the loop is returned here; otherwise the array is left and that
    // result is checked too.
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
    s.record("Portal.Inhibit flags=" + std::to_string(flags) + " reason=" + reason);
    if (s.options_.portalRefuses) {
      return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, "inhibiting is not supported");
    }
    // The counter advances only for granted calls, so refused ones use up no request number.
    const std::string path = kRequestPrefix + std::to_string(++s.nextRequest_);
    return sd_bus_reply_method_return(m, "o", path.c_str());
  }

  // Registered as a fallback, so it answers Close on any path below the request prefix, whether or
  // not Inhibit handed that path out; the recorded path lets a test match it to an Inhibit reply.
  static int requestClose(sd_bus_message* m, void* userdata, sd_bus_error*) {
    self(userdata).record(std::string("Request.Close ") + sd_bus_message_get_path(m));
    return sd_bus_reply_method_return(m, "");
  }

  static int screenSaverInhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& s = self(userdata);
    const char *app = nullptr, *reason = nullptr;
    int r = sd_bus_message_read(m, "ss", &app, &reason);
    if (r < 0) return r;
    // Cookies count up from 1 per FakeSleepServices and are not part of the recorded line.
    const unsigned cookie = ++s.nextCookie_;
    s.record(std::string("ScreenSaver.Inhibit app=") + app + " reason=" + reason);
    return sd_bus_reply_method_return(m, "u", cookie);
  }

  // The cookie is recorded as given, without checking that it was handed out.
  static int screenSaverUnInhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::uint32_t cookie = 0;
    int r = sd_bus_message_read(m, "u", &cookie);
    if (r < 0) return r;
    self(userdata).record("ScreenSaver.UnInhibit cookie=" + std::to_string(cookie));
    return sd_bus_reply_method_return(m, "");
  }

  static int login1Inhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& s = self(userdata);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
    if (r < 0) return r;
    // A pipe2 failure returns the negative errno, which answers the call with an error, and
    // nothing is recorded.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0) return -errno;
    // The held inhibition and its call line appear together: a reader that sees one sees both.
    s.record(std::string("login1.Inhibit what=") + what + " who=" + who + " why=" + why +
                 " mode=" + mode,
             fds[0]);
    r = sd_bus_reply_method_return(m, "h", fds[1]);  // sends a duplicate
    ::close(fds[1]);
    return r;
  }
};

namespace {
const sd_bus_vtable kPortalVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "sua{sv}", "o", &FakeSleepServices::Methods::portalInhibit, 0),
    SD_BUS_VTABLE_END};
// Not registered at a fixed path: run() adds it as a fallback below the request prefix.
const sd_bus_vtable kRequestVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Close", "", "", &FakeSleepServices::Methods::requestClose, 0),
    SD_BUS_VTABLE_END};
const sd_bus_vtable kScreenSaverVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ss", "u", &FakeSleepServices::Methods::screenSaverInhibit, 0),
    SD_BUS_METHOD("UnInhibit", "u", "", &FakeSleepServices::Methods::screenSaverUnInhibit, 0),
    SD_BUS_VTABLE_END};
const sd_bus_vtable kLogin1Vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeSleepServices::Methods::login1Inhibit, 0),
    SD_BUS_VTABLE_END};
}  // namespace

// The constructor blocks until run() sets ready_, so ok() is final once construction returns.
FakeSleepServices::FakeSleepServices(std::string busAddress, Options options) : options_(options) {
  thread_ = std::thread([this, address = std::move(busAddress)] { run(address); });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ready_; });
}

// stopping_ is atomic because run() reads it without the lock, and the join can take up to one 50
// ms bus wait. Read ends are closed only here, so the held count covers every inhibition granted
// while the object lives.
FakeSleepServices::~FakeSleepServices() {
  stopping_ = true;
  thread_.join();
  for (int fd : login1ReadEnds_) ::close(fd);
}

void FakeSleepServices::run(const std::string& address) {
  // A null bus makes ok false, which skips all registration and serving.
  sd_bus* b = openBusClient(address, true);
  bool ok = b != nullptr;
  // Short-circuits on ok, so after the first failure no further object or name is added; names are
  // requested with no flags.
  auto serve = [&](const char* name, const char* path, const char* interface,
                   const sd_bus_vtable* vtable) {
    ok = ok && sd_bus_add_object_vtable(b, nullptr, path, interface, vtable, this) >= 0 &&
         sd_bus_request_name(b, name, 0) >= 0;
  };
  if (ok && (options_.services & Portal)) {
    serve("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
          "org.freedesktop.portal.Inhibit", kPortalVtable);
    // The fallback covers every object below the request path, which includes every kRequestPrefix
    // path.
    ok = ok && sd_bus_add_fallback_vtable(b, nullptr, "/org/freedesktop/portal/desktop/request",
                                          "org.freedesktop.portal.Request", kRequestVtable, nullptr,
                                          this) >= 0;
  }
  if (ok && (options_.services & ScreenSaver)) {
    serve("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
          "org.freedesktop.ScreenSaver", kScreenSaverVtable);
  }
  if (ok && (options_.services & Login1)) {
    serve("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
          kLogin1Vtable);
  }
  // bus_ is only used on this thread.
  bus_ = b;
  {
    std::lock_guard lock(mutex_);
    ok_ = ok;
    ready_ = true;
  }
  changed_.notify_all();
  // A failed setup skips serving; the loop ends on a stop request or a processing error, and waits
  // up to 50 ms when a round handled nothing.
  while (ok && !stopping_) {
    const int r = sd_bus_process(b, nullptr);
    if (r < 0) break;
    if (r == 0) sd_bus_wait(b, 50'000);
  }
  if (b) sd_bus_flush_close_unref(b);
  bus_ = nullptr;
}

// changed_ is notified after the lock is released and wakes waitForCalls.
void FakeSleepServices::record(std::string line, int login1ReadEnd) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
    if (login1ReadEnd >= 0) login1ReadEnds_.push_back(login1ReadEnd);
  }
  changed_.notify_all();
}

// Returns a copy taken under the lock.
std::vector<std::string> FakeSleepServices::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Returns true at once when enough lines are already recorded, and false when the timeout passes
// first.
bool FakeSleepServices::waitForCalls(std::size_t count, double timeoutSeconds) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                           [&] { return calls_.size() >= count; });
}

// poll with a zero timeout returns 0 when a read end has no event, which counts as still held; a
// hang-up is reported even though only POLLIN was asked for. Example: with two inhibitions granted
// and the client having closed one descriptor, poll returns 1 for that end and 0 for the other, so
// the result is 1.
int FakeSleepServices::heldLogin1Inhibitions() const {
  std::lock_guard lock(mutex_);
  int held = 0;
  for (int fd : login1ReadEnds_) {
    pollfd p{fd, POLLIN, 0};
    // A closed write end shows as hang-up (end of file) on the read end.
    held += ::poll(&p, 1, 0) == 0;
  }
  return held;
}

}  // namespace tw::test
