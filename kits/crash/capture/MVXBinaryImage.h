#pragma once
// Binary-image tracking, its set-up and ordinary half: a lock-free table of the loaded images
// (base, size, unwind data) in the context's writable half, and the "load"/"unload" lines of
// "binary_images.mvxrecord" for symbolication at the next launch. The table is filled at set-up
// from the loader's list and kept current by MVXBinaryImageSync; crash-time code searches it
// (kits/crash/crashtime/MVXBinaryImageLookup.h).
//
// Table changes by compare-and-swap from any thread; file writes only on the binary-images queue.

#include <cstdint>
#include <string>

#include "kits/crash/crashtime/MVXBinaryImageLookup.h"
#include "kits/crash/crashtime/MVXCrashContext.h"

struct MVXBinaryImageDetails {
  char uuid[41] = {};
  bool encrypted = false;
  MVXBinaryImageNodeCopy node;
  std::string path;
};

void MVXBinaryImageInit();
// Brings the table and the record in line with the loader's current list (after dlopen/dlclose).
void MVXBinaryImageSync();
bool MVXBinaryImageFindImageForUUID(const char* uuid, MVXBinaryImageDetails* out);
bool MVXBinaryImageRecordExecutable(MVXFile* file);
bool MVXBinaryImageOpenIfNeeded(bool* opened);
void MVXBinaryImageCloseFile();
