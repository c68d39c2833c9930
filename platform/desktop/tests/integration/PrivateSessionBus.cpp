/*
 * Starts helper processes and a private dbus-daemon for tests, and opens sd-bus clients on it. The
 * PrivateSessionBus constructor writes a bus configuration into its temporary folder, starts the
 * daemon with spawnProcess, and polls the socket with waitForSocket until it accepts connections
 * or the daemon exits. Only then does it export DBUS_SESSION_BUS_ADDRESS. The destructor stops the
 * daemon with stopProcess and puts back the previous value. ScopedBusAddress does the same save
 * and restore for any address.
 */
#include "platform/desktop/tests/integration/PrivateSessionBus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace tw::test {

pid_t spawnProcess(const std::vector<std::string>& argv, const std::string& logFile,
                   const std::vector<std::string>* environment) {
  // These pointers borrow the storage of the argv and environment strings, so they are valid only
  // while those vectors live, which covers the spawn call.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  if (environment) {
    for (const auto& e : *environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the log is opened as descriptor 1 and then duplicated onto 2. The dup must
  // follow the open so that stderr shares the same appended file.
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawnp searches PATH for args[0]. With no environment given, the child inherits this
  // process's current environ, including any bus addresses set earlier. A non-zero r is an error
  // number, and pid is then not used.
  const int r = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(),
                             environment ? env.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return -1;
  noteOwnChild(pid);
  return pid;
}

bool waitForSocket(const std::string& path, pid_t pid, double timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeoutSeconds));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is zeroed by addr{}, so a path longer than sun_path - 1 is cut short but stays
  // terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt uses a fresh socket and closes it at once. Only whether connect succeeds
    // matters.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (connected) return true;
    int status = 0;
    // If the daemon has already exited, the wait ends at once instead of using up the whole
    // timeout; waitpid also reaps it.
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    // Polling an outside daemon's start-up; there is nothing to be notified by.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

sd_bus* openBusClient(const std::string& address, bool fds) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  // sd_bus_flush_close_unref returns NULL, so any failing step frees the bus and yields nullptr.
  // When fds is false, descriptor negotiation is skipped.
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      (fds && sd_bus_negotiate_fds(bus, 1) < 0) || sd_bus_start(bus) < 0)
    return sd_bus_flush_close_unref(bus);
  return bus;
}

void stopProcess(pid_t pid) {
  // pid <= 0 is ignored, so the -1 from a failed spawn, or the default pid_, never reaches kill,
  // where -1 would signal every permitted process.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // 300 polls of 10 ms give the process about 3 s to exit after SIGTERM. After that it gets
  // SIGKILL and a blocking wait.
  for (int i = 0; i < 300; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      forgetOwnChild(pid);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  forgetOwnChild(pid);
}

PrivateSessionBus::PrivateSessionBus() {
  // The previous value is saved before anything can fail, so the destructor can restore it even
  // after a failed start.
  if (const char* v = ::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    hadAddress_ = true;
    savedAddress_ = v;
  }
  const std::string socket = (dir_.path() / "bus").string();
  const std::string config = (dir_.path() / "bus.conf").string();
  {
    // The inner scope closes the stream, so the file is flushed before the daemon reads it.
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        << socket
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           // A program a test runs as an ordinary user connects too.
           "    <allow user=\"*\"/>\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
  }
  const pid_t pid =
      spawnProcess({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"},
                   (dir_.path() / "bus.log").string());
  if (pid < 0) {
    failure_ = "dbus-daemon could not be started";
    return;
  }
  if (!waitForSocket(socket, pid, 10.0)) {
    stopProcess(pid);
    failure_ = "dbus-daemon did not open its socket";
    return;
  }
  // pid_ and address_ are set only once the socket accepts connections, so ok() stays false on
  // every failure path.
  pid_ = pid;
  address_ = "unix:path=" + socket;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
  stopProcess(pid_);
  if (hadAddress_)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress_.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

ScopedBusAddress::ScopedBusAddress(const std::string& address) {
  // had_ tells "unset" apart from "set to an empty string", so the destructor restores exactly the
  // earlier state.
  if (const char* v = ::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    had_ = true;
    saved_ = v;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

ScopedBusAddress::~ScopedBusAddress() {
  if (had_)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace tw::test
