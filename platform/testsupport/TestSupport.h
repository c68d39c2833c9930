#pragma once
// Helpers shared by the test binaries. Test-only.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tw::test {

// The process's private XDG root (set up by the test main before any test runs); every
// XDG_*_HOME points below it, so no test touches the user's own files.
const std::filesystem::path& privateRoot();

// Makes this process the reaper of every orphan below it (a child subreaper): a process that a
// test's child started and left behind becomes a child of the test process, whatever its command
// line and environment name, rather than of the system's first process. The test main calls it
// before anything starts a child.
void becomeOrphansReaper();

// Notes a child this process started and waits for itself, and forgets it once waited for
// (spawnProcess and stopProcess do both): every other child still running is an orphan it took in.
void noteOwnChild(int pid);
void forgetOwnChild(int pid);

// At the end of a test process: its children still running after `graceSeconds` (its own and
// the orphans it took in; zombies have ended) outlive their test. Each is named on standard error
// with its command line and ended; the ones it found.
std::vector<int> endChildrenLeftRunning(double graceSeconds);

// Processes that outlive what started them yet still point into `root`: neither this process
// nor a child it started itself and will reap, not yet ended (zombies are not counted), whose
// command line or environment names a path below `root`. A daemon a program under test started on
// demand is one, whether the test process took it in as an orphan or not.
std::vector<int> strayProcessesUnder(const std::filesystem::path& root);
// Ends them: SIGTERM, then SIGKILL to whatever is still there after a few seconds. The ones it
// found.
std::vector<int> endStrayProcessesUnder(const std::filesystem::path& root);

// A fresh empty directory below privateRoot(), removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points every XDG_*_HOME at a folder of that name below `root`, making the folders. For a child
// process that shares its parent's folders.
void pointXdgAt(const std::filesystem::path& root);

// Points every XDG_*_HOME at fresh folders for its lifetime, restoring the previous values after.
class ScopedXdg {
 public:
  ScopedXdg();
  ~ScopedXdg();
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string saved_[4];
  bool had_[4] = {};
};

// Pumps the main queue until `done` or the real-time timeout; for tests of real threads.
bool pumpMainUntil(const std::function<bool()>& done, double timeoutSeconds = 5.0);

// Polls `done` every `pollSeconds` until it holds or `timeoutSeconds` pass; true when it held.
// For conditions another thread or process brings about, with nothing to be notified by (a
// costly check, such as one that runs a program, wants a longer pause between polls). The
// timeout only bounds a wait that would fail anyway, so the default is generous enough for a
// loaded machine.
bool eventually(const std::function<bool()>& done, double timeoutSeconds = 15.0,
                double pollSeconds = 0.01);
// The same with the times as durations: eventually(done, 5s, 50ms).
bool eventually(const std::function<bool()>& done, std::chrono::duration<double> timeout,
                std::chrono::duration<double> poll = std::chrono::milliseconds(10));

// True when `happened` stays false for the whole of `seconds`, checked every `pollSeconds` and
// pumping the main queue meanwhile so that work queued there has its chance to make it happen;
// false as soon as it holds. For the checks that something does not happen: a second
// announcement, a late reply, a change on screen.
bool staysAbsent(const std::function<bool()>& happened, double seconds, double pollSeconds = 0.01);
bool staysAbsent(const std::function<bool()>& happened, std::chrono::duration<double> duration,
                 std::chrono::duration<double> poll = std::chrono::milliseconds(10));

// The reason of the tw::Exception that `f` raises; "" when it raises none.
std::string reasonOf(const std::function<void()>& f);
// The name and the reason of the tw::Exception that `f` raises, as "<name>: <reason>"; "no
// exception" when it raises none.
std::string exceptionOf(const std::function<void()>& f);

// The whole content of a file, bytes as they are; empty when it cannot be read (the test's own
// expectations then say what was missing).
std::string fileText(const std::filesystem::path& path);

// Runs `argv` (a program path and its arguments) in a child process that may crash on purpose:
// no core file, and the address sanitizer's own fault handlers kept out of the way of the
// program's; its standard output goes to `stdoutPath` when one is given. Returns the wait status.
int runCrashingChild(const std::vector<std::string>& argv, const std::string& stdoutPath = {});

// The seed of a randomised test: TW_TEST_SEED from the environment when set, else a fresh one.
// Printed either way, so a failing run can be replayed with the same seed.
unsigned randomSeed();

// The order the kernel handed out process ids in since the window was opened. Ids rise from the
// last one handed out and wrap past pid_max to 300, and other programs take ids too: a busy
// machine can wrap them within a run, more than once, so ids alone do not tell the order. The
// window notes where the ids stood and how many processes (and threads) the machine had started
// when it opened: while fewer have been started since than there are ids, none was handed out
// twice and the order is exact.
class ProcessIdWindow {
 public:
  ProcessIdWindow();
  // The (process id, number) pairs in the order their ids were handed out.
  std::vector<std::pair<long, int>> inOrder(std::vector<std::pair<long, int>> byProcess) const;
  // Whether no id can have been handed out twice since the window opened; when not, says on
  // standard output how many processes the machine started meanwhile.
  bool exact() const;

 private:
  long last_ = 0;     // the last id handed out as the window opened
  long started_ = 0;  // processes and threads the machine had started by then
  long pidMax_ = 32768;
};

}  // namespace tw::test
