#pragma once
// The Mach-O reader: plain functions over Mach-O files mapped read-only from disk (thin or fat)
// and over Mach-O images laid out in this process's memory (see tw::MachOImageList). They give
// the slices of a file by architecture, walk load commands and decode the few commands the kits
// need.
//
// Bytes from a file are untrusted: every slice, load command, section and name is bounded by the
// mapping, a command smaller than 8 bytes ends the walk, and a command of a decoded kind that is
// too small for its layout (or whose name does not end inside it) is not handed to the block, so
// the decoders below never read past a command the walk delivered.
//
// No shared state, no locks. The functions a crash handler calls, with the format's layouts and
// the load-command walk, are in crashtime/MachOCrashTime.h; the functions on slices, the walk and
// the command decoders here also allocate nothing, while the text formatters and the architecture
// lookup are for normal running. Records are owned by the caller; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "kits/platform/macho/crashtime/FunctionRef.h"
#include "kits/platform/macho/crashtime/MachOCrashTime.h"

// ----- records

struct MVXMachOFile {
  int32_t fd = -1;                // negative: none
  int64_t size = 0;               // the file's length
  const void* mapping = nullptr;  // read-only shared mapping of the whole file
};

struct MVXMachOSegment {
  char segname[16] = {};  // as in the command, not necessarily terminated
  uint64_t vmaddr = 0;
  uint64_t vmsize = 0;
};

struct MVXMachOVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
};

using MVXMachOSliceBlock = tw::FunctionRef<void(MVXMachOSliceRef slice)>;
using MVXMachOLoadCommandBlock =
    tw::FunctionRef<void(uint32_t cmd, uint32_t cmdsize, const void* command)>;

// ----- files

bool MVXMachOFileInitWithPath(MVXMachOFile* file, const char* path);
bool MVXMachOFileInitWithCurrentExecutable(MVXMachOFile* file);
void MVXMachOFileDestroy(MVXMachOFile* file);
void MVXMachOFileEnumerateSlices(const MVXMachOFile* file, MVXMachOSliceBlock block);
// `size`: bytes readable from `start` (kUnboundedSize for an image laid out in memory).
void MVXMachOEnumerateSlicesAtAddress(const void* start, MVXMachOSliceBlock block,
                                      uint64_t size = tw::macho::kUnboundedSize);
MVXMachOSliceRef MVXMachOFileSliceForArchitectureName(const MVXMachOFile* file, const char* name);

// ----- slices

void MVXMachOSliceReadHeader(MVXMachOSliceRef* slice, const void** firstCommand, uint32_t* ncmds);
const char* MVXMachOSliceGetArchitectureName(MVXMachOSliceRef slice);
MVXMachOSliceRef MVXMachOSliceGetCurrent();
const char* MVXMachOSliceGetExecutablePath(const MVXMachOSliceRef* slice);
void MVXMachOSliceEnumerateLoadCommands(MVXMachOSliceRef* slice, MVXMachOLoadCommandBlock block);
bool MVXMachOSliceGetSectionData(const MVXMachOSliceRef* slice, const char* segname,
                                 const char* sectname, const void** data);

// ----- command decoders (for commands the walk delivered)

const uint8_t* MVXMachOGetUUID(const void* command);
const char* MVXMachOGetDylibName(const void* command);
bool MVXMachOIsEncrypted(const void* command);
MVXMachOVersion MVXMachOGetMinimumOSVersion(const void* command);
MVXMachOVersion MVXMachOGetLinkedSDKVersion(const void* command);
MVXMachOSegment MVXMachOGetSegmentInfo(const void* command);

// ----- text (normal running only)

std::string MVXMachOFormatUUID(const uint8_t* uuid);
std::optional<std::string> MVXMachOFormatVersion(const MVXMachOVersion* version);
