#pragma once
// The end-to-end tests' fixture: the real Tickwell program on a real (virtual) X display with a
// window manager: an Xvfb server, openbox, a private message bus, and private XDG folders. Tests
// fill the store before a launch, drive the program with xdotool and signals, wait for what it
// saves while it runs, and read the store again after it has ended.
//
// Skips when Xvfb, openbox, xdotool or xprop are missing. Test-only; the test's thread.

#include <gtest/gtest.h>
#include <algorithm>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Source/Application/CoreAssembly_macOS.h"
#include "core/Source/Model/BTActionTrigger.h"
#include "core/Source/Model/BTStateTrigger.h"
#include "core/Source/Model/BTTimeObject.h"
#include "core/Source/Model/BTTiming.h"
#include "core/Source/Services/BTCoreDataProvider.h"
#include "core/Source/Services/BTDefaultCoreDataProvider.h"
#include "core/Source/Timing/BTTimingController.h"
#include "platform/desktop/tests/integration/PrivateSessionBus.h"
#include "platform/desktop/tests/integration/VirtualDisplay.h"
#include "platform/inject/TyphoonComponentFactory.h"
#include "platform/testsupport/TestSupport.h"

namespace tw::test::e2e {

namespace fs = std::filesystem;

// The trigger of an action that runs as its timer finishes.
inline std::shared_ptr<BTActionTrigger> whenFinished() {
  auto trigger = BTActionTrigger::actionTrigger<BTStateTrigger>();
  trigger->setStateFrom(tw::kTimingStateRunning);
  trigger->setStateTo(tw::kTimingStateFinished);
  return trigger;
}
using namespace std::chrono_literals;

inline bool onPath(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string readFile(const fs::path& path) { return tw::test::fileText(path); }

using tw::test::eventually;
using tw::test::staysAbsent;

// Each check may run a program (xdotool, xprop): a calmer pace than the default.
inline constexpr std::chrono::milliseconds kToolPoll{50};

// `eventually` at the pace of checks that run a program.
template <class F>
bool waitFor(F&& done, std::chrono::milliseconds timeout) {
  return eventually(std::forward<F>(done), timeout, kToolPoll);
}

// The exit status when the process ended within the timeout (reaped), else nullopt.
inline std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds timeout) {
  std::optional<int> result;
  eventually(
      [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout, kToolPoll);
  return result;
}

class TickwellEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop"})
      if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    if (!bus_.ok()) GTEST_SKIP() << "no private message bus: " << bus_.failure();

    runtime_ = xdg_.root() / "runtime";
    fs::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);

    // A display another server took between Xvfb's choice and ours, or a window manager that
    // could not reach it, is tried afresh.
    std::string why;
    for (int attempt = 0; attempt < 3; ++attempt) {
      why = startDesktop();
      if (why.empty()) return;
      for (pid_t* pid : {&wm_, &xvfb_}) {
        if (*pid > 0) tw::test::stopProcess(*pid);
        *pid = -1;
      }
    }
    FAIL() << why;
  }

  // Starts Xvfb and openbox on it; "" once both run, else what went wrong with their logs.
  std::string startDesktop() {
    const fs::path xvfbLog = xdg_.root() / "xvfb.log";
    display_ = tw::test::startVirtualDisplay(xvfbLog.string(), &xvfb_);
    if (display_.empty()) return "no virtual display: " + readFile(xvfbLog);
    const auto env = environment();
    wm_ = tw::test::spawnProcess({"openbox"}, (xdg_.root() / "openbox.log").string(), &env);
    if (wm_ <= 0) return "openbox could not be started";
    // The window manager is ready once it has announced itself on the root window.
    if (tw::test::waitForWindowManager(display_, 60.0)) return {};
    return "openbox did not start on " + display_ + " (" +
           (::kill(wm_, 0) == 0 ? "still running" : "ended") + "); its log:\n" +
           readFile(xdg_.root() / "openbox.log") + "\nXvfb's log:\n" + readFile(xvfbLog);
  }

  void TearDown() override {
    for (pid_t pid : {app_, wm_, xvfb_})
      if (pid > 0) tw::test::stopProcess(pid);
    // What the program started on demand and left behind (the speech daemon it spawns when it
    // speaks, with its socket in the private runtime folder) goes with the test.
    for (int pid : tw::test::endStrayProcessesUnder(tw::test::privateRoot()))
      std::printf("ended process %d, left running by the program\n", pid);
  }

  // The program's exit status when it ended within the timeout. Only a program that ended is
  // forgotten: one that did not is stopped by TearDown, never left running after the test.
  std::optional<int> waitAppExit(std::chrono::milliseconds timeout) {
    const auto status = waitExit(app_, timeout);
    if (status) app_ = -1;
    return status;
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> env = {
        "DISPLAY=" + display_,
        "HOME=" + xdg_.root().string(),
        "XDG_RUNTIME_DIR=" + runtime_.string(),
        "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
        // The private bus stands in for the system bus too: it has no login1.
        "DBUS_SYSTEM_BUS_ADDRESS=" + bus_.address(),
        "QT_QPA_PLATFORM=xcb",
        "LANG=C.UTF-8",
        "PATH=" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
    };
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      env.push_back(std::string(var) + "=" + getenv(var));
    // A sanitizer build's program reads its suppressions from there.
    for (const char* var : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = getenv(var)) env.push_back(std::string(var) + "=" + value);
    for (const auto& override : environmentOverrides_) {
      std::string entry = override.first + "=";
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(entry); });
      env.push_back(entry.append(override.second));
    }
    return env;
  }

  // `wrapper` runs the program (it must exec it in the same process, as `unshare` does).
  pid_t launch(std::vector<std::string> wrapper = {}) {
    const auto env = environment();
    if (person_) givePrivateFoldersToPerson();
    const auto person = asPerson();
    wrapper.insert(wrapper.begin(), person.begin(), person.end());
    wrapper.push_back(TW_TICKWELL_BINARY);
    return tw::test::spawnProcess(wrapper, log().string(), &env);
  }

  // From this call on, the program (and what a test starts for it, with asPerson()) runs as an
  // ordinary user, kPerson, whom file modes hold, rather than as root; false, changing nothing,
  // when the test does not run as root. Before each launch the private folders and what the test
  // made there become that user's, all but what the test gave to someone else.
  static constexpr uid_t kPerson = 1000;
  bool runAsPerson() {
    if (::geteuid() != 0 || std::system("setpriv --version >/dev/null 2>&1") != 0) return false;
    // The person passes through the folders above theirs, and reads nothing there.
    for (fs::path up = xdg_.root(); up != up.parent_path() && up != fs::temp_directory_path();
         up = up.parent_path())
      ::chmod(up.c_str(), 0711);
    person_ = true;
    givePrivateFoldersToPerson();
    return true;
  }
  // The command that runs what follows it as the person (nothing while the test runs as itself).
  std::vector<std::string> asPerson() const {
    if (!person_) return {};
    return {"setpriv", "--reuid=" + std::to_string(kPerson), "--regid=" + std::to_string(kPerson),
            "--clear-groups", "--"};
  }
  void givePrivateFoldersToPerson() const {
    const uid_t self = ::geteuid();
    auto give = [&](const fs::path& path) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && st.st_uid == self)
        ::lchown(path.c_str(), kPerson, kPerson);
    };
    give(xdg_.root());
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(xdg_.root(), ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      give(it->path());
      // What belongs to someone else is theirs, inside as well.
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) == 0 && st.st_uid != self && st.st_uid != kPerson)
        it.disable_recursion_pending();
    }
  }

  fs::path log() const { return xdg_.root() / "tickwell.log"; }

  // What an X tool prints, run on our display.
  std::string onDisplay(const std::string& command) const {
    const std::string line = "DISPLAY=" + display_ + " " + command + " 2>/dev/null";
    std::string bytes;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
      char buffer[65536];
      size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) bytes.append(buffer, n);
      ::pclose(pipe);
    }
    return bytes;
  }

  // The pixels of a window as the X server has them (xwd's dump).
  std::string windowPixels(const std::string& window) const {
    return onDisplay("xwd -silent -id " + window);
  }

  // Waits for an alert of `pid` (a window that stands for another, as dialogs do), and answers it
  // with Return once it has the keyboard, asking for the keyboard while it lacks it (an alert
  // that comes with the main window at launch may not get it by itself); false when none came or
  // it did not close.
  bool answerAlertOf(pid_t pid, std::chrono::milliseconds timeout) {
    std::string alert;
    const bool focused = eventually(
        [&] {
          const auto shown = visibleWindowsOf(pid);
          if (shown.size() < 2) return false;
          const std::string active = activeWindow();
          for (const auto& each : shown) {
            if (onDisplay("xprop -id " + each + " WM_TRANSIENT_FOR").find("window id") ==
                std::string::npos)
              continue;
            if (each == active) {
              alert = each;
              return true;
            }
            xdotool("windowactivate " + each);
          }
          return false;
        },
        timeout, kToolPoll);
    if (!focused) return false;
    return pressUntil(alert, "Return", [&] {
      const auto shown = visibleWindowsOf(pid);
      return std::find(shown.begin(), shown.end(), alert) == shown.end();
    });
  }

  // xdotool's output lines, on our display.
  std::vector<std::string> xdotool(const std::string& arguments) const {
    const std::string command = "DISPLAY=" + display_ + " xdotool " + arguments + " 2>/dev/null";
    std::vector<std::string> lines;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
      }
      ::pclose(pipe);
    }
    return lines;
  }

  // The window that has the keyboard focus, as the window manager gave it; empty when none.
  std::string activeWindow() const {
    const auto lines = xdotool("getactivewindow");
    return lines.empty() ? std::string() : lines.front();
  }

  // Whether `window` got the keyboard focus within the timeout: keys typed before then may go
  // elsewhere.
  bool waitForActive(const std::string& window, std::chrono::milliseconds timeout = 10s) const {
    return eventually([&] { return activeWindow() == window; }, timeout, kToolPoll);
  }

  // Gives `window` the keyboard and presses `keys` until `done`. The window manager hands the
  // keyboard over before a slow program (under the thread sanitizer) has taken it in, and a key
  // that comes in between can be lost: while `done` has not come and the window still has the
  // keyboard, the keys are pressed again. For keys whose second press changes nothing (close,
  // quit, open a window): one that was only slow may be taken twice.
  template <class F>
  bool pressUntil(const std::string& window, const std::string& keys, F&& done) {
    xdotool("windowactivate --sync " + window);
    if (!waitForActive(window)) return false;
    for (int press = 0; press < 3; ++press) {
      if (press > 0 && activeWindow() != window) break;
      if (press > 0) std::fprintf(stderr, "%s seemed lost: pressed again\n", keys.c_str());
      xdotool("key --clearmodifiers " + keys);
      if (eventually(done, 5s, kToolPoll)) return true;
    }
    return eventually(done, 5s, kToolPoll);
  }

  std::vector<std::string> visibleWindowsOf(pid_t pid) const {
    return xdotool("search --onlyvisible --pid " + std::to_string(pid));
  }

  // The first window of `pid` to become visible within `timeout`, or "" with a failure that keeps
  // the program's and the window manager's logs: the program may die between two searches.
  std::string waitForWindowOf(pid_t pid, std::chrono::milliseconds timeout = 40s) {
    std::string window;
    eventually(
        [&] {
          const auto found = visibleWindowsOf(pid);
          if (!found.empty()) window = found.front();
          return !window.empty();
        },
        timeout, kToolPoll);
    if (window.empty()) {
      ADD_FAILURE() << "no window of the program mapped (program "
                    << (::kill(pid, 0) == 0 ? "still running" : "ended") << "); log:\n"
                    << readFile(log()) << "\nwindow manager:\n"
                    << readFile(xdg_.root() / "openbox.log");
    }
    return window;
  }

  // Opens the store of the private folders through the application's assembly and runs `work`
  // with the timing controller at hand; saves and closes it afterwards.
  void withStore(const std::function<void(BTTimingController&)>& work) {
    TyphoonComponentFactory::clearDefaultFactory();
    auto assembly = TyphoonAssembly::assembly<CoreAssembly_macOS>();
    auto factory = assembly->activated();
    tw::defaultCoreDataProvider()->setup();
    auto timing = factory->componentForType<BTTimingController>();
    work(*timing);
    tw::defaultCoreDataProvider()->save();
    tw::defaultCoreDataProvider()->cleanUp();
    tw::setDefaultCoreDataProvider(nullptr);
    TyphoonComponentFactory::clearDefaultFactory();
  }

  // Runs `read` on the store as the running program last saved it, and saves nothing back: no
  // timing controller is made (it would resume or finish objects itself). The store's
  // write-ahead log lets the program write meanwhile.
  void peekStore(const std::function<void(tw::store::Context&)>& read) {
    TyphoonComponentFactory::clearDefaultFactory();
    auto factory = TyphoonAssembly::assembly<CoreAssembly_macOS>()->activated();
    tw::defaultCoreDataProvider()->setup();
    if (auto context = tw::defaultCoreDataProvider()->objectContext()) read(*context);
    tw::defaultCoreDataProvider()->cleanUp();
    tw::setDefaultCoreDataProvider(nullptr);
    TyphoonComponentFactory::clearDefaultFactory();
  }

  // Each object's timing state as the running program last saved it.
  std::map<std::string, std::int64_t> savedStates() {
    std::map<std::string, std::int64_t> states;
    peekStore([&](tw::store::Context& context) {
      for (const auto& object : context.findAll<BTTimeObject>())
        states[object->title()] = object->timingState();
    });
    return states;
  }

  std::map<std::string, std::int64_t> storedStates() {
    std::map<std::string, std::int64_t> states;
    withStore([&](BTTimingController&) {
      auto context = tw::defaultCoreDataProvider()->objectContext();
      for (const auto& object : context->findAll<BTTimeObject>())
        states[object->title()] = object->timingState();
    });
    return states;
  }

  // Loads `library` into the program ahead of the others, as the program's own would be. A
  // sanitizer's runtime wants to come first among the libraries; the test's libraries only
  // forward, so it is told not to mind.
  void preload(const std::string& library) {
    environmentOverrides_["LD_PRELOAD"] = library;
    const char* asan = std::getenv("ASAN_OPTIONS");
    environmentOverrides_["ASAN_OPTIONS"] =
        std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
  }

  // Variables the program gets in place of (or beside) the ones above, by name.
  std::map<std::string, std::string> environmentOverrides_;
  bool person_ = false;
  tw::test::ScopedXdg xdg_;
  tw::test::PrivateSessionBus bus_;
  fs::path runtime_;
  std::string display_;
  pid_t xvfb_ = -1, wm_ = -1, app_ = -1;
};

}  // namespace tw::test::e2e
