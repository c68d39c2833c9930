/*
 * Gives each test process a private temporary root, with the XDG, bus and speech variables pointed
 * away from the user's session, and finds processes that a test left behind by scanning /proc.
 * runningChildren and strayProcessesUnder both read each numeric /proc entry through procFile and
 * readStat: the first keeps live children of this process, and the second keeps live processes
 * whose command line or environment names a path below a root, skipping children recorded with
 * noteOwnChild. The ending helpers send SIGTERM, wait with eventually, then send SIGKILL. Polling,
 * exception and file helpers, a crash runner, a seed source and a process id ordering window
 * complete it.
 */
#include "platform/testsupport/TestSupport.h"

#include "platform/testsupport/Sanitizers.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/NoDestructor.h"

namespace fs = std::filesystem;

namespace tw::test {

namespace {
// ScopedXdg indexes its saved_ and had_ arrays by position in this table, so the order and the
// count of four must stay in step with them.
const char* const kXdgVars[4] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_STATE_HOME"};

// Built on the first privateRoot() call; its destructor removes the whole tree at static
// destruction, taking any TempDir left below it too.
struct RootHolder {
  fs::path path;
  RootHolder() {
    // The test's process id in the name: a process still pointing into the folder after that
    // process has ended outlived its test (the suite's last check looks for those).
    std::string tmpl =
        (fs::temp_directory_path() / ("tickwell-test-" + std::to_string(getpid()) + "-XXXXXX"))
            .string();
    // mkdtemp fills in the XXXXXX in place and returns null on failure; the fixed fallback name
    // may already exist, which create_directories accepts.
    char* made = mkdtemp(tmpl.data());
    path = made ? fs::path(made) : fs::temp_directory_path() / "tickwell-test";
    fs::create_directories(path);
    pointXdgAt(path / "xdg");
    // Nothing in a test may reach the user's session bus by accident.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tickwell-test-bus", 1);
    // Nor the machine's system bus; tests that need one start a private one.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tickwell-test-system-bus", 1);
    // Nor start the user's speech daemon: a socket nobody serves makes speech fail fast.
    setenv("SPEECHD_ADDRESS", ("unix_socket:" + (path / "no-speechd.sock").string()).c_str(), 1);
  }
  ~RootHolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};
}  // namespace

void pointXdgAt(const fs::path& root) {
  // Each folder is named after its variable: root /tmp/r gives
  // XDG_CONFIG_HOME=/tmp/r/XDG_CONFIG_HOME.
  for (const char* var : kXdgVars) {
    fs::path dir = root / var;
    fs::create_directories(dir);
    setenv(var, dir.c_str(), 1);
  }
}

const fs::path& privateRoot() {
  // A function-local static is initialised once, even under concurrent first calls, so whoever
  // calls first fixes the root for the process.
  static RootHolder holder;
  return holder.path;
}

namespace {
// The file's bytes; empty when it cannot be read (the process has gone, or is not ours to read).
// Read with plain system calls: a process that ends while its file is read fails the read with
// ESRCH, which a stream buffer turns into an exception.
std::string procFile(const fs::path& path) {
  // A read error after some bytes returns the bytes read so far, not an empty string.
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

struct OwnChildren {
  std::mutex mutex;
  std::set<int> pids;
};
OwnChildren& ownChildren() {
  static NoDestructor<OwnChildren> children;
  return *children;
}
bool isOwnChild(int pid) {
  auto& own = ownChildren();
  std::lock_guard lock(own.mutex);
  return own.pids.count(pid) > 0;
}

// "pid (comm) state ppid ...": the name may hold spaces and parentheses. False when the process
// has gone.
bool readStat(const fs::path& proc, char& state, long& parent) {
  const std::string stat = procFile(proc / "stat");
  // The last ')' ends the name, since the name may itself hold one. For "123 (a b) S 45 ...",
  // close is 8, the state is at 10 ('S') and the parent is parsed from 12 (45).
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return false;
  state = stat[close + 2];
  parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
  return true;
}

std::vector<int> runningChildren() {
  std::vector<int> found;
  const pid_t self = getpid();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Skips the non-numeric entries of /proc, such as self.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = 0;
    long parent = 0;
    // 'Z' and 'X' have already ended; a zombie only waits to be reaped and does not count as
    // running.
    if (readStat(entry.path(), state, parent) && parent == self && state != 'Z' && state != 'X')
      found.push_back(std::stoi(name));
  }
  return found;
}
}  // namespace

void becomeOrphansReaper() {
  // Failure is only reported: the run goes on, and orphans then go to another reaper, out of sight
  // of the end-of-run check.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL) != 0)
    std::fprintf(stderr, "cannot take in the orphans of this test process: %s\n",
                 std::strerror(errno));
}

void noteOwnChild(int pid) {
  auto& own = ownChildren();
  std::lock_guard lock(own.mutex);
  own.pids.insert(pid);
}

void forgetOwnChild(int pid) {
  auto& own = ownChildren();
  std::lock_guard lock(own.mutex);
  own.pids.erase(pid);
}

std::vector<int> endChildrenLeftRunning(double graceSeconds) {
  // A child that is ending as its parent's test finished (a daemon whose bus went away) is given
  // a moment.
  eventually([] { return runningChildren().empty(); }, graceSeconds, 0.05);
  // The list returned is the one found after the grace, before any signal; the SIGKILL pass below
  // works from a fresh scan.
  std::vector<int> found = runningChildren();
  for (int pid : found) {
    std::string command = procFile("/proc/" + std::to_string(pid) + "/cmdline");
    // cmdline separates arguments with NUL bytes: "sleep\0 10\0" prints as "sleep 10 ".
    std::replace(command.begin(), command.end(), '\0', ' ');
    std::fprintf(stderr, "process %d outlives its test: %s\n", pid, command.c_str());
    ::kill(pid, SIGTERM);
  }
  // Processes still there five seconds after SIGTERM get SIGKILL, and nothing waits after that.
  if (!eventually([] { return runningChildren().empty(); }, 5.0, 0.05))
    for (int pid : runningChildren()) ::kill(pid, SIGKILL);
  return found;
}

std::vector<int> strayProcessesUnder(const fs::path& root) {
  std::vector<int> found;
  // The trailing slash makes /tmp/a match /tmp/a/x but not /tmp/ab; a process naming only the root
  // itself, without a slash after it, is not matched.
  const std::string needle = root.string() + "/";
  const pid_t self = getpid();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == self) continue;
    char state = 0;
    long parent = 0;
    if (!readStat(entry.path(), state, parent)) continue;
    // Only a recorded child that is still this process's child is expected; one recorded but
    // reparented, or never recorded, counts as stray.
    if (state == 'Z' || state == 'X' || (parent == self && isOwnChild(pid))) continue;
    // An environ that cannot be read reads as empty, so such a process is judged by its command
    // line alone.
    if (procFile(entry.path() / "cmdline").find(needle) == std::string::npos &&
        procFile(entry.path() / "environ").find(needle) == std::string::npos)
      continue;
    found.push_back(pid);
  }
  return found;
}

std::vector<int> endStrayProcessesUnder(const fs::path& root) {
  std::vector<int> found = strayProcessesUnder(root);
  for (int pid : found) ::kill(pid, SIGTERM);
  if (!eventually([&] { return strayProcessesUnder(root).empty(); }, 5.0, 0.05))
    for (int pid : strayProcessesUnder(root)) ::kill(pid, SIGKILL);
  // The outcome of this last wait is ignored; the list returned is the first scan's.
  eventually([&] { return strayProcessesUnder(root).empty(); }, 5.0, 0.05);
  return found;
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  // The atomic counter keeps names apart across threads; remove_all clears a same-named leftover
  // so the folder starts empty.
  path_ = privateRoot() / ("tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedXdg::ScopedXdg() {
  for (int i = 0; i < 4; ++i) {
    // Saved before pointXdgAt overwrites them; dir_, a member, already exists here.
    if (const char* v = getenv(kXdgVars[i])) {
      had_[i] = true;
      saved_[i] = v;
    }
  }
  pointXdgAt(dir_.path());
}

ScopedXdg::~ScopedXdg() {
  for (int i = 0; i < 4; ++i) {
    // A variable that was unset before is unset again rather than left pointing into dir_, which
    // is removed after this body runs.
    if (had_[i])
      setenv(kXdgVars[i], saved_[i].c_str(), 1);
    else
      unsetenv(kXdgVars[i]);
  }
}

bool pumpMainUntil(const std::function<bool()>& done, double timeoutSeconds) {
  return RunLoop::main().runUntil(done, timeoutSeconds);
}

bool eventually(const std::function<bool()>& done, double timeoutSeconds, double pollSeconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeoutSeconds));
  while (!done()) {
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    if (std::chrono::steady_clock::now() > deadline) return done();
    // Sleeps on the calling thread without pumping the main queue, unlike staysAbsent.
    std::this_thread::sleep_for(std::chrono::duration<double>(pollSeconds));
  }
  return true;
}

bool eventually(const std::function<bool()>& done, std::chrono::duration<double> timeout,
                std::chrono::duration<double> poll) {
  return eventually(done, timeout.count(), poll.count());
}

bool staysAbsent(const std::function<bool()>& happened, double seconds, double pollSeconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  for (;;) {
    if (happened()) return false;
    const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
    if (left.count() <= 0) return true;
    // A never-true predicate makes runUntil pump the main queue for a whole slice; the last slice
    // is cut to what is left.
    RunLoop::main().runUntil([] { return false; }, std::min(pollSeconds, left.count()));
  }
}

bool staysAbsent(const std::function<bool()>& happened, std::chrono::duration<double> duration,
                 std::chrono::duration<double> poll) {
  return staysAbsent(happened, duration.count(), poll.count());
}

std::string reasonOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.reason();
  }
  return "";
}

std::string exceptionOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.name() + ": " + e.reason();
  }
  return "no exception";
}

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return text;
}

int runCrashingChild(const std::vector<std::string>& argv, const std::string& stdoutPath) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // execv takes non-const pointers; the strings stay alive in argv for the whole call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    leaveFaultsToTheProgram();
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    // 126 when standard output cannot be redirected, 127 when execv fails; execv does not search
    // PATH, so argv[0] must be a path.
    if (!stdoutPath.empty() && !std::freopen(stdoutPath.c_str(), "w", stdout)) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return status;
}

unsigned randomSeed() {
  unsigned seed = 0;
  const char* given = ::getenv("TW_TEST_SEED");
  if (given && *given)
    seed = static_cast<unsigned>(std::strtoul(given, nullptr, 0));
  else
    seed = std::random_device{}();
  std::printf("random seed %u (replay with TW_TEST_SEED=%u)\n", seed, seed);
  std::fflush(stdout);
  return seed;
}

namespace {
constexpr long kFirstReusedId = 300;  // ids below it are never handed out again after a wrap

// The "processes" line of /proc/stat counts forks since boot; -1 when it is not found.
long processesStarted() {
  std::ifstream in("/proc/stat");
  std::string word;
  long count = -1;
  while (in >> word)
    if (word == "processes" && in >> count) break;
  return count;
}
}  // namespace

ProcessIdWindow::ProcessIdWindow() {
  // pidMax_ keeps 32768 if the file cannot be read.
  std::ifstream("/proc/sys/kernel/pid_max") >> pidMax_;
  // The last field of the load average names the last id handed out.
  std::ifstream loadavg("/proc/loadavg");
  std::string field;
  while (loadavg >> field) last_ = std::strtol(field.c_str(), nullptr, 10);
  started_ = processesStarted();
}

std::vector<std::pair<long, int>> ProcessIdWindow::inOrder(
    std::vector<std::pair<long, int>> byProcess) const {
  // The key is an id's distance after last_: with last_ 1000 and pidMax_ 32768, id 1005 gives 5,
  // and id 310, reached only after a wrap, gives 10 + 31768 = 31778; an id equal to last_ counts
  // as wrapped.
  for (auto& each : byProcess)
    each.first =
        each.first > last_ ? each.first - last_ : each.first - kFirstReusedId + (pidMax_ - last_);
  std::sort(byProcess.begin(), byProcess.end());
  return byProcess;
}

bool ProcessIdWindow::exact() const {
  const long since = processesStarted() - started_;
  // started_ is -1 when /proc/stat could not be read. With pid_max 32768, fewer than 32468 starts
  // since opening means no id came round twice.
  if (started_ >= 0 && since >= 0 && since < pidMax_ - kFirstReusedId) return true;
  std::printf("the machine started %ld processes while the window was open: ids were reused\n",
              since);
  return false;
}

}  // namespace tw::test
