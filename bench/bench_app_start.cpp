// The windowed application's start-up and rest costs, each beside a bare Qt Widgets window
// program built the same way (bench_bare_qt_window), in one run:
//   - start to the first exposed main window, with 1,000 stored timers of which 10 run, against
//     the bare window's start (each program reports the moment of its first expose; the time to
//     its end is shown beside it); and the store's own load time of those 1,000 timers;
//   - at rest (window shown, nothing running): wake-ups and CPU time of the whole process over
//     5 s, the threads that end meanwhile included, beside the bare window's at rest, and its
//     resident memory;
//   - one timer running with the window shown: context switches and CPU time over 10 s; and a
//     stopwatch at hundredths in view with a timer running: the same, and the main thread's CPU;
//     the threads of each of these by name;
//   - start to the first exposed main window with a store of ten timers whose first has a 1 MB
//     title, against the same store with ordinary titles: a title costs what is shown of it, so
//     the long one must stay within 1.5x (the verdict at the end).
//   - the bare window showing one line of text: what the desktop's fonts cost any window that
//     shows text before its first frame, shown beside the target (not judged); and the same
//     window linked with every outside library the program links (SQLite, libcurl, OpenSSL, ICU,
//     libplist, GIO, libsystemd...), none of them called: what loading them alone costs;
// Targets: the start to the first exposed window (p50) at most 1.6 times that of the bare window
// showing one line of text linked with the program's outside libraries, the two started in turns
// (the bare window's start is printed beside it); the CPU time of a start (all threads, until
// the program ends) at most 1.8 times that same window's, in the same pairs; the resident memory at
// rest no higher than the 58.2 MB the program took while it mapped nineteen shared libraries of its
// own (the layout before can no longer run beside it); at rest, no more wake-ups and CPU time
// than the bare window at rest in the same run (none, when nothing wakes it). Both programs
// run on a private Xvfb display with openbox when Xvfb is installed, else on Qt's offscreen
// platform; with private XDG folders and a private message bus.

#include <benchmark/benchmark.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/Source/Application/CoreAssembly_macOS.h"
#include "app/tests/SampleData.h"
#include "bench/BenchReporter.h"
#include "bench/BenchStats.h"
#include "core/Source/Model/BTManagedObjectFactory.h"
#include "core/Source/Model/BTTimer.h"
#include "core/Source/Services/BTCoreDataProvider.h"
#include "core/Source/Services/BTDefaultCoreDataProvider.h"
#include "platform/desktop/tests/integration/PrivateSessionBus.h"
#include "platform/desktop/tests/integration/VirtualDisplay.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/inject/TyphoonComponentFactory.h"
#include "platform/testsupport/TestSupport.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts of each program per run: a start takes a few tens of milliseconds and varies by several
// with the machine's load, and the verdict compares medians.
constexpr int kStartRuns = 15;

namespace {

struct Session {
  tw::test::TempDir root;
  std::unique_ptr<tw::test::PrivateSessionBus> bus;
  std::string display;
  pid_t xvfb = -1, wm = -1;
  std::vector<std::string> env(const fs::path& home) const {
    std::vector<std::string> e = {
        "HOME=" + home.string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_STATE_HOME=" + (home / "state").string(),
        "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
        "DBUS_SESSION_BUS_ADDRESS=" + (bus && bus->ok() ? bus->address() : "unix:path=/none"),
        "LANG=C.UTF-8",
        "PATH=" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
    };
    if (display.empty())
      e.push_back("QT_QPA_PLATFORM=offscreen");
    else
      e.push_back("DISPLAY=" + display);
    return e;
  }
  ~Session() {
    for (pid_t p : {wm, xvfb})
      if (p > 0) tw::test::stopProcess(p);
  }
};

std::unique_ptr<Session> g_session;

Session& session() {
  if (g_session) return *g_session;
  g_session = [] {
    auto s = std::make_unique<Session>();
    s->bus = std::make_unique<tw::test::PrivateSessionBus>();
    if (std::system("command -v Xvfb >/dev/null 2>&1") == 0) {
      s->display = tw::test::startVirtualDisplay((s->root.path() / "xvfb.log").string(), &s->xvfb);
      if (!s->display.empty()) {
        auto e = s->env(s->root.path());
        s->wm = tw::test::spawnProcess({"openbox"}, (s->root.path() / "wm.log").string(), &e);
        tw::test::waitForWindowManager(s->display, 30.0);
      }
    }
    return s;
  }();
  return *g_session;
}

fs::path binDir() { return fs::canonical("/proc/self/exe").parent_path(); }

// A home with a store of `timers` timers of which `running` run; `entries` makes the store's
// objects instead when given.
fs::path makeHome(const std::string& name, int timers, int running,
                  const std::function<void()>& entries = {}) {
  fs::path home = session().root.path() / name;
  for (const char* sub : {"data", "config", "cache", "state", "runtime"})
    fs::create_directories(home / sub);
  ::chmod((home / "runtime").c_str(), 0700);
  if (timers == 0 && !entries) return home;
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  TyphoonComponentFactory::clearDefaultFactory();
  auto assembly = TyphoonAssembly::assembly<CoreAssembly_macOS>();
  assembly->activated();
  tw::defaultCoreDataProvider()->setup();
  if (entries)
    entries();
  else
    tw::app::sample::insertTimers(timers, running);
  tw::defaultCoreDataProvider()->save();
  tw::defaultCoreDataProvider()->cleanUp();
  tw::setDefaultCoreDataProvider(nullptr);
  TyphoonComponentFactory::clearDefaultFactory();
  return home;
}

// The program's exit status; -1 when it did not end within 30 s (it is killed then: a window
// the X server never exposes would otherwise hold the whole run).
// `cpuMs`, when given, receives the CPU time the program took (user and system).
int waitExit(pid_t pid, double* cpuMs = nullptr) {
  int status = 0;
  rusage usage{};
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (cpuMs != nullptr) {
    auto ms = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    *cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct StartTimes {
  double toExpose = -1;  // seconds from the spawn to the first exposed window
  double toExit = -1;    // seconds from the spawn to the end of the program
  double cpuMs = -1;     // CPU time of the whole run, the loader's work included
};

// Runs the program until its first window is exposed, which it reports on its standard output
// ("exposed-at <CLOCK_MONOTONIC nanoseconds>", the clock steady_clock reads) before it leaves:
// the start-up is measured apart from the time the program takes to end.
StartTimes startToExpose(const std::string& program, const fs::path& home,
                         const std::vector<std::string>& extraEnv = {}) {
  auto env = session().env(home);
  env.push_back("TICKWELL_BENCH_EXIT_ON_EXPOSE=1");
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  const fs::path log = home / "log";
  fs::remove(log);
  const auto start = Clock::now();
  const pid_t pid = tw::test::spawnProcess({(binDir() / program).string()}, log.string(), &env);
  StartTimes times;
  if (pid <= 0 || waitExit(pid, &times.cpuMs) != 0) return times;
  times.toExit = std::chrono::duration<double>(Clock::now() - start).count();
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("exposed-at ", 0) == 0) {
      const Clock::time_point exposed{std::chrono::nanoseconds(std::stoll(line.substr(11)))};
      times.toExpose = std::chrono::duration<double>(exposed - start).count();
    }
  return times;
}

std::optional<double> g_ordinaryStoreMs, g_longTitleStoreMs;

void startUp(benchmark::State& state, const std::string& program, const fs::path& home,
             std::optional<double>* p50 = nullptr, const std::vector<std::string>& extraEnv = {}) {
  std::vector<double> samples, exits, cpu;
  for (auto _ : state) {
    const StartTimes t = startToExpose(program, home, extraEnv);
    if (t.toExpose < 0) {
      state.SkipWithError("the program did not start, expose its window and end cleanly");
      return;
    }
    samples.push_back(t.toExpose * 1000.0);
    exits.push_back(t.toExit * 1000.0);
    cpu.push_back(t.cpuMs);
    state.SetIterationTime(t.toExpose);
  }
  const auto p = tw::bench::percentiles(samples);
  state.counters["p50_ms"] = p.p50;
  state.counters["max_ms"] = p.max;
  state.counters["to_exit_p50_ms"] = tw::bench::percentiles(exits).p50;
  state.counters["cpu_p50_ms"] = tw::bench::percentiles(cpu).p50;
  if (p50) *p50 = p.p50;
}

void BM_StartToExpose_BareQtWindow(benchmark::State& state) {
  startUp(state, "bench_bare_qt_window", makeHome("bare", 0, 0));
}

void BM_StartToExpose_BareQtWindowWithText(benchmark::State& state) {
  startUp(state, "bench_bare_qt_window", makeHome("bare-text", 0, 0), nullptr,
          {"TICKWELL_BENCH_WITH_TEXT=1"});
}

// The program and the window it is judged against start in turns (each leading every other
// time): the machine's load drifts over a run by more than the difference sought, and starts of
// the two taken minutes apart would compare the drift.
void BM_StartToExpose_Tickwell_1000Timers10Running(benchmark::State& state) {
  static const fs::path home = makeHome("thousand", 1000, 10);
  static const fs::path linkedHome = makeHome("bare-linked", 0, 0);
  std::vector<double> ours, linked, ratios, oursCpu, linkedCpu, cpuRatios;
  for (auto _ : state) {
    StartTimes t, l;
    const bool oursFirst = ours.size() % 2 == 0;
    if (oursFirst) t = startToExpose("Tickwell", home);
    l = startToExpose("bench_bare_qt_window_linked", linkedHome, {"TICKWELL_BENCH_WITH_TEXT=1"});
    if (!oursFirst) t = startToExpose("Tickwell", home);
    if (t.toExpose < 0 || l.toExpose < 0) {
      state.SkipWithError("a program did not start, expose its window and end cleanly");
      return;
    }
    ours.push_back(t.toExpose * 1000.0);
    linked.push_back(l.toExpose * 1000.0);
    ratios.push_back(t.toExpose / l.toExpose);
    oursCpu.push_back(t.cpuMs);
    linkedCpu.push_back(l.cpuMs);
    if (l.cpuMs > 0) cpuRatios.push_back(t.cpuMs / l.cpuMs);
    state.SetIterationTime(t.toExpose);
  }
  state.counters["p50_ms"] = tw::bench::percentiles(ours).p50;
  state.counters["max_ms"] = tw::bench::percentiles(ours).max;
  state.counters["linked_p50_ms"] = tw::bench::percentiles(linked).p50;
  state.counters["ratio_p50"] = tw::bench::percentiles(ratios).p50;
  // The CPU of the whole run, every thread's, the work after the first frame and the ending
  // included: work moved to other threads or after the frame is still the start's.
  state.counters["cpu_p50_ms"] = tw::bench::percentiles(oursCpu).p50;
  state.counters["linked_cpu_p50_ms"] = tw::bench::percentiles(linkedCpu).p50;
  if (!cpuRatios.empty()) state.counters["cpu_ratio_p50"] = tw::bench::percentiles(cpuRatios).p50;
}

// Ten timers, one running; the first titled `first`.
void insertTenTimers(const std::string& first) {
  std::vector<tw::app::sample::Entry> entries;
  entries.reserve(10);
  for (int i = 0; i < 10; ++i)
    entries.push_back({i == 0 ? first : "Timer " + std::to_string(i + 1), 1, 5 + i, i == 1});
  tw::app::sample::insert(entries);
}

void BM_StartToExpose_Tickwell_TenTimers(benchmark::State& state) {
  static const fs::path home =
      makeHome("ten", 0, 0, [] { insertTenTimers("Morning tea with a longer title than most"); });
  startUp(state, "Tickwell", home, &g_ordinaryStoreMs);
}

void BM_StartToExpose_Tickwell_TenTimersOneWith1MBTitle(benchmark::State& state) {
  static const fs::path home = makeHome("ten-long", 0, 0, [] {
    std::string title = "BEGIN-";
    while (title.size() < (1u << 20)) title += "long title of a timer ";
    insertTenTimers(title + "-END");
  });
  startUp(state, "Tickwell", home, &g_longTitleStoreMs);
}

void BM_StoreLoad_1000Timers(benchmark::State& state) {
  static const fs::path home = makeHome("load", 1000, 0);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  for (auto _ : state) {
    const auto start = Clock::now();
    TyphoonComponentFactory::clearDefaultFactory();
    auto assembly = TyphoonAssembly::assembly<CoreAssembly_macOS>();
    assembly->activated();
    tw::defaultCoreDataProvider()->setup();
    auto objects = tw::defaultCoreDataProvider()->objectContext()->findAll<BTTimer>();
    benchmark::DoNotOptimize(objects.size());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    objects.clear();
    tw::defaultCoreDataProvider()->cleanUp();
    tw::setDefaultCoreDataProvider(nullptr);
    TyphoonComponentFactory::clearDefaultFactory();
  }
}

struct ThreadSample {
  std::string name;
  long switches = 0;
  long voluntarySwitches = 0;  // the thread's own waits; the rest is preemption by others
  double onCpuMs = 0;          // from schedstat, finer than the clock ticks of stat
};

struct ProcessSample {
  std::map<pid_t, ThreadSample> threadsById;  // the threads alive at the time
  long rssKb = 0;
  long rssAnonKb = 0;  // heap and stacks
  long rssFileKb = 0;  // mapped libraries, fonts and caches
  double cpuMs = 0;    // utime + stime of stat, in clock ticks: every thread's, ended ones' too
  // The process's CPU clock, read to the nanosecond: every thread's time, ended ones' included;
  // -1 when it could not be read.
  double processCpuMs = -1;
  std::vector<std::string> threads;  // each thread's name, the main thread's first
};

ProcessSample sample(pid_t pid) {
  ProcessSample s;
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (auto& task : fs::directory_iterator(proc / "task", ec)) {
    ThreadSample t;
    std::ifstream schedstat(task.path() / "schedstat");
    long long onCpuNs = 0;
    if (schedstat >> onCpuNs) t.onCpuMs = static_cast<double>(onCpuNs) / 1e6;
    std::ifstream comm(task.path() / "comm");
    std::getline(comm, t.name);
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        const long n = std::stol(line.substr(line.find(':') + 1));
        t.switches += n;
        if (line[0] == 'v') t.voluntarySwitches += n;
      }
    const bool mainThread = task.path().filename() == std::to_string(pid);
    s.threads.insert(mainThread ? s.threads.begin() : s.threads.end(), t.name);
    s.threadsById[static_cast<pid_t>(std::stol(task.path().filename().string()))] = std::move(t);
  }
  std::ifstream status(proc / "status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      s.rssKb = std::stol(line.substr(6));
    else if (line.rfind("RssAnon:", 0) == 0)
      s.rssAnonKb = std::stol(line.substr(8));
    else if (line.rfind("RssFile:", 0) == 0)
      s.rssFileKb = std::stol(line.substr(8));
  std::ifstream stat(proc / "stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string f;
  long ticks = 0;
  for (int i = 3; fields >> f; ++i)
    if (i == 14 || i == 15) ticks += std::stol(f);
  s.cpuMs = 1000.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  clockid_t clock{};
  timespec cpu{};
  if (::clock_getcpuclockid(pid, &clock) == 0 && ::clock_gettime(clock, &cpu) == 0)
    s.processCpuMs = static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6;
  return s;
}

// The context switches of a whole process from now on, those of threads that end or start
// meanwhile included. The counts of /proc/PID/status (and /proc/PID/sched) are its main thread's
// alone; summed over /proc/PID/task they miss what a thread did before it ended, and the rusage
// that wait4 gives covers the whole life, the start and the ending with it. A software
// context-switch counter on every thread, inherited by the threads each one starts, keeps the
// counts of the ended ones, and it runs nothing in the process it counts. Where the kernel
// refuses such counters (an unprivileged user with perf_event_paranoid above 1), ok() is false.
class ProcessSwitchCounter {
 public:
  explicit ProcessSwitchCounter(pid_t pid) {
    // A thread started between the listing and the attaching to the thread that started it
    // would be missed: the listing is taken again until nothing changed meanwhile.
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto listed = tasks(pid);
      if (!attach(listed)) return;
      if (tasks(pid) == listed) {
        ok_ = !fds_.empty();
        return;
      }
      detach();
    }
  }
  ~ProcessSwitchCounter() { detach(); }
  ProcessSwitchCounter(const ProcessSwitchCounter&) = delete;
  ProcessSwitchCounter& operator=(const ProcessSwitchCounter&) = delete;

  bool ok() const { return ok_; }
  long long read() const {
    long long total = 0;
    for (int fd : fds_) {
      std::uint64_t value = 0;
      if (::read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value))
        total += static_cast<long long>(value);
    }
    return total;
  }

 private:
  static std::set<pid_t> tasks(pid_t pid) {
    std::set<pid_t> ids;
    std::error_code ec;
    for (auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
      ids.insert(static_cast<pid_t>(std::stol(task.path().filename().string())));
    return ids;
  }
  bool attach(const std::set<pid_t>& tids) {
    for (pid_t tid : tids) {
      perf_event_attr attr{};
      attr.type = PERF_TYPE_SOFTWARE;
      attr.size = sizeof attr;
      attr.config = PERF_COUNT_SW_CONTEXT_SWITCHES;
      attr.inherit = 1;  // the threads it starts from now on
      const long fd = ::syscall(SYS_perf_event_open, &attr, tid, -1, -1, PERF_FLAG_FD_CLOEXEC);
      if (fd >= 0)
        fds_.push_back(static_cast<int>(fd));
      else if (errno != ESRCH)  // a thread that ended meanwhile has nothing more to count
        return false;
    }
    return true;
  }
  void detach() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
  }

  std::vector<int> fds_;
  bool ok_ = false;
};

// The threads of each program measured at rest, by benchmark: each thread's name; and those that
// ended while it was measured.
std::map<std::string, std::vector<std::string>> g_threads, g_endedThreads;

// Starts the program, lets it settle, and measures it over `seconds`. The switches and the CPU
// time are the whole process's, threads that end or start meanwhile included; the counts by
// kind (voluntary, the main thread's) are of the threads alive at both ends and those started
// meanwhile.
void atRest(benchmark::State& state, const std::string& program, const fs::path& home,
            double seconds) {
  for (auto _ : state) {
    auto env = session().env(home);
    const pid_t pid =
        tw::test::spawnProcess({(binDir() / program).string()}, (home / "log").string(), &env);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const ProcessSwitchCounter counter(pid);
    const long long switchesBefore = counter.read();
    const auto before = sample(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto after = sample(pid);
    const long long switchesAfter = counter.read();
    ::kill(pid, SIGTERM);
    waitExit(pid);
    // A program that ended or never started would read as one at rest.
    if (before.threadsById.count(pid) == 0 || after.threadsById.count(pid) == 0) {
      state.SkipWithError("the program was not running when measured");
      return;
    }
    state.SetIterationTime(seconds);
    long switches = 0, voluntary = 0, started = 0;
    std::vector<std::string> ended;
    for (const auto& [tid, then] : before.threadsById)
      if (!after.threadsById.count(tid)) ended.push_back(then.name);
    for (const auto& [tid, now] : after.threadsById) {
      const auto then = before.threadsById.find(tid);
      const bool isNew = then == before.threadsById.end();
      started += isNew ? 1 : 0;
      switches += now.switches - (isNew ? 0 : then->second.switches);
      voluntary += now.voluntarySwitches - (isNew ? 0 : then->second.voluntarySwitches);
    }
    // Without the counters, /proc's counts miss what the ended threads did: a floor.
    const long allSwitches =
        counter.ok() ? static_cast<long>(switchesAfter - switchesBefore) : switches;
    state.counters["switches"] = static_cast<double>(allSwitches);
    state.counters["switches_exact"] = counter.ok() ? 1 : 0;
    // Each time a thread runs it ends with a context switch, all but its last run before it ends:
    // neither the counters nor the kernel's own counts see that one, yet the thread woke for it.
    state.counters["wakeups"] = static_cast<double>(allSwitches + static_cast<long>(ended.size()));
    state.counters["voluntary_switches"] = static_cast<double>(voluntary);
    const auto mainBefore = before.threadsById.find(pid), mainAfter = after.threadsById.find(pid);
    if (mainBefore != before.threadsById.end() && mainAfter != after.threadsById.end()) {
      state.counters["main_thread_switches"] =
          static_cast<double>(mainAfter->second.switches - mainBefore->second.switches);
      state.counters["main_thread_cpu_ms"] = mainAfter->second.onCpuMs - mainBefore->second.onCpuMs;
    }
    state.counters["cpu_ms"] = after.cpuMs - before.cpuMs;
    if (before.processCpuMs >= 0 && after.processCpuMs >= 0)
      state.counters["cpu_exact_ms"] = after.processCpuMs - before.processCpuMs;
    state.counters["threads"] = static_cast<double>(after.threads.size());
    state.counters["threads_started"] = static_cast<double>(started);
    state.counters["threads_ended"] = static_cast<double>(ended.size());
    state.counters["measured"] = 1;
    g_threads[home.filename().string()] = after.threads;
    g_endedThreads[home.filename().string()] = ended;
    state.counters["rss_mb"] = static_cast<double>(after.rssKb) / 1024.0;
    state.counters["rss_anon_mb"] = static_cast<double>(after.rssAnonKb) / 1024.0;
    state.counters["rss_file_mb"] = static_cast<double>(after.rssFileKb) / 1024.0;
  }
}

void BM_AtRest5s_BareQtWindow(benchmark::State& state) {
  atRest(state, "bench_bare_qt_window", makeHome("bare-rest", 0, 0), 5.0);
}
void BM_AtRest5s_Tickwell_1000Timers(benchmark::State& state) {
  static const fs::path home = makeHome("rest", 1000, 0);
  atRest(state, "Tickwell", home, 5.0);
}
void BM_OneRunning10s_BareQtWindow(benchmark::State& state) {
  atRest(state, "bench_bare_qt_window", makeHome("bare-one", 0, 0), 10.0);
}
void BM_OneRunning10s_Tickwell(benchmark::State& state) {
  static const fs::path home = makeHome("one", 1, 1);
  atRest(state, "Tickwell", home, 10.0);
}

// A stopwatch running at hundredths in view, a timer running beside it: the display's
// frames as the program paints them, and the main thread's share.
void BM_StopwatchHundredthsAndTimer10s_Tickwell(benchmark::State& state) {
  static const fs::path home = makeHome("hundredths", 0, 0, [] {
    tw::app::sample::insert({{"Tea", 1, 30, true}, {"Run", 2, 0, true}});
    // The program's own defaults file in this home (the standard one is the bench's).
    const fs::path file =
        fs::path(getenv("XDG_CONFIG_HOME")) / "Tickwell" / "com.velmora.Tickwell.plist";
    fs::create_directories(file.parent_path());
    tw::UserDefaults defaults(file);
    defaults.setObject(tw::Value(tw::Dictionary{{"stopwatchAccuracy", tw::Value(1)}}),
                       "TimeObjectsBundle");
    defaults.setObject(tw::Value(tw::Dictionary{{"viewMode", tw::Value(2)},
                                                {"stopwatchSelectionIndex", tw::Value(0)}}),
                       "MasterDetailsBundle");
    defaults.synchronize();
  });
  atRest(state, "Tickwell", home, 10.0);
}

constexpr double kStartRatio = 1.6;
constexpr double kStartCpuRatio = 1.8;
constexpr double kRestRssMb = 58.2;

class Reporter : public tw::bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n");
    const double ours = counter("BM_StartToExpose_Tickwell_1000Timers10Running", "p50_ms");
    const double bare = counter("BM_StartToExpose_BareQtWindow", "p50_ms");
    const double linked = counter("BM_StartToExpose_Tickwell_1000Timers10Running", "linked_p50_ms");
    if (ours > 0 && linked > 0) {
      // What loading the outside libraries costs any program that links them is not this
      // program's to win back; the target is stated against the window that pays it too.
      verdicts.check(ours <= kStartRatio * linked,
                     "start to the first exposed window: %.1f ms p50, %.2fx the bare window "
                     "showing one line of text linked with the program's outside libraries, "
                     "%.1f ms, started in turns with it (target <= %gx; p50 of the pairs' ratios "
                     "%.2fx)",
                     ours, ours / linked, linked, kStartRatio,
                     counter("BM_StartToExpose_Tickwell_1000Timers10Running", "ratio_p50"));
    } else {
      verdicts.unmeasured(
          "start to the first exposed window against the bare window with the program's "
          "outside libraries");
    }
    const double ourCpu = counter("BM_StartToExpose_Tickwell_1000Timers10Running", "cpu_p50_ms");
    const double linkedCpu =
        counter("BM_StartToExpose_Tickwell_1000Timers10Running", "linked_cpu_p50_ms");
    if (ourCpu > 0 && linkedCpu > 0) {
      verdicts.check(ourCpu <= kStartCpuRatio * linkedCpu,
                     "CPU time of a start (every thread, to the program's end): %.1f ms p50, "
                     "%.2fx the bare window showing one line of text linked with the program's "
                     "outside libraries, %.1f ms, started in turns with it (target <= %gx; p50 "
                     "of the pairs' ratios %.2fx)",
                     ourCpu, ourCpu / linkedCpu, linkedCpu, kStartCpuRatio,
                     counter("BM_StartToExpose_Tickwell_1000Timers10Running", "cpu_ratio_p50"));
    } else {
      verdicts.unmeasured(
          "CPU time of a start against the bare window with the program's outside libraries");
    }
    if (ours > 0 && bare > 0) {
      verdicts.note(
          "start to the first exposed window: %.1f ms p50, %.2fx the bare Qt window's "
          "%.1f ms",
          ours, ours / bare, bare);
      const double bareCpu = counter("BM_StartToExpose_BareQtWindow", "cpu_p50_ms");
      if (bareCpu > 0) {
        verdicts.note("CPU time of a start: %.1f ms p50, %.2fx the bare Qt window's %.1f ms",
                      ourCpu, ourCpu / bareCpu, bareCpu);
      }
      // The other baselines, each beside the bare window's start.
      const double text = counter("BM_StartToExpose_BareQtWindowWithText", "p50_ms");
      if (text > 0) {
        verdicts.note(
            "the bare window showing one line of text: %.1f ms p50, %.2fx the bare "
            "window's",
            text, text / bare);
      }
      if (linked > 0) {
        verdicts.note(
            "the same, linked with the program's outside libraries: %.1f ms p50, %.2fx "
            "the bare window's",
            linked, linked / bare);
      }
    }
    if (g_ordinaryStoreMs && g_longTitleStoreMs) {
      verdicts.check(*g_longTitleStoreMs <= 1.5 * *g_ordinaryStoreMs,
                     "start to the first exposed window with a 1 MB title: %.1f ms (target <= 1.5x "
                     "the same store with ordinary titles, %.1f ms)",
                     *g_longTitleStoreMs, *g_ordinaryStoreMs);
    } else {
      verdicts.unmeasured("start to the first exposed window with a 1 MB title");
    }
    // Each thread of the program, by name, at rest and with timers running.
    for (const auto& [home, what] :
         {std::pair<std::string, const char*>{"rest", "at rest"},
          {"one", "with a timer running"},
          {"hundredths", "with a stopwatch at hundredths and a timer running"}}) {
      const auto found = g_threads.find(home);
      if (found == g_threads.end()) continue;
      std::map<std::string, int> names;
      for (const auto& name : found->second) ++names[name];
      std::string list;
      for (const auto& [name, count] : names)
        list += (list.empty() ? "" : ", ") + name + (count > 1 ? " x" + std::to_string(count) : "");
      verdicts.note("threads %s: %zu (%s)", what, found->second.size(), list.c_str());
      const auto ended = g_endedThreads.find(home);
      if (ended != g_endedThreads.end() && !ended->second.empty()) {
        std::map<std::string, int> endedNames;
        for (const auto& name : ended->second) ++endedNames[name];
        std::string endedList;
        for (const auto& [name, count] : endedNames)
          endedList += (endedList.empty() ? "" : ", ") + name +
                       (count > 1 ? " x" + std::to_string(count) : "");
        verdicts.note("threads that ended while measured %s: %s", what, endedList.c_str());
      }
    }
    // At rest nothing of the program's runs: over the 5 s, no more wake-ups and no more CPU time
    // than the bare window has in the same run, each the whole process's, the threads that end
    // meanwhile included. Measuring wakes neither program (the counters and /proc are read from
    // outside), so the bare window's are those the display itself causes: none, when nothing
    // happens on it.
    const std::string rest = "BM_AtRest5s_Tickwell_1000Timers",
                      bareRest = "BM_AtRest5s_BareQtWindow";
    if (counter(rest, "measured") > 0 && counter(bareRest, "measured") > 0) {
      const double wakeups = counter(rest, "wakeups"), bareWakeups = counter(bareRest, "wakeups");
      const double cpu = counter(rest, "cpu_exact_ms"), bareCpu = counter(bareRest, "cpu_exact_ms");
      const bool exact =
          counter(rest, "switches_exact") > 0 && counter(bareRest, "switches_exact") > 0;
      verdicts.check(
          wakeups <= bareWakeups && cpu <= bareCpu,
          "at rest over 5 s, the whole process (ended threads included): %.0f wake-ups (%.0f "
          "context switches, %.0f threads ended) and %.3f ms of CPU, beside the bare window's %.0f "
          "and %.3f ms in the same run (target: no more than the bare window's)%s",
          wakeups, counter(rest, "switches"), counter(rest, "threads_ended"), cpu, bareWakeups,
          bareCpu,
          exact ? "" : "; switches counted from /proc, the kernel's counters refused: a floor");
    } else {
      verdicts.unmeasured("wake-ups and CPU time at rest beside the bare window");
    }
    const double rss = counter("BM_AtRest5s_Tickwell_1000Timers", "rss_mb");
    if (rss > 0) {
      verdicts.check(rss <= kRestRssMb, "resident memory at rest: %.1f MB (target <= %.1f MB)", rss,
                     kRestRssMb);
    } else {
      verdicts.unmeasured("resident memory at rest");
    }
  }
};

}  // namespace

BENCHMARK(BM_StartToExpose_BareQtWindow)
    ->Iterations(kStartRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToExpose_BareQtWindowWithText)
    ->Iterations(kStartRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToExpose_Tickwell_1000Timers10Running)
    ->Iterations(kStartRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToExpose_Tickwell_TenTimers)
    ->Iterations(kStartRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToExpose_Tickwell_TenTimersOneWith1MBTitle)
    ->Iterations(kStartRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLoad_1000Timers)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtRest5s_BareQtWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtRest5s_Tickwell_1000Timers)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneRunning10s_BareQtWindow)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopwatchHundredthsAndTimer10s_Tickwell)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneRunning10s_Tickwell)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  tw::RunLoop::main();
  Reporter reporter;
  const int status = tw::bench::runBenchmarks(argc, argv, reporter);
  g_session.reset();  // the display and its window manager go with it
  return status;
}
