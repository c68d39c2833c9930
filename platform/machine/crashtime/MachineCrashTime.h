#pragma once
// The machine layer's crash-time half: what a fatal signal's handler needs from the kernel and
// the loader, built into an archive of its own that the crash-time symbol check reads whole.
// Every function here allocates nothing, takes no lock, calls only async-signal-safe functions
// and may run inside a signal handler on any thread. Their facts come from machineInit()
// (platform/machine/Machine.h), which runs in ordinary code before any of them is needed.
//
// Owned by nobody: plain functions over static storage.

#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace tw::machine {

constexpr int kMaxThreads = 256;
constexpr int kMaxImages = 512;

// The real-time signal that freezes a thread (0 before machineInit).
int captureSignal();

pid_t currentThreadId();
// Thread ids of this process, at most max of them; -1 when /proc/self/task cannot be read.
int listThreads(pid_t* out, int max);
// Copies what the kernel lets this process read at address into dest. False for any address
// below 4096 and for unmapped memory, without faulting.
bool readMemory(const void* address, void* dest, std::size_t length);

// A frozen set of the other threads: each answered the capture signal, left its registers in
// `contexts` and waits until resumeThreads(). `captured[i]` is false for a thread that did not
// answer within the bounded wait (its registers are unknown). One set at a time.
struct ThreadSet {
  int count = 0;
  pid_t tids[kMaxThreads];
  bool captured[kMaxThreads];
  mcontext_t contexts[kMaxThreads];
};
// Lists every thread (the caller included, not captured) and freezes the others.
// waitMilliseconds bounds the wait for all of them together.
bool suspendOtherThreads(ThreadSet* set, int waitMilliseconds = 250);
void resumeThreads(ThreadSet* set);

// A loaded image, filled from copies only.
struct ImageInfo {
  std::uintptr_t base = 0;  // address of the ELF header
  std::uintptr_t size = 0;  // up to the end of the last executable segment
  std::uintptr_t ehFrameHdr = 0;
  std::uintptr_t bias = 0;
  char uuid[41] = {};          // GNU build-id, lowercase hex (up to 20 bytes)
  const char* path = nullptr;  // the loader's string; may be empty for the executable
};
// The image holding address, found by walking the loader's link map (r_debug).
bool findImageInLinkMap(std::uintptr_t address, ImageInfo* out);

// /proc facts, read raw into stack buffers.
struct ProcessStats {
  std::uint64_t virtualBytes = 0, residentBytes = 0;
  std::uint64_t userMicros = 0, systemMicros = 0;
  std::uint64_t activeBytes = 0, inactiveBytes = 0, wiredBytes = 0, freeBytes = 0;
};
bool readProcessStats(ProcessStats* out);
// Free and total bytes of the file system holding `folder`, a descriptor opened before the crash
// (see openStorageFolder in Machine.h), so that no path is looked up at crash time.
bool readStorage(int folder, std::uint64_t* freeBytes, std::uint64_t* totalBytes);
// True when another process traces this one (TracerPid in /proc/self/status is not 0).
bool tracerAttached();
// The thread's own name (/proc/self/task/<tid>/comm, newline removed), at most max-1 bytes.
bool threadName(pid_t tid, char* out, std::size_t max);
// The abort message glibc keeps for assertion failures, or nullptr.
const char* abortMessage();

namespace detail {

// What machineInit() learns for the functions above; written once, before any of them runs.
struct Facts {
  int captureSignal = 0;
  int probe[2] = {-1, -1};
  bool useProbe = false;
  long clockTicks = 100;
  long pageSize = 4096;
  const char* const* abortMessage = nullptr;
  std::uintptr_t mainPhdr = 0;
  std::size_t mainPhnum = 0;
  char exePath[4096] = {};
};
extern Facts gFacts;

// The capture signal's handler, which machineInit() installs.
void captureHandler(int signal, siginfo_t* info, void* userContext);
// Fills image from its program headers, all read through `read` (readMemory, the checked read,
// unless the caller knows the headers are mapped).
using MemoryReader = bool (*)(const void* address, void* dest, std::size_t length);
bool describeImage(std::uintptr_t bias, std::uintptr_t phdrAddress, std::size_t phnum,
                   ImageInfo* image, MemoryReader read = &readMemory);

}  // namespace detail

}  // namespace tw::machine
