// Loaded into the program under test (LD_PRELOAD) to make its store's disk misbehave: the files
// whose path starts with $TW_FAULT_FILE refuse every write and sync with ENOSPC while the file
// $TW_FAULT_FULL_WHILE exists, fail every read with EIO when $TW_FAULT_UNREADABLE is set, and
// hold every read for ever (as a disk whose server went away does) when $TW_FAULT_STALL names a
// file, which the first held read creates. When $TW_FAULT_BUSY names a file, the main thread's
// first read of them creates it and works (running, never waiting) until it is gone: a slow start.
// While the file $TW_FAULT_SLOW_WHILE exists, every write to them first waits a moment: a slow
// disk. Every other file, and these at other times, go to the C library unchanged. Test-only.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool refersToStore(int fd) {
  const char* prefix = std::getenv("TW_FAULT_FILE");
  if (!prefix || !*prefix) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return std::strncmp(target, prefix, std::strlen(prefix)) == 0;
}

void slowWhileMarked(int fd) {
  const char* slow = std::getenv("TW_FAULT_SLOW_WHILE");
  if (!slow || !*slow || ::access(slow, F_OK) != 0 || !refersToStore(fd)) return;
  const timespec moment{0, 50'000'000};
  ::nanosleep(&moment, nullptr);
}

bool full(int fd) {
  slowWhileMarked(fd);
  const char* control = std::getenv("TW_FAULT_FULL_WHILE");
  return control && *control && ::access(control, F_OK) == 0 && refersToStore(fd);
}

void busyWhileMarked(int fd) {
  static bool done = false;  // the main thread's alone
  const char* busy = std::getenv("TW_FAULT_BUSY");
  if (::gettid() != ::getpid() || done || !busy || !*busy || !refersToStore(fd)) return;
  done = true;
  ::close(::open(busy, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  // Opened, not just looked at: a sanitizer's runtime hands the thread its signals as it leaves
  // a call it watches, as it does all through the program's own work.
  for (int marker; (marker = ::open(busy, O_RDONLY | O_CLOEXEC)) >= 0;) ::close(marker);
}

bool unreadable(int fd) {
  busyWhileMarked(fd);
  const char* stall = std::getenv("TW_FAULT_STALL");
  if (stall && *stall && refersToStore(fd)) {
    ::close(::open(stall, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    for (;;) ::pause();  // a signal's handler runs, and the read goes on waiting
  }
  return std::getenv("TW_FAULT_UNREADABLE") && refersToStore(fd);
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (full(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (full(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  static auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  if (full(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buffer, count, offset);
}

int fsync(int fd) {
  static auto real = next<int (*)(int)>("fsync");
  if (full(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd);
}

int fdatasync(int fd) {
  static auto real = next<int (*)(int)>("fdatasync");
  if (full(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd);
}

ssize_t read(int fd, void* buffer, size_t count) {
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  if (unreadable(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  if (unreadable(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  static auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  if (unreadable(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, count, offset);
}

}  // extern "C"
