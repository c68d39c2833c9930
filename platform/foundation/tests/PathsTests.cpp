#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Paths.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UUID.h"
#include "platform/foundation/tests/ReadOnlyFolder.h"
#include "platform/testsupport/TestSupport.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), saved_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, saved_;
  bool had_ = false;
};

// "<prefix><YYYYMMDD>-<HHMMSS>" with an optional "-<n>"; std::regex trips sanitizer builds'
// warnings.
bool isCorruptName(const std::string& name, const std::string& prefix) {
  if (name.rfind(prefix, 0) != 0) return false;
  std::string rest = name.substr(prefix.size());
  if (rest.size() < 15) return false;
  for (std::size_t i = 0; i < 15; ++i)
    if (i == 8 ? rest[i] != '-' : !std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
  rest = rest.substr(15);
  if (rest.empty()) return true;
  if (rest[0] != '-' || rest.size() < 2) return false;
  for (std::size_t i = 1; i < rest.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
  return true;
}

bool isUpperUuidV4(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return id[14] == '4' && std::string("89AB").find(id[19]) != std::string::npos;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(XdgPaths, VariablesWinOnlyWhenAbsolute) {
  test::TempDir home;
  ScopedEnv h("HOME", home.path().c_str());
  {
    ScopedEnv c("XDG_CONFIG_HOME", "/somewhere/config");
    ScopedEnv d("XDG_DATA_HOME", "relative/data");  // relative: ignored
    ScopedEnv k("XDG_CACHE_HOME", "");              // empty: ignored
    ScopedEnv s("XDG_STATE_HOME", nullptr);
    EXPECT_EQ(paths::configHome(), fs::path("/somewhere/config"));
    EXPECT_EQ(paths::dataHome(), home.path() / ".local/share");
    EXPECT_EQ(paths::cacheHome(), home.path() / ".cache");
    EXPECT_EQ(paths::stateHome(), home.path() / ".local/state");
    EXPECT_EQ(paths::applicationConfigDirectory(), fs::path("/somewhere/config/Tickwell"));
    EXPECT_EQ(paths::applicationDataDirectory(), home.path() / ".local/share/Tickwell");
  }
  ScopedEnv r("XDG_RUNTIME_DIR", nullptr);
  fs::path runtime = paths::runtimeDir();
  EXPECT_TRUE(fs::is_directory(runtime));
  struct stat st {};
  ASSERT_EQ(::stat(runtime.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(AtomicWrite, ReplacesWholeAndLeavesNoTemporaryBehind) {
  test::TempDir dir;
  fs::path file = dir.path() / "nested" / "deeper" / "prefs.plist";
  ASSERT_TRUE(paths::writeFileAtomically(file, std::string_view("first version")));
  EXPECT_EQ(slurp(file), "first version");
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(paths::writeFileAtomically(file, std::string_view("second")));
  EXPECT_EQ(slurp(file), "second");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // a replaced file keeps its mode
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"prefs.plist"});
  // Empty content is a valid file, not an absent one.
  ASSERT_TRUE(paths::writeFileAtomically(file, std::string_view()));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST(AtomicWrite, AFailedWriteKeepsTheOldFileIntact) {
  test::TempDir dir;
  fs::path file = dir.path() / "keep.txt";
  ASSERT_TRUE(paths::writeFileAtomically(file, std::string_view("precious")));
  // Where the parent is a regular file, nothing can be written, and nothing may be damaged.
  auto bad = paths::writeFileAtomically(file / "child", std::string_view("x"));
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error().empty());
  EXPECT_EQ(slurp(file), "precious");
  EXPECT_FALSE(paths::writeFileAtomically(fs::path(), std::string_view("x")).ok());
  // A folder that refuses writes.
  auto outcome = test::inReadOnlyFolder(dir.path(), [&]() -> std::string {
    auto denied = paths::writeFileAtomically(file, std::string_view("overwrite"));
    if (denied.ok()) return "a write into a read-only folder reported success";
    if (slurp(file) != "precious") return "the old file was damaged";
    return "";
  });
  if (!outcome.available) GTEST_SKIP() << "read-only folder part skipped: " << outcome.failure;
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(slurp(file), "precious");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename());
  EXPECT_EQ(names, std::set<std::string>{"keep.txt"});  // no temporary left behind
}

// What the file calls did, in order: "write <file> <bytes>", "sync <file> <size then>",
// "rename <from> <to>" (each path as the process sees its file descriptor or as given).
std::vector<std::string>& fileCallTrace() {
  static auto& trace = *new std::vector<std::string>;
  return trace;
}
int gFailSyncWith = 0;

std::string pathOfFd(int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

const paths::FileCalls kRecordingCalls{
    [](int fd, const void* bytes, std::size_t count) -> long {
      const long written = ::write(fd, bytes, count);
      fileCallTrace().push_back("write " + pathOfFd(fd) + " " + std::to_string(written));
      return written;
    },
    [](int fd) {
      struct stat st {};
      ::fstat(fd, &st);
      fileCallTrace().push_back("sync " + pathOfFd(fd) + " " +
                                (S_ISDIR(st.st_mode) ? "folder" : std::to_string(st.st_size)));
      if (gFailSyncWith != 0) {
        errno = gFailSyncWith;
        return -1;
      }
      return ::fsync(fd);
    },
    [](const char* from, const char* to) {
      fileCallTrace().push_back(std::string("rename ") + from + " " + to);
      return ::rename(from, to);
    },
    [](const char* path, int flags, unsigned mode) { return ::open(path, flags, mode); }};

// A power cut after the write returns finds the new content whole: the data reaches the disk
// before the rename makes it the file, and the folder after it. A failed sync (a disk error) is
// a failed write that leaves the old file as it was.
TEST(AtomicWrite, SyncsTheDataBeforeTheRenameAndTheFolderAfterIt) {
  test::TempDir dir;
  const fs::path folder = fs::canonical(dir.path());  // as the descriptors name it
  const fs::path file = folder / "store.plist";
  ASSERT_TRUE(paths::writeFileAtomically(file, std::string_view("old")));
  fileCallTrace().clear();
  paths::setFileCallsForTesting(&kRecordingCalls);
  const std::string content(100000, 'x');
  const bool written = paths::writeFileAtomically(file, std::string_view(content)).ok();
  gFailSyncWith = EIO;
  auto failed = paths::writeFileAtomically(file, std::string_view("lost"));
  gFailSyncWith = 0;
  paths::setFileCallsForTesting(nullptr);
  ASSERT_TRUE(written);
  EXPECT_EQ(slurp(file), content);

  const auto& trace = fileCallTrace();
  const auto renamed = std::find_if(
      trace.begin(), trace.end(), [](const std::string& c) { return c.rfind("rename ", 0) == 0; });
  ASSERT_NE(renamed, trace.end()) << ::testing::PrintToString(trace);
  const std::string temporary = renamed->substr(7, renamed->find(' ', 7) - 7);
  EXPECT_EQ(*renamed, "rename " + temporary + " " + file.string());
  EXPECT_EQ(fs::path(temporary).parent_path(), folder);
  const std::vector<std::string> beforeRename(trace.begin(), renamed);
  ASSERT_FALSE(beforeRename.empty());
  EXPECT_EQ(beforeRename.back(), "sync " + temporary + " " + std::to_string(content.size()))
      << "the whole content is synced just before the rename: " << ::testing::PrintToString(trace);
  for (const auto& call : beforeRename)
    EXPECT_TRUE(call.rfind("write " + temporary + " ", 0) == 0 || call == beforeRename.back())
        << "only the temporary file is written before it is synced: " << call;
  ASSERT_GT(trace.end() - renamed, 1);
  EXPECT_EQ(*(renamed + 1), "sync " + folder.string() + " folder")
      << "the folder is synced after the rename";

  EXPECT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("sync"), std::string::npos) << failed.error();
  EXPECT_EQ(slurp(file), content) << "a failed sync replaces nothing";
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
  EXPECT_EQ(names, std::set<std::string>{"store.plist"}) << "no temporary left behind";
}

TEST(ReadFile, TellsAbsentFromUnreadable) {
  test::TempDir dir;
  int err = 0;
  auto absent = paths::readFile(dir.path() / "nope", &err);
  EXPECT_FALSE(absent.ok());
  EXPECT_EQ(err, ENOENT);
  auto folder = paths::readFile(dir.path(), &err);
  EXPECT_FALSE(folder.ok());
  EXPECT_EQ(err, EISDIR);
  ASSERT_TRUE(paths::writeFileAtomically(dir.path() / "f", std::string_view("0123456789")));
  auto small = paths::readTextFile(dir.path() / "f", &err);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(*small, "0123456789");
  EXPECT_EQ(err, 0);
  auto limited = paths::readFile(dir.path() / "f", &err, 5);
  EXPECT_FALSE(limited.ok());
  EXPECT_EQ(err, EFBIG);
}

// The path a test watches, how often openRegularFile opened it while kWatchingCalls stood in,
// and whether that open first turns the file there into a FIFO: what can take a file's place
// between the look and the open.
std::atomic<const char*> gWatched{nullptr};
std::atomic<int> gWatchedOpens{0};
std::atomic<bool> gFifoOnOpen{false};

const paths::FileCalls kWatchingCalls{
    [](int fd, const void* bytes, std::size_t count) -> long { return ::write(fd, bytes, count); },
    ::fsync, ::rename,
    [](const char* path, int flags, unsigned mode) {
      if (const char* watched = gWatched.load(); watched && std::strcmp(watched, path) == 0) {
        ++gWatchedOpens;
        if (gFifoOnOpen) {
          ::unlink(path);
          ::mkfifo(path, 0600);
        }
      }
      return ::open(path, flags, mode);
    }};

// Each layer on its own: a look before the open refuses what is no file without opening it; a
// look after it refuses what took the file's place meanwhile, and that open never waits (a FIFO
// with no writer); the bound holds for a file whose size says nothing as well as for one whose
// size is over it.
TEST(ReadFile, RefusesAtOnceWhatIsNoRegularFile) {
  test::TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = dir.path() / "zero";
  fs::create_symlink("/dev/zero", zero);
  const fs::path large = dir.path() / "large";
  ASSERT_TRUE(paths::writeFileAtomically(large, std::string(2000, 'x')));
  const fs::path swapped = dir.path() / "swapped";
  ASSERT_TRUE(paths::writeFileAtomically(swapped, std::string_view("a file when looked at")));
  struct Case {
    const char* what;
    fs::path path;
    int error;
    std::string says;
    bool opened;
    std::uintmax_t maxBytes = 1000;
  };
  const std::string aFifo = " is not a regular file but a FIFO";
  const Case cases[] = {
      {"FIFO", fifo, paths::kNotARegularFile, fifo.string() + aFifo, false},
      {"link to a device", zero, paths::kNotARegularFile, "is not a regular file but a device",
       false},
      {"folder", dir.path(), EISDIR, "is a folder", false},
      {"FIFO in a file's place by the open", swapped, paths::kNotARegularFile,
       swapped.string() + aFifo, true},
      {"file over the bound", large, EFBIG, "is too large (2000 bytes)", true},
      {"file of no size over the bound", "/proc/self/status", EFBIG, "is too large", true, 64},
  };
  paths::setFileCallsForTesting(&kWatchingCalls);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gWatched = c.path.c_str();
    gWatchedOpens = 0;
    gFifoOnOpen = c.path == swapped;
    std::atomic<bool> done{false};
    int err = 0;
    std::string error;
    std::thread reader([&] {
      auto read = paths::readTextFile(c.path, &err, c.maxBytes);
      if (!read) error = read.error();
      done = true;
    });
    const bool answered = test::eventually([&] { return done.load(); });
    // A read that waits on a FIFO is let go by a writer that comes and goes.
    if (!answered) ::close(::open(c.path.c_str(), O_WRONLY | O_NONBLOCK));
    reader.join();
    EXPECT_TRUE(answered) << "the read waited";
    EXPECT_EQ(err, c.error);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(gWatchedOpens > 0, c.opened)
        << (c.opened ? "refused only once opened" : "refused before any open");
  }
  paths::setFileCallsForTesting(nullptr);
  gWatched = nullptr;
  // Opened to be written (as logs are), a FIFO nobody reads is refused rather than waited on.
  errno = 0;
  EXPECT_EQ(paths::openRegularFile(fifo.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644), -1);
  EXPECT_EQ(errno, paths::kNotARegularFile);
  const int fd = paths::openRegularFile(large.c_str(), O_WRONLY | O_APPEND);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "a file opened stays a blocking one";
  ::close(fd);
}

TEST(MoveAside, RenamesWithATimestampAndNeverOverwrites) {
  test::TempDir dir;
  fs::path file = dir.path() / "com.velmora.Tickwell.plist";
  std::set<fs::path> moved;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(paths::writeFileAtomically(file, "garbage " + std::to_string(i)));
    auto aside = paths::moveAside(file);
    ASSERT_TRUE(aside.ok()) << aside.error();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(isCorruptName(aside->filename().string(), "com.velmora.Tickwell.plist.corrupt-"))
        << aside->filename();
    EXPECT_EQ(slurp(*aside), "garbage " + std::to_string(i));
    moved.insert(*aside);
  }
  EXPECT_EQ(moved.size(), 3u);  // same second: "-2", "-3" suffixes, nothing lost
  EXPECT_FALSE(paths::moveAside(dir.path() / "absent").ok());
}

TEST(Uuid, UpperCaseRandomThirtySixCharacters) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = makeUUIDString();
    EXPECT_TRUE(isUpperUuidV4(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(ProcessInfoFacts, AnswerFromTheRunningSystem) {
  auto& info = ProcessInfo::processInfo();
  EXPECT_EQ(info.processIdentifier(), static_cast<int>(getpid()));
  EXPECT_EQ(info.processName(), program_invocation_short_name);
  EXPECT_GE(info.activeProcessorCount(), 1u);
  EXPECT_GT(info.physicalMemory(), 0u);
  EXPECT_FALSE(info.hostName().empty());
  EXPECT_NE(info.operatingSystemVersionString().find("(Linux "), std::string::npos);
  EXPECT_GT(info.operatingSystemVersion().majorVersion, 2);
  ScopedEnv set("TW_PROCESSINFO_TEST", "");
  EXPECT_EQ(info.environmentValue("TW_PROCESSINFO_TEST"), std::optional<std::string>(""));
  EXPECT_EQ(info.environment()["TW_PROCESSINFO_TEST"], Value(""));
  EXPECT_FALSE(info.environmentValue("TW_PROCESSINFO_TEST_ABSENT").has_value());
}

}  // namespace
}  // namespace tw
