#include "kits/crash/unwind/MVXUnwindSetUp.h"

#include "kits/crash/crashtime/MVXUnwind.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// glibc's: the main thread's stack pointer as the program started.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the C library's own exported name
extern "C" void* __libc_stack_end;

namespace {
// A forked child refreshes the walker's pid before it runs any code of its own.
void refreshPid() { MVXUnwindSetProcessId(getpid()); }
[[maybe_unused]] const bool gPidRegistered = [] {
  refreshPid();
  pthread_atfork(nullptr, nullptr, &refreshPid);
  return true;
}();

// The main thread's stack: glibc finds it by reading the whole of /proc/self/maps (half a
// millisecond with a hundred libraries loaded). Every frame lies below where the stack began, and
// the stack grows down at most to its limit; reads the range allows below what is mapped are
// refused by the reader's proof and taken the slow way.
bool mainThreadStack(uintptr_t* low, uintptr_t* high) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(__libc_stack_end);
  if (!start || page == 0) return false;
  const uintptr_t top = (start + page - 1) & ~(page - 1);
  uintptr_t size = uintptr_t{8} << 20;
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < top)
    size = static_cast<uintptr_t>(limit.rlim_cur);
  *low = top - size;
  *high = top;
  return true;
}

}  // namespace

bool MVXUnwindRecordCurrentThreadStack() {
  stack_t alternate{};
  if (sigaltstack(nullptr, &alternate) == 0 && !(alternate.ss_flags & SS_DISABLE) &&
      alternate.ss_sp && alternate.ss_size) {
    const auto low = reinterpret_cast<uintptr_t>(alternate.ss_sp);
    MVXUnwindRecordAlternateStackRange(low, low + alternate.ss_size);
  } else {
    MVXUnwindRecordAlternateStackRange(0, 0);
  }
  if (getpid() == static_cast<pid_t>(syscall(SYS_gettid))) {
    uintptr_t low = 0, high = 0;
    if (!mainThreadStack(&low, &high)) return false;
    MVXUnwindRecordStackRange(low, high);
    return true;
  }
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return false;
  void* base = nullptr;
  size_t size = 0;
  const bool found = pthread_attr_getstack(&attributes, &base, &size) == 0 && base && size;
  pthread_attr_destroy(&attributes);
  if (!found) return false;
  MVXUnwindRecordStackRange(reinterpret_cast<uintptr_t>(base),
                            reinterpret_cast<uintptr_t>(base) + size);
  return true;
}
