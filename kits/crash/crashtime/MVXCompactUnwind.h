/*
 * Declares the in-memory layouts the reader copies from the unwind table, the lookup context and
 * result, the encoding mode masks and the reader's entry points. The context is filled in two
 * stages: MVXCompactUnwindInit sets the section addresses and header, and MVXCompactUnwindLookup
 * sets the first-level fields that the second-level and register functions read.
 */
#pragma once
// Compact unwind: the x86_64 __TEXT,__unwind_info table of a Mach-O image laid out in memory. Finds
// the encoding of the function that holds a PC (compressed second-level pages only) and computes
// the caller's registers from it, handing DWARF-mode entries to the __eh_frame reader. The index
// and pages are read in place, the header and stack memory through MVXUnwindReadMemory.
//
// Crash-time code; the context is scratch inside MVXUnwindContext, owned by its walker.

#include <cstdint>

struct MVXUnwindContext;

// Seven 32-bit words matching the start of the section, read in one piece by Init.
struct MVXCompactUnwindHeader {
  uint32_t version;
  uint32_t commonEncodingsArraySectionOffset;
  uint32_t commonEncodingsArrayCount;
  uint32_t personalityArraySectionOffset;
  uint32_t personalityArrayCount;
  uint32_t indexSectionOffset;
  uint32_t indexCount;
};
// Keeps the struct exactly 28 bytes, the size Init reads.
static_assert(sizeof(MVXCompactUnwindHeader) == 28);

// One 12-byte index record, copied in place. functionOffset must stay first, because Lookup reads
// the next record's first word as its function offset.
struct MVXCompactUnwindFirstLevelEntry {
  uint32_t functionOffset;
  uint32_t secondLevelPagesSectionOffset;
  uint32_t lsdaIndexArraySectionOffset;
};

struct MVXCompactUnwindContext {
  // Address of the unwind info section; every section offset in the header is added to it.
  uintptr_t unwindInfo;
  // Address of the image's __eh_frame, used only for DWARF-mode encodings.
  uintptr_t ehFrame;
  // Image load address; function offsets in the index and pages are relative to it.
  uintptr_t loadAddress;
  MVXCompactUnwindHeader header;
  // Set by Lookup to the index entry covering the PC.
  MVXCompactUnwindFirstLevelEntry firstLevelEntry;
  // The following entry's function offset, which bounds the last function on that entry's pages.
  uint32_t nextFunctionOffset;
};

struct MVXCompactUnwindResult {
  uint32_t encoding;
  // Absolute addresses. functionEnd is exclusive, and the lookup checks functionStart <= pc <
  // functionEnd.
  uintptr_t functionStart;
  uintptr_t functionEnd;
};

// Bits 24 to 27 of an encoding select the mode; the remaining bits are read differently for each
// mode.
inline constexpr uint32_t kMVXCompactModeMask = 0x0F000000;
inline constexpr uint32_t kMVXCompactModeFrame = 0x01000000;
inline constexpr uint32_t kMVXCompactModeFramelessImmediate = 0x02000000;
inline constexpr uint32_t kMVXCompactModeFramelessIndirect = 0x03000000;
inline constexpr uint32_t kMVXCompactModeDwarf = 0x04000000;
// Frameless encodings save at most six registers, numbered 1 to 6 by the permutation decoding.
inline constexpr uint32_t kMVXCompactMaxRegisters = 6;

bool MVXCompactUnwindInit(MVXCompactUnwindContext* context, uintptr_t unwindInfo, uintptr_t ehFrame,
                          uintptr_t loadAddress);
bool MVXCompactUnwindLookupAndCompute(MVXCompactUnwindContext* context,
                                      MVXUnwindContext* unwindContext);
bool MVXCompactUnwindLookup(MVXCompactUnwindContext* context, uintptr_t pc,
                            MVXCompactUnwindResult* result);
bool MVXCompactUnwindLookupSecondLevel(MVXCompactUnwindContext* context, uintptr_t pc,
                                       MVXCompactUnwindResult* result);
bool MVXCompactUnwindLookupSecondLevelCompressed(MVXCompactUnwindContext* context, uintptr_t pc,
                                                 uintptr_t pageAddress,
                                                 MVXCompactUnwindResult* result);
bool MVXCompactUnwindLookupSecondLevelRegular(MVXCompactUnwindContext* context, uintptr_t pc,
                                              uintptr_t pageAddress,
                                              MVXCompactUnwindResult* result);
uint32_t MVXCompactUnwindGetTargetAddress(const MVXCompactUnwindContext* context, uintptr_t pc);

bool MVXCompactUnwindComputeRegisters(MVXCompactUnwindContext* context,
                                      const MVXCompactUnwindResult* result,
                                      MVXUnwindContext* unwindContext);
bool MVXCompactUnwindBPFrame(MVXCompactUnwindContext* context, const MVXCompactUnwindResult* result,
                             MVXUnwindContext* unwindContext);
bool MVXCompactUnwindFrameless(MVXCompactUnwindContext* context,
                               const MVXCompactUnwindResult* result,
                               MVXUnwindContext* unwindContext);
bool MVXCompactUnwindComputeStackSize(uint32_t encoding, uintptr_t functionStart,
                                      uint32_t* stackSize);
bool MVXCompactUnwindDecompressPermutation(uint32_t encoding, uint32_t values[6]);
bool MVXCompactUnwindRemapRegisters(const uint32_t values[6], uint32_t count,
                                    uint32_t registers[6]);
bool MVXCompactUnwindRestoreRegisters(MVXUnwindContext* unwindContext, uint32_t encoding,
                                      const uint32_t registers[6], uint32_t count,
                                      uintptr_t* location);
bool MVXCompactUnwindDwarfFrame(MVXCompactUnwindContext* context, uint32_t fdeOffset,
                                MVXUnwindContext* unwindContext);
