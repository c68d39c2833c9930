#pragma once
// platform/machine: what crash-time code needs from the kernel and the loader, on Linux.
// Threads come from /proc/self/task (read with raw getdents64), another thread's registers from
// a real-time capture signal whose handler parks the thread on a futex until it is released;
// memory is read through the kernel (process_vm_readv on our own pid, a pipe probe where that is
// refused); loaded images from dl_iterate_phdr and, at crash time, the loader's r_debug link map.
//
// Owned by nobody: plain functions over static storage prepared by machineInit(). The functions
// a signal handler may call are those of platform/machine/crashtime/MachineCrashTime.h; the ones
// below run in ordinary code.

#include "platform/machine/crashtime/MachineCrashTime.h"

namespace tw::machine {

// Set-up: the capture signal's handler and the memory-read probe. Idempotent.
bool machineInit();

// Calls fn for every loaded image (dl_iterate_phdr).
using ImageVisitor = void (*)(const ImageInfo& image, void* user);
void enumerateImages(ImageVisitor fn, void* user);

// Opens path's folder for readStorage (a descriptor kept for the process's life); -1 when it
// cannot be opened.
int openStorageFolder(const char* path);

}  // namespace tw::machine
