/*
 * Prepares the process-wide facts in gFacts that the crash-time functions read: clock tick rate,
 * page size, the executable's program headers and path, glibc's abort-message pointer, and the
 * pipe used for checked memory reads. It also decides how readMemory works and installs the
 * capture signal's handler. enumerateImages runs outside a crash and describes each loaded image
 * with plain reads. openStorageFolder opens a descriptor before any crash, so readStorage can
 * later call fstatfs without looking up a path.
 */
#include "platform/machine/Machine.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace tw::machine {
namespace {

using detail::gFacts;

// Makes machineInit run its set-up only once, even when called from several threads.
std::atomic<bool> gInitialised{false};

// Carries the caller's visitor and user pointer through dl_iterate_phdr's single data pointer.
struct VisitContext {
  ImageVisitor fn;
  void* user;
};

}  // namespace

bool machineInit() {
  bool expected = false;
  // A later call returns true at once without installing anything again.
  if (!gInitialised.compare_exchange_strong(expected, true)) return true;
  // The fallbacks of 100 ticks and 4096-byte pages are used when sysconf reports an error.
  gFacts.clockTicks = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
  gFacts.pageSize = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  gFacts.mainPhdr = getauxval(AT_PHDR);
  gFacts.mainPhnum = getauxval(AT_PHNUM);
  // readlink does not add a terminator; leaving one byte spare lets the next line add it. A failed
  // read leaves an empty path.
  const ssize_t n = readlink("/proc/self/exe", gFacts.exePath, sizeof gFacts.exePath - 1);
  gFacts.exePath[n > 0 ? n : 0] = 0;
  gFacts.abortMessage = reinterpret_cast<const char* const*>(dlsym(RTLD_DEFAULT, "__abort_msg"));
  // The pipe is non-blocking, so a probe write can never hang. When the pipe cannot be made, both
  // ends are -1 and probe reads fail.
  if (pipe2(gFacts.probe, O_CLOEXEC | O_NONBLOCK) != 0) gFacts.probe[0] = gFacts.probe[1] = -1;
  char probe = 0;
  iovec local{&probe, 1};
  iovec remote{&gFacts.captureSignal, 1};
  // Tries reading one byte of this process's own memory through the kernel. If that does not
  // return exactly 1, readMemory falls back to the pipe probe.
  gFacts.useProbe = process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != 1;
  gFacts.captureSignal = SIGRTMIN + 3;
  struct sigaction action {};
  action.sa_sigaction = detail::captureHandler;
  // SA_SIGINFO gives the handler the interrupted thread's ucontext. SA_RESTART lets system calls
  // that the signal interrupted restart.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  return sigaction(gFacts.captureSignal, &action, nullptr) == 0;
}

namespace {
bool plainRead(const void* address, void* dest, std::size_t length) {
  std::memcpy(dest, address, length);
  return true;
}
}  // namespace

void enumerateImages(ImageVisitor fn, void* user) {
  VisitContext context{fn, user};
  // The lambda captures nothing, so it converts to the plain function pointer dl_iterate_phdr
  // needs.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) -> int {
        auto* ctx = static_cast<VisitContext*>(data);
        ImageInfo image;
        // The loader hands out headers of images it has mapped and holds mapped while this
        // runs: plain reads, not one system call for each header of each of the ~80 images.
        if (!detail::describeImage(info->dlpi_addr,
                                   reinterpret_cast<std::uintptr_t>(info->dlpi_phdr),
                                   info->dlpi_phnum, &image, &plainRead)) {
          // An image whose headers cannot be described is skipped, and returning 0 keeps the
          // iteration going.
          return 0;
        }
        // The loader gives the main executable an empty name, so the path saved by machineInit is
        // used instead.
        image.path = (info->dlpi_name != nullptr && info->dlpi_name[0] != 0) ? info->dlpi_name
                                                                             : gFacts.exePath;
        ctx->fn(image, ctx->user);
        return 0;
      },
      &context);
}

int openStorageFolder(const char* path) {
  if (path == nullptr) return -1;
  // O_PATH is enough for fstatfs, and the descriptor stays open for readStorage.
  return open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace tw::machine
