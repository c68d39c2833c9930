/*
 * Finds the user's base directories from the XDG variables or the home folder, and does careful
 * file input and output: it opens only regular files, replaces files by writing a temporary file,
 * syncing it, renaming it and syncing the folder, reads whole files up to a size limit, and keeps
 * damaged files under a timestamped name. openRegularFile is the gate that openRegularStream and
 * the whole-file reads go through. The write, fsync, rename and open inside writeFileAtomically
 * and openRegularFile go through the FileCalls table in gCalls, which tests may swap. placeAside
 * picks the candidate names, while moveAside's rename or keepAside's link or copy does the
 * placing.
 */
#include "platform/foundation/Paths.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "platform/foundation/Clock.h"

namespace fs = std::filesystem;

namespace tw::paths {

namespace {

std::string errnoText(int e) { return std::error_code(e, std::generic_category()).message(); }

// Only an absolute value counts. An unset, empty or relative one, such as XDG_CONFIG_HOME=cfg,
// gives the home folder joined with fallbackBelowHome, here ~/.config.
fs::path fromEnvironment(const char* variable, const char* fallbackBelowHome) {
  const char* v = getenv(variable);
  if (v && *v == '/') return fs::path(v);
  return homeDirectory() / fallbackBelowHome;
}

// Closes on every path out of a function.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

const FileCalls kSystemCalls{
    [](int fd, const void* bytes, std::size_t count) -> long { return ::write(fd, bytes, count); },
    ::fsync, ::rename,
    [](const char* path, int flags, unsigned mode) { return ::open(path, flags, mode); }};
// Acquire and release ordering means a table stored by setFileCallsForTesting is seen whole by the
// thread that loads it.
std::atomic<const FileCalls*> gCalls{&kSystemCalls};

const FileCalls& calls() { return *gCalls.load(std::memory_order_acquire); }

// A write may take fewer bytes than asked. For 100 bytes, a first call returning 60 leaves 40 for
// the next one. EINTR retries, and any other error returns false with errno set.
bool writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const long w = calls().write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

int notRegularError(mode_t mode) { return S_ISDIR(mode) ? EISDIR : kNotARegularFile; }

}  // namespace

// A stat that fails, for example with ENOENT, falls through to the open so O_CREAT can make the
// file. O_NONBLOCK keeps a FIFO open from waiting, and O_NOCTTY keeps a terminal from becoming the
// controlling one.
int openRegularFile(const char* path, int flags, unsigned mode) {
  // Looked at before the open, so that no device is opened at all (an open can act on one).
  struct stat st {};
  if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = notRegularError(st.st_mode);
    return -1;
  }
  const int fd = calls().open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    // A FIFO put there since, opened for writing with nobody reading.
    const int e = errno;
    // ENXIO is only rewritten when a non-regular file is now seen at the path; otherwise the
    // open's own errno stands.
    errno = e == ENXIO && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode)
                ? notRegularError(st.st_mode)
                : e;
    return -1;
  }
  // And after it, for whatever took the path's place in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno;
    const bool known = st.st_mode != 0;
    ::close(fd);
    errno = known ? notRegularError(st.st_mode) : e;
    return -1;
  }
  // O_NONBLOCK is cleared again unless the caller asked for it, so later reads and writes block as
  // usual.
  if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Modes map as follows: "r" to O_RDONLY, "r+" to O_RDWR, "w" to O_WRONLY|O_CREAT|O_TRUNC, "a+" to
// O_RDWR|O_CREAT|O_APPEND. Any other first letter gives EINVAL. openRegularFile adds O_CLOEXEC
// whether or not "e" is given.
std::FILE* openRegularStream(const char* path, const char* mode) {
  const std::string_view m(mode);
  const bool both = m.find('+') != std::string_view::npos;
  int flags = both ? O_RDWR : O_WRONLY;
  if (m.starts_with('r'))
    flags = both ? O_RDWR : O_RDONLY;
  else if (m.starts_with('w'))
    flags |= O_CREAT | O_TRUNC;
  else if (m.starts_with('a'))
    flags |= O_CREAT | O_APPEND;
  else {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = openRegularFile(path, flags, 0666);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, mode);
  if (!stream) {
    // Saved before close() can overwrite it, so the caller sees fdopen's error.
    const int e = errno;
    ::close(fd);
    errno = e;
  }
  return stream;
}

std::optional<std::string> nonRegularKind(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "something else";
}

// An empty HOME is ignored. The password entry is read with the reentrant call into a fixed
// 4096-byte buffer, and "/" is returned when that lookup fails.
fs::path homeDirectory() {
  if (const char* home = getenv("HOME"); home && *home) return fs::path(home);
  struct passwd pw {};
  struct passwd* result = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir)
    return fs::path(result->pw_dir);
  return fs::path("/");
}

fs::path configHome() { return fromEnvironment("XDG_CONFIG_HOME", ".config"); }
fs::path dataHome() { return fromEnvironment("XDG_DATA_HOME", ".local/share"); }
fs::path cacheHome() { return fromEnvironment("XDG_CACHE_HOME", ".cache"); }
fs::path stateHome() { return fromEnvironment("XDG_STATE_HOME", ".local/state"); }

fs::path runtimeDir() {
  const char* v = getenv("XDG_RUNTIME_DIR");
  if (v && *v == '/') return fs::path(v);
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  // For example, user id 1000 under /tmp gives /tmp/Tickwell-runtime-1000.
  dir /= fmt::format("{}-runtime-{}", kApplicationFolder, getuid());
  ::mkdir(dir.c_str(), 0700);  // an existing one is fine; callers report what then fails
  return dir;
}

fs::path applicationConfigDirectory() { return configHome() / kApplicationFolder; }
fs::path applicationDataDirectory() { return dataHome() / kApplicationFolder; }
fs::path applicationCacheDirectory() { return cacheHome() / kApplicationFolder; }
fs::path applicationStateDirectory() { return stateHome() / kApplicationFolder; }

// Builds the folders from the top down through recursion. Given a/b/c where only a exists, a/b is
// made and then a/b/c. The recursion stops at an empty parent or at the root, whose parent is
// itself. EEXIST is accepted because another process may create the folder between the stat and
// the mkdir.
Status createDirectories(const fs::path& dir) {
  if (dir.empty()) return Status::success();
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::success();
    return Status::failure(fmt::format("{} exists and is not a folder", dir.string()));
  }
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    Status up = createDirectories(parent);
    if (!up) return up;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Status::failure(
        fmt::format("cannot create folder {}: {}", dir.string(), errnoText(errno)));
  return Status::success();
}

Status writeFileAtomically(const fs::path& path, std::string_view bytes) {
  if (path.empty() || !path.has_filename())
    return Status::failure("cannot write a file without a name");
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  if (Status made = createDirectories(dir); !made) return made;

  // The temporary file sits in the target's folder, so the rename stays on one file system. It is
  // hidden by its leading dot, and mkostemp creates it with mode 0600.
  std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  Fd tmp;
  tmp.fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (tmp.fd < 0)
    return Status::failure(
        fmt::format("cannot create a temporary file in {}: {}", dir.string(), errnoText(errno)));

  // errno is saved before unlink() can change it, and the temporary file is removed on every
  // failure after its creation.
  auto fail = [&](const char* what) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return Status::failure(fmt::format("cannot {} {}: {}", what, path.string(), errnoText(e)));
  };

  struct stat existing {};
  // Only a file's mode: a device's in its place would make the new file everybody's.
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    ::fchmod(tmp.fd, existing.st_mode & 07777);

  // The order matters: the bytes must be synced before the rename makes them visible. Until
  // release() the Fd closes the temporary file on any early return.
  if (!writeAll(tmp.fd, bytes.data(), bytes.size())) return fail("write");
  if (calls().fsync(tmp.fd) != 0) return fail("sync");
  if (::close(tmp.release()) != 0) return fail("close");
  if (calls().rename(tmpl.c_str(), path.c_str()) != 0) return fail("replace");

  // The rename is durable only once the folder itself is synced.
  Fd d;
  d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure to open or sync the folder is not reported; the replacement has already taken place.
  if (d.fd >= 0) calls().fsync(d.fd);
  return Status::success();
}

void setFileCallsForTesting(const FileCalls* calls) {
  // Passing nullptr restores the system calls.
  gCalls.store(calls ? calls : &kSystemCalls, std::memory_order_release);
}

Status writeFileAtomically(const fs::path& path, const Data& bytes) {
  return writeFileAtomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

// errorNumber is reset to 0 first, so a success leaves it at 0. The size is checked once from
// fstat and again while reading, since a file can grow. With maxBytes 10, a file of 8 bytes that
// grows to 12 during the read is refused in the loop.
template <class Buffer>
Expected<Buffer> readWhole(const fs::path& path, int* errorNumber, std::uintmax_t maxBytes) {
  if (errorNumber) *errorNumber = 0;
  auto fail = [&](int e, const std::string& what) {
    if (errorNumber) *errorNumber = e;
    return Expected<Buffer>::failure(what);
  };
  Fd f;
  f.fd = openRegularFile(path.c_str(), O_RDONLY);
  if (f.fd < 0) {
    int e = errno;
    if (e == EISDIR) return fail(e, fmt::format("{} is a folder", path.string()));
    if (e == kNotARegularFile) {
      const auto kind = nonRegularKind(path);
      return fail(e, kind ? fmt::format("{} is not a regular file but {}", path.string(), *kind)
                          : fmt::format("{} is not a regular file", path.string()));
    }
    return fail(e, fmt::format("cannot open {}: {}", path.string(), errnoText(e)));
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) {
    int e = errno;
    return fail(e, fmt::format("cannot read {}: {}", path.string(), errnoText(e)));
  }
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes)
    return fail(EFBIG, fmt::format("{} is too large ({} bytes)", path.string(), st.st_size));
  Buffer out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      return fail(e, fmt::format("cannot read {}: {}", path.string(), errnoText(e)));
    }
    // A read of 0 bytes means end of file, so the loop ends.
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > maxBytes)
      return fail(EFBIG, fmt::format("{} is too large", path.string()));
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

}  // namespace

Expected<Data> readFile(const fs::path& path, int* errorNumber, std::uintmax_t maxBytes) {
  return readWhole<Data>(path, errorNumber, maxBytes);
}

Expected<std::string> readTextFile(const fs::path& path, int* errorNumber,
                                   std::uintmax_t maxBytes) {
  return readWhole<std::string>(path, errorNumber, maxBytes);
}

namespace {

// Finds the first free "<name>.corrupt-<stamp>[-n]" beside `path` and hands it to `place`, which
// answers 0 or an errno; EEXIST tries the next name. `place` must never replace a file.
template <class Place>
Expected<fs::path> placeAside(const fs::path& path, const char* verb, Place&& place) {
  // The time is floored to whole seconds and formatted in local time.
  double now = clock::wallNow();
  time_t t = static_cast<time_t>(std::floor(now));
  struct tm tmv {};
  localtime_r(&t, &tmv);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tmv);
  std::string base = path.filename().string() + ".corrupt-" + stamp;

  // Tries up to 1000 names: the base for n = 1, then the base with "-2", "-3" appended, and so on.
  // Only EEXIST moves on to the next name; any other error ends the search.
  for (int n = 1; n <= 1000; ++n) {
    fs::path target = path.parent_path() / (n == 1 ? base : fmt::format("{}-{}", base, n));
    const int e = place(target);
    if (e == 0) return target;
    if (e == EEXIST) continue;
    return Expected<fs::path>::failure(
        fmt::format("cannot {} {} aside: {}", verb, path.string(), errnoText(e)));
  }
  return Expected<fs::path>::failure(
      fmt::format("cannot {} {} aside: too many earlier copies", verb, path.string()));
}

}  // namespace

Expected<fs::path> moveAside(const fs::path& path) {
  return placeAside(path, "move", [&](const fs::path& target) {
    // RENAME_NOREPLACE: an earlier casualty with the same name is never overwritten.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return 0;
    int e = errno;
    // EINVAL or ENOSYS means the file system or kernel lacks the no-replace flag. The fallback
    // checks that the target is absent and then renames.
    if (e == EINVAL || e == ENOSYS) {
      // A file system without no-replace renames: check first (a small race we accept there).
      if (::access(target.c_str(), F_OK) == 0) return EEXIST;
      if (::rename(path.c_str(), target.c_str()) == 0) return 0;
      e = errno;
    }
    return e;
  });
}

Expected<fs::path> keepAside(const fs::path& path) {
  return placeAside(path, "keep a copy of", [&](const fs::path& target) {
    // A second link costs nothing and outlives the rename that later replaces `path`.
    if (::link(path.c_str(), target.c_str()) == 0) return 0;
    int e = errno;
    // Only these errors mean hard links are unavailable; any other error, such as ENOENT, is
    // returned as it is.
    if (e != EPERM && e != EXDEV && e != EMLINK && e != ENOTSUP && e != EOPNOTSUPP) return e;
    // A file system without hard links: copy into a file that must not exist yet.
    auto bytes = readFile(path, &e);
    if (!bytes) return e;
    // O_EXCL turns an existing target into EEXIST, so placeAside tries the next name instead of
    // overwriting it.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    std::size_t done = 0;
    while (done < bytes->size()) {
      ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A zero-byte write counts as EIO so the loop cannot spin forever. A partial copy is
      // unlinked before the error is returned.
      if (n <= 0) {
        e = n < 0 ? errno : EIO;
        ::close(fd);
        ::unlink(target.c_str());
        return e;
      }
      done += static_cast<std::size_t>(n);
    }
    // An fsync or close failure also removes the copy, so only a complete, synced copy is ever
    // left under the new name.
    e = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e != 0) ::unlink(target.c_str());
    return e;
  });
}

}  // namespace tw::paths
