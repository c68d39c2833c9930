/*
 * Does the crash-time machine work with raw system calls and stack buffers only. It reads /proc
 * files for threads, stats, names and tracer state, and copies memory through the kernel. It
 * describes ELF images from their program headers, and walks the loader's r_debug link map.
 * Freezing threads is a handshake over gSlot, gRelease and gSet. suspendOtherThreads publishes a
 * set and signals each other thread. captureHandler copies that thread's registers and parks the
 * thread on a futex. resumeThreads bumps gRelease to let every parked thread go and frees the set
 * for the next capture.
 */
#include "platform/machine/crashtime/MachineCrashTime.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace tw::machine {
namespace {

// Capture protocol state: one set at a time. A slot goes 1 (asked) -> 3 (copying) -> 2 (parked);
// the waiter withdraws an unanswered request by 1 -> 0, so a late answer writes nothing.
// gBusy admits one capture at a time; gSet is published only once the set's threads are listed,
// so a handler that finds it reads a whole list.
std::atomic<bool> gBusy{false};
std::atomic<ThreadSet*> gSet{nullptr};
std::atomic<int> gSlot[kMaxThreads];
// Generation counter: each resumeThreads increments it, and a parked handler waits until it
// changes.
std::atomic<int> gRelease{0};

// The int* view lets the kernel wait or wake on the atomic's word.
long futex(std::atomic<int>* word, int op, int value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<int*>(word), op, value, timeout, nullptr, 0);
}

// Uses the monotonic clock, so a change to wall-clock time does not move the capture deadline.
std::int64_t nowMillis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads at most max-1 bytes and always terminates the buffer. EINTR is retried. An error after the
// open keeps what was read and still returns true.
bool readFile(const char* path, char* buf, std::size_t max, std::size_t* length) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t total = 0;
  while (total + 1 < max) {
    const ssize_t n = read(fd, buf + total, max - 1 - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  close(fd);
  buf[total] = 0;
  *length = total;
  return true;
}

// Skips spaces and tabs, reads decimal digits and advances p past them. No digits gives 0.
std::uint64_t parseUnsigned(const char*& p) {
  while (*p == ' ' || *p == '\t') ++p;
  std::uint64_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<std::uint64_t>(*p++ - '0');
  return v;
}

// The value of "Key:" in a /proc key-value text, or 0.
std::uint64_t valueAfter(const char* text, const char* key) {
  // The key only matches at the start of a line, so "Active:" does not match inside "Inactive:".
  const std::size_t keyLength = std::strlen(key);
  for (const char* line = text; *line != 0;) {
    if (std::strncmp(line, key, keyLength) == 0) {
      const char* p = line + keyLength;
      return parseUnsigned(p);
    }
    const char* next = std::strchr(line, '\n');
    if (next == nullptr) break;
    line = next + 1;
  }
  return 0;
}

// Caps the output at 20 bytes, which is 40 hex digits plus the terminator, the size of
// ImageInfo::uuid.
void hexBuildId(const unsigned char* bytes, std::size_t length, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  if (length > 20) length = 20;
  for (std::size_t i = 0; i < length; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  out[2 * length] = 0;
}

}  // namespace

namespace detail {

Facts gFacts;

void captureHandler(int, siginfo_t*, void* uc) {
  // errno is restored on exit so the interrupted code sees it unchanged.
  const int savedErrno = errno;
  ThreadSet* set = gSet.load(std::memory_order_acquire);
  const pid_t me = currentThreadId();
  if (set != nullptr) {
    for (int i = 0; i < set->count; ++i) {
      if (set->tids[i] != me) continue;
      int expected = 1;
      // Only a slot in state 1 is answered. 0 means the request was withdrawn or never made, and
      // the handler returns without writing.
      if (!gSlot[i].compare_exchange_strong(expected, 3)) break;
      // The generation is read before the slot shows 2. If resumeThreads runs in between, the
      // futex wait below sees a changed value and returns at once, so the wake is not lost.
      const int generation = gRelease.load(std::memory_order_acquire);
      set->contexts[i] = static_cast<ucontext_t*>(uc)->uc_mcontext;
      gSlot[i].store(2, std::memory_order_release);
      // Wakes suspendOtherThreads if it is waiting on this slot.
      futex(&gSlot[i], FUTEX_WAKE_PRIVATE, 1, nullptr);
      // Loops because futex waits can wake spuriously; only a new generation ends the wait.
      while (gRelease.load(std::memory_order_acquire) == generation) {
        futex(&gRelease, FUTEX_WAIT_PRIVATE, generation, nullptr);
      }
      break;
    }
  }
  errno = savedErrno;
}

bool describeImage(std::uintptr_t bias, std::uintptr_t phdrAddress, std::size_t phnum,
                   ImageInfo* image, MemoryReader read) {
  // Every output field is reset first, so a failed or partial description never keeps values from
  // an earlier image.
  image->bias = bias;
  image->base = 0;
  image->size = 0;
  image->ehFrameHdr = 0;
  image->uuid[0] = 0;
  std::uintptr_t textEnd = 0;
  // At most 64 headers are read, whatever phnum says.
  for (std::size_t i = 0; i < phnum && i < 64; ++i) {
    ElfW(Phdr) ph;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): reads the image at an address the loader gave
    if (!read(reinterpret_cast<const void*>(phdrAddress + i * sizeof ph), &ph, sizeof ph)) {
      return false;
    }
    if (ph.p_type == PT_LOAD) {
      // The first loadable segment gives the address of file offset 0, which is where the ELF
      // header lies.
      if (image->base == 0) image->base = bias + ph.p_vaddr - ph.p_offset;
      // A later executable segment overrides an earlier one, so size reaches the end of the last
      // executable segment.
      if ((ph.p_flags & PF_X) != 0) textEnd = bias + ph.p_vaddr + ph.p_memsz;
    } else if (ph.p_type == PT_GNU_EH_FRAME) {
      image->ehFrameHdr = bias + ph.p_vaddr;
    } else if (ph.p_type == PT_NOTE && image->uuid[0] == 0) {
      unsigned char notes[512];
      // At most 512 bytes of notes are read; a build-id lying beyond that is not found.
      const std::size_t length = ph.p_memsz < sizeof notes ? ph.p_memsz : sizeof notes;
      // NOLINTNEXTLINE(performance-no-int-to-ptr): reads the image at an address the loader gave
      if (!read(reinterpret_cast<const void*>(bias + ph.p_vaddr), notes, length)) continue;
      for (std::size_t off = 0; off + sizeof(ElfW(Nhdr)) <= length;) {
        ElfW(Nhdr) note;
        std::memcpy(&note, notes + off, sizeof note);
        const std::size_t nameAt = off + sizeof note;
        // Names and descriptors are padded to 4 bytes, so a 3-byte name takes 4.
        const std::size_t descAt = nameAt + ((note.n_namesz + 3) & ~3u);
        const std::size_t next = descAt + ((note.n_descsz + 3) & ~3u);
        // Stops on a note running past the copied bytes or on a wrapped offset that fails to move
        // forward.
        if (next > length || next <= off) break;
        // The build-id note's name is "GNU" plus its terminator, 4 bytes.
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
            std::memcmp(notes + nameAt, "GNU", 4) == 0) {
          hexBuildId(notes + descAt, note.n_descsz, image->uuid);
          break;
        }
        off = next;
      }
    }
  }
  // Needs a loadable segment and an executable end above the base. Otherwise the image is not
  // described.
  if (image->base == 0 || textEnd <= image->base) return false;
  image->size = textEnd - image->base;
  return true;
}

}  // namespace detail

using detail::describeImage;
using detail::gFacts;

int captureSignal() { return gFacts.captureSignal; }

pid_t currentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

int listThreads(pid_t* out, int max) {
  const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  // getdents64 records hold 8-byte fields, hence the aligned buffer.
  alignas(8) char buf[4096];
  int count = 0;
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      // Mirrors the kernel's linux_dirent64 layout, in which the name starts after the type byte.
      struct Dirent {
        std::uint64_t ino;
        std::int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const auto* entry = reinterpret_cast<const Dirent*>(buf + off);
      const char* name = entry->name;
      // Only numeric names are thread ids, which skips "." and "..". Entries beyond max are still
      // walked but not stored.
      if (*name >= '0' && *name <= '9' && count < max) {
        out[count++] = static_cast<pid_t>(parseUnsigned(name));
      }
      off += entry->reclen;
    }
  }
  close(fd);
  return count;
}

bool readMemory(const void* address, void* dest, std::size_t length) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  // Rejects the first page and any range that wraps past the top of the address space.
  if (at < 4096 || at + length < at) return false;
  if (length == 0) return true;
  if (!gFacts.useProbe) {
    iovec local{dest, length};
    iovec remote{const_cast<void*>(address), length};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length);
  }
  if (gFacts.probe[1] < 0) return false;
  // The kernel refuses with EFAULT to write from memory this process cannot read.
  for (std::size_t done = 0; done < length;) {
    // The pipe is drained after each chunk, so a chunk of at most 4096 bytes fits in the pipe.
    const std::size_t chunk = length - done < 4096 ? length - done : 4096;
    const ssize_t written = write(gFacts.probe[1], static_cast<const char*>(address) + done, chunk);
    // A failed write, for example EFAULT on unreadable memory, fails the whole read.
    if (written <= 0) return false;
    const ssize_t got =
        read(gFacts.probe[0], static_cast<char*>(dest) + done, static_cast<std::size_t>(written));
    if (got != written) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

bool suspendOtherThreads(ThreadSet* set, int waitMilliseconds) {
  bool idle = false;
  // gBusy admits one capture at a time; a second caller gets false and touches nothing.
  if (set == nullptr || !gBusy.compare_exchange_strong(idle, true)) return false;
  const int n = listThreads(set->tids, kMaxThreads);
  set->count = n < 0 ? 0 : n;
  const pid_t me = currentThreadId();
  const pid_t pid = getpid();
  for (int i = 0; i < set->count; ++i) {
    set->captured[i] = false;
    std::memset(&set->contexts[i], 0, sizeof set->contexts[i]);
    // Slots are reset before gSet is published, so no handler sees a stale request.
    gSlot[i].store(0);
  }
  // Published only once tids and count are filled, so a handler that loads the set with acquire
  // reads a whole list.
  gSet.store(set, std::memory_order_release);
  for (int i = 0; i < set->count; ++i) {
    // The caller's own slot stays 0 and is never waited on.
    if (set->tids[i] == me || gFacts.captureSignal == 0) continue;
    gSlot[i].store(1, std::memory_order_release);
    // The slot is set to 1 before the signal is sent, so the handler finds the request. A failed
    // send takes the request back.
    if (syscall(SYS_tgkill, pid, set->tids[i], gFacts.captureSignal) != 0) gSlot[i].store(0);
  }
  const std::int64_t deadline = nowMillis() + waitMilliseconds;
  bool all = true;
  for (int i = 0; i < set->count; ++i) {
    for (;;) {
      const int state = gSlot[i].load(std::memory_order_acquire);
      if (state == 2) {
        set->captured[i] = true;
        break;
      }
      // Slot 0 means the thread was the caller, could not be signalled or was withdrawn; it is
      // passed over without waiting.
      if (state == 0) break;
      const std::int64_t left = deadline - nowMillis();
      if (left <= 0 && state == 1) {
        int asked = 1;
        // The withdrawal only succeeds while the thread has not started copying. If the handler
        // already moved the slot to 3, the loop waits for it to reach 2.
        if (gSlot[i].compare_exchange_strong(asked, 0)) {
          all = false;
          break;
        }
        continue;
      }
      // A thread already copying (state 3) is polled every millisecond, regardless of the
      // deadline.
      timespec ts{0, 1000000};
      if (state == 1)
        ts = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
      futex(&gSlot[i], FUTEX_WAIT_PRIVATE, state, &ts);
    }
  }
  // True unless some thread's request was withdrawn at the deadline.
  return all;
}

void resumeThreads(ThreadSet* set) {
  if (set == nullptr) return;
  // Changing the generation lets every parked handler's wait loop end.
  gRelease.fetch_add(1, std::memory_order_acq_rel);
  futex(&gRelease, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr);
  // A late signal now finds slot 0 and does nothing.
  for (int i = 0; i < set->count; ++i) gSlot[i].store(0);
  ThreadSet* expected = set;
  // gBusy is freed only when the set being resumed is the published one.
  if (gSet.compare_exchange_strong(expected, nullptr)) gBusy.store(false);
}

bool findImageInLinkMap(std::uintptr_t address, ImageInfo* out) {
  if (out == nullptr || address < 4096) return false;
  r_debug* debug = nullptr;
  // The executable's dynamic section holds the loader's r_debug in DT_DEBUG. _r_debug is used when
  // it is absent.
  for (const ElfW(Dyn)* dyn = _DYNAMIC; dyn != nullptr && dyn->d_tag != DT_NULL; ++dyn) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the dynamic section holds it as an address
    if (dyn->d_tag == DT_DEBUG) debug = reinterpret_cast<r_debug*>(dyn->d_un.d_ptr);
  }
  if (debug == nullptr) debug = &_r_debug;
  r_debug snapshot;
  if (!readMemory(debug, &snapshot, sizeof snapshot)) return false;
  const link_map* node = snapshot.r_map;
  // At most 4096 link-map entries are visited.
  for (int guard = 0; node != nullptr && guard < 4096; ++guard) {
    link_map entry;
    if (!readMemory(node, &entry, sizeof entry)) return false;
    char first = 0;
    // If this read fails, first stays 0 and the entry is treated as the executable.
    readMemory(entry.l_name, &first, 1);
    ImageInfo image;
    bool described = false;
    if (first == 0 && gFacts.mainPhdr != 0) {
      // The executable: its bias is where its program headers lie minus where they say they lie.
      for (std::size_t i = 0; i < gFacts.mainPhnum; ++i) {
        ElfW(Phdr) ph;
        // NOLINTNEXTLINE(performance-no-int-to-ptr): reads the image at an address the loader gave
        if (!readMemory(reinterpret_cast<const void*>(gFacts.mainPhdr + i * sizeof ph), &ph,
                        sizeof ph))
          break;
        if (ph.p_type == PT_PHDR) {
          // Example: headers at 0x555555554040 whose PT_PHDR says 0x40 give the bias
          // 0x555555554000.
          described = describeImage(gFacts.mainPhdr - ph.p_vaddr, gFacts.mainPhdr, gFacts.mainPhnum,
                                    &image);
          break;
        }
      }
      image.path = gFacts.exePath;
    } else {
      ElfW(Ehdr) header;
      // NOLINTNEXTLINE(performance-no-int-to-ptr): reads the image at an address the loader gave
      if (readMemory(reinterpret_cast<const void*>(entry.l_addr), &header, sizeof header) &&
          std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0) {
        described =
            describeImage(entry.l_addr, entry.l_addr + header.e_phoff, header.e_phnum, &image);
      }
      image.path = entry.l_name;
    }
    if (described && address >= image.base && address < image.base + image.size) {
      *out = image;
      return true;
    }
    node = entry.l_next;
  }
  return false;
}

bool readProcessStats(ProcessStats* out) {
  if (out == nullptr) return false;
  char buf[4096];
  std::size_t length = 0;
  if (!readFile("/proc/self/stat", buf, sizeof buf, &length)) return false;
  // The command name may contain spaces and parentheses, so fields are found after the last ')'.
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr) return false;
  ++p;
  // Fields after the command name start at field 3 (state).
  std::uint64_t fields[25] = {};
  for (int field = 3; field <= 24 && *p != 0; ++field) {
    while (*p == ' ') ++p;
    const char* q = p;
    // Field 3, the state, is a letter and parses as 0. Fields 14, 15, 23 and 24 are user ticks,
    // system ticks, virtual bytes and resident pages.
    fields[field] = parseUnsigned(q);
    while (*p != ' ' && *p != 0) ++p;
  }
  const auto ticks = static_cast<std::uint64_t>(gFacts.clockTicks);
  // Ticks become microseconds: 250 ticks at 100 per second give 2500000.
  out->userMicros = fields[14] * 1000000 / ticks;
  out->systemMicros = fields[15] * 1000000 / ticks;
  out->virtualBytes = fields[23];
  out->residentBytes = fields[24] * static_cast<std::uint64_t>(gFacts.pageSize);
  if (!readFile("/proc/meminfo", buf, sizeof buf, &length)) return false;
  // /proc/meminfo reports kB, hence the multiplication by 1024. A missing key gives 0.
  out->activeBytes = valueAfter(buf, "Active:") * 1024;
  out->inactiveBytes = valueAfter(buf, "Inactive:") * 1024;
  out->wiredBytes = valueAfter(buf, "Unevictable:") * 1024;
  out->freeBytes = valueAfter(buf, "MemFree:") * 1024;
  return true;
}

bool readStorage(int folder, std::uint64_t* freeBytes, std::uint64_t* totalBytes) {
  struct statfs info {};
  if (folder < 0 || fstatfs(folder, &info) != 0) return false;
  *freeBytes = static_cast<std::uint64_t>(info.f_bsize) * info.f_bavail;
  *totalBytes = static_cast<std::uint64_t>(info.f_bsize) * info.f_blocks;
  return true;
}

bool tracerAttached() {
  char buf[4096];
  std::size_t length = 0;
  if (!readFile("/proc/self/status", buf, sizeof buf, &length)) return false;
  // A missing TracerPid line also reads as 0 and gives false.
  return valueAfter(buf, "TracerPid:") != 0;
}

bool threadName(pid_t tid, char* out, std::size_t max) {
  if (out == nullptr || max == 0) return false;
  out[0] = 0;
  char path[64] = "/proc/self/task/";
  char digits[16];
  int d = 0;
  auto value = static_cast<unsigned>(tid);
  // The id is formatted by hand, digits reversed and then copied back in order: 1234 gives
  // "/proc/self/task/1234/comm".
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && d < 15);
  std::size_t at = std::strlen(path);
  while (d > 0) path[at++] = digits[--d];
  // Copies 6 bytes so the path's terminator is included.
  std::memcpy(path + at, "/comm", 6);
  std::size_t length = 0;
  char buf[80];
  if (!readFile(path, buf, sizeof buf, &length)) return false;
  if (length > 0 && buf[length - 1] == '\n') buf[--length] = 0;
  // Longer names are cut to max-1 bytes so the terminator fits.
  if (length >= max) length = max - 1;
  std::memcpy(out, buf, length);
  out[length] = 0;
  return true;
}

const char* abortMessage() {
  if (gFacts.abortMessage == nullptr) return nullptr;
  const char* message = nullptr;
  // The pointer itself is read through readMemory, so an unreadable slot gives nullptr instead of
  // a fault.
  if (!readMemory(gFacts.abortMessage, &message, sizeof message) || message == nullptr)
    return nullptr;
  // glibc keeps { unsigned size; char text[]; }.
  return message + sizeof(unsigned);
}

}  // namespace tw::machine
