#pragma once
// The crash-time half of binary-image tracking: finds an address's image in the lock-free table of
// loaded images that set-up fills (MVXBinaryImage.h), or, when the table misses it, in the loader's
// own link map. Async-signal-safe; any thread, signal handlers included.

#include <cstdint>

struct MVXBinaryImageNodeCopy {
  std::uintptr_t base = 0, size = 0, ehFrame = 0, unwindInfo = 0, crashInfo = 0;
};

bool MVXBinaryImageSafeFindImageForAddress(std::uintptr_t address, MVXBinaryImageNodeCopy* out);
bool MVXBinaryImageHasCompactUnwindInfo(const MVXBinaryImageNodeCopy* node);
