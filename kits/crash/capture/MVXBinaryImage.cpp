/*
 * Tracks loaded images for crash reports in two forms: a fixed array of atomic nodes in the
 * writable crash context holding base, size and eh-frame header, and a load/unload log file
 * written asynchronously on the binary-images queue. MVXBinaryImageInit clears both and records
 * every current image; MVXBinaryImageSync compares the current images with the nodes, unloading
 * vanished bases and loading new ones. A mutex-guarded map keeps each image's path and uuid for
 * its later unload record. Init and sync both end by waiting on the queue with an empty block, so
 * the queued records are written before they return.
 */
#include "kits/crash/capture/MVXBinaryImage.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "kits/crash/capture/MVXContext.h"
#include "kits/crash/crashtime/MVXSDKLog.h"
#include "kits/crash/crashtime/MVXUtilities.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/machine/Machine.h"

namespace {

std::vector<MVXBinaryImageDetails> currentImages() {
  std::vector<MVXBinaryImageDetails> images;
  tw::machine::enumerateImages(
      [](const tw::machine::ImageInfo& image, void* user) {
        MVXBinaryImageDetails d;
        std::memcpy(d.uuid, image.uuid, sizeof d.uuid);
        d.node.base = image.base;
        d.node.size = image.size;
        d.node.ehFrame = image.ehFrameHdr;
        // An image without a path is recorded with an empty one.
        d.path = image.path != nullptr ? image.path : "";
        static_cast<std::vector<MVXBinaryImageDetails>*>(user)->push_back(std::move(d));
      },
      &images);
  return images;
}

void recordSlice(const MVXBinaryImageDetails& d, const char* kind) {
  bool opened = false;
  // The file is closed only if this call opened it: during init a single open serves all records
  // queued between the open and the close blocks, while each later record opens and closes the
  // file itself.
  if (!MVXBinaryImageOpenIfNeeded(&opened)) return;
  MVXFile* file = &gMVXContext.writable->binaryImageFile;
  MVXFileWriteSectionStart(file, kind);
  MVXFileWriteHashStart(file);
  MVXFileWriteHashEntryString(file, "path", d.path.c_str());
  MVXFileWriteHashEntryString(file, "uuid", d.uuid);
  MVXFileWriteHashEntryUint64(file, "base", d.node.base);
  MVXFileWriteHashEntryUint64(file, "size", d.node.size);
  MVXFileWriteHashEnd(file);
  MVXFileWriteSectionEnd(file);
  if (opened) MVXBinaryImageCloseFile();
}

// The details of each tracked image by base, so that its unload is recorded under the path and
// build-id of its load: the loader has forgotten both by then. Never used at crash time.
// Guards trackedImages().
std::mutex gTrackedMutex;
std::map<std::uintptr_t, MVXBinaryImageDetails>& trackedImages() {
  // Never destroyed: a late unload may still look here while the process ends.
  static tw::NoDestructor<std::map<std::uintptr_t, MVXBinaryImageDetails>> images;
  return *images;
}

// Load: claims the first free node. Unload: clears the node's words before freeing its base, so a
// reader at crash time never matches an address against a half-released node.
void storeNode(const MVXBinaryImageDetails& d, bool load) {
  MVXWritableContext* rw = gMVXContext.writable;
  if (rw == nullptr) {
    MVXSDKLOG(3, "WARN  [%s:%d] Error: Writable context is NULL\n");
  } else {
    bool stored = false;
    for (auto& node : rw->images) {
      // A load looks for a free node, whose base is 0; an unload looks for the node holding the
      // image's base.
      std::uintptr_t expected = load ? 0 : d.node.base;
      if (node.base.load() != expected) continue;
      if (load) {
        // The compare-and-swap claims the node; if another thread took it first, the search moves
        // on. Size is stored last with release, so a reader that loads size with acquire sees the
        // other words.
        if (!node.base.compare_exchange_strong(expected, d.node.base)) continue;
        node.ehFrame.store(d.node.ehFrame);
        node.unwindInfo.store(0);
        node.crashInfo.store(0);
        node.size.store(d.node.size, std::memory_order_release);
      } else {
        node.size.store(0, std::memory_order_release);
        node.ehFrame.store(0);
        node.unwindInfo.store(0);
        node.crashInfo.store(0);
        if (!node.base.compare_exchange_strong(expected, 0)) {
          MVXSDKLOG(3, "WARN  [%s:%d] Error: Failed to swap during image unload\n");
          break;
        }
      }
      stored = true;
      break;
    }
    // Either every node was taken or no node held the base; the map and the log record below are
    // still updated.
    if (!stored) {
      MVXSDKLOG(3, "WARN  [%s:%d] Error: Unable to track a %s node %p\n",
                // NOLINTNEXTLINE(performance-no-int-to-ptr): logs an address as a pointer
                load ? "loaded" : "unloaded", reinterpret_cast<const void*>(d.node.base));
    }
  }
  {
    std::lock_guard lock(gTrackedMutex);
    if (load) {
      trackedImages()[d.node.base] = d;
    } else {
      trackedImages().erase(d.node.base);
    }
  }
  auto queue = MVXContextBinaryImagesQueue();
  // The record is written later on the queue; without a queue no record is written.
  if (queue) queue->async([d, load] { recordSlice(d, load ? "load" : "unload"); });
}

// An image missing from the map gets details carrying only its base and size.
MVXBinaryImageDetails trackedDetails(std::uintptr_t base, std::uintptr_t size) {
  std::lock_guard lock(gTrackedMutex);
  const auto found = trackedImages().find(base);
  if (found != trackedImages().end()) return found->second;
  MVXBinaryImageDetails unknown;
  unknown.node.base = base;
  unknown.node.size = size;
  return unknown;
}

}  // namespace

bool MVXBinaryImageOpenIfNeeded(bool* opened) {
  MVXWritableContext* rw = gMVXContext.writable;
  // opened reports whether this call opened the file, so the caller closes only what it opened.
  if (opened != nullptr) *opened = false;
  if (rw == nullptr || gMVXContext.readonly == nullptr) return false;
  if (MVXFileIsOpen(&rw->binaryImageFile)) return true;
  if (!MVXFileInitWithPath(&rw->binaryImageFile, gMVXContext.readonly->binaryImagesPath, true)) {
    MVXSDKLOG(3, "WARN  [%s:%d] Error: unable to open binary image log file\n");
    return false;
  }
  if (opened != nullptr) *opened = true;
  return true;
}

void MVXBinaryImageCloseFile() {
  if (gMVXContext.writable != nullptr) MVXFileClose(&gMVXContext.writable->binaryImageFile);
}

void MVXBinaryImageInit() {
  MVXWritableContext* rw = gMVXContext.writable;
  if (rw == nullptr) return;
  rw->binaryImageFile = MVXFile{};
  for (auto& node : rw->images) {
    node.base.store(0);
    node.size.store(0);
  }
  {
    std::lock_guard lock(gTrackedMutex);
    trackedImages().clear();
  }
  auto queue = MVXContextBinaryImagesQueue();
  if (queue) {
    const char* const function = __func__;  // the lambda below logs under this name
    queue->async([function] {
      const char* path = gMVXContext.readonly->binaryImagesPath;
      // A failed unlink only logs; the open below still runs.
      if (!MVXUnlinkIfExists(path)) {
        MVXSDKLOG_IN(function, 3, "WARN  [%s:%d] Unable to reset the binary image log file %s\n",
                     path);
      }
      if (!MVXFileInitWithPath(&gMVXContext.writable->binaryImageFile, path, true)) {
        MVXSDKLOG_IN(function, 3,
                     "WARN  [%s:%d] Error: Unable to open the binary image log file during init\n");
      }
    });
  }
  // The load records are queued after the open block, so they find the file open.
  for (const auto& image : currentImages()) storeNode(image, true);
  if (queue) {
    queue->async([] { MVXBinaryImageCloseFile(); });
    // Set-up waits for the first records, so a crash right after start still finds its images.
    queue->sync([] {});
  }
}

void MVXBinaryImageSync() {
  MVXWritableContext* rw = gMVXContext.writable;
  if (rw == nullptr) return;
  const auto images = currentImages();
  for (auto& node : rw->images) {
    const std::uintptr_t base = node.base.load();
    if (base == 0) continue;
    bool present = false;
    // Unloads are handled before loads, so a node freed here can be claimed by a new image in the
    // same pass.
    for (const auto& image : images) present = present || image.node.base == base;
    // The node's own size is passed so a base absent from the map still gets an unload record with
    // its size.
    if (!present) storeNode(trackedDetails(base, node.size.load()), false);
  }
  for (const auto& image : images) {
    bool known = false;
    for (auto& node : rw->images) known = known || node.base.load() == image.node.base;
    if (!known) storeNode(image, true);
  }
  // The records are on disk before the caller goes on to use the new image.
  if (auto queue = MVXContextBinaryImagesQueue()) queue->sync([] {});
}

bool MVXBinaryImageFindImageForUUID(const char* uuid, MVXBinaryImageDetails* out) {
  if (uuid == nullptr || out == nullptr) {
    MVXSDKLOG(3, "WARN  [%s:%d] null input\n");
    return false;
  }
  // A fresh snapshot is searched, not the nodes; the first image with an equal uuid wins.
  for (auto& image : currentImages()) {
    if (std::strcmp(image.uuid, uuid) == 0) {
      *out = std::move(image);
      return true;
    }
  }
  return false;
}

bool MVXBinaryImageRecordExecutable(MVXFile* file) {
  const auto images = currentImages();
  if (images.empty()) return false;
  // dl_iterate_phdr lists the executable first.
  const MVXBinaryImageDetails& exe = images.front();
  MVXFileWriteSectionStart(file, "executable");
  MVXFileWriteHashStart(file);
  // The architecture is a fixed string, not read from the image.
  MVXFileWriteHashEntryString(file, "architecture", "x86_64");
  MVXFileWriteHashEntryString(file, "uuid", exe.uuid);
  MVXFileWriteHashEntryUint64(file, "base", exe.node.base);
  MVXFileWriteHashEntryUint64(file, "size", exe.node.size);
  MVXFileWriteHashEntryBoolean(file, "encrypted", false);
  // ELF images carry no minimum or linked SDK version.
  MVXFileWriteHashEntryString(file, "minimum_sdk_version", nullptr);
  MVXFileWriteHashEntryString(file, "built_sdk_version", nullptr);
  MVXFileWriteHashEnd(file);
  MVXFileWriteSectionEnd(file);
  return true;
}
