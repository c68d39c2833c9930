/*
 * Maps a code address to the image that contains it. The shared image table is searched first and
 * the loader's link map second, and the image's range and section addresses are copied into a node
 * the caller owns.
 */
#include "kits/crash/crashtime/MVXBinaryImageLookup.h"

#include "kits/crash/crashtime/MVXCrashContext.h"
#include "platform/machine/crashtime/MachineCrashTime.h"

bool MVXBinaryImageSafeFindImageForAddress(std::uintptr_t address, MVXBinaryImageNodeCopy* out) {
  MVXWritableContext* rw = gMVXContext.writable;
  if (!MVXContextIsInitialized() || rw == nullptr || address == 0 || out == nullptr) return false;
  for (auto& node : rw->images) {
    const std::uintptr_t base = node.base.load(std::memory_order_acquire);
    const std::uintptr_t size = node.size.load(std::memory_order_acquire);
    // The range is half-open, and free nodes (base 0) are skipped: with base 0x1000 and size
    // 0x200, 0x11FF matches and 0x1200 does not.
    if (base != 0 && address >= base && address < base + size) {
      *out = {base, size, node.ehFrame.load(), node.unwindInfo.load(), node.crashInfo.load()};
      return true;
    }
  }
  // Loaded after the table was last brought up to date: ask the loader's link map.
  tw::machine::ImageInfo image;
  if (!tw::machine::findImageInLinkMap(address, &image)) return false;
  *out = {image.base, image.size, image.ehFrameHdr, 0, 0};
  return true;
}

bool MVXBinaryImageHasCompactUnwindInfo(const MVXBinaryImageNodeCopy* node) {
  return node != nullptr && node->unwindInfo != 0;
}
