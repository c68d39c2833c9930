#pragma once
// The Mach-O reader's crash-time half: the format's layouts, the bounded load-command walk and
// the look-ups the stack walk makes in an image laid out in memory (its slice, its sections, its
// unwind tables). Built into an archive of its own, with tw::MachOImageList, that the crash-time
// symbol check reads whole: everything here allocates nothing, takes no lock and calls only
// async-signal-safe functions. The rest of the reader is kits/platform/macho/MVXMachO.h.
//
// No shared state; records are owned by the caller; any thread.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kits/platform/macho/crashtime/FunctionRef.h"

// ----- on-disk constants that decide the reader's branches

inline constexpr uint32_t FAT_MAGIC = 0xcafebabe;
inline constexpr uint32_t FAT_CIGAM = 0xbebafeca;
inline constexpr uint32_t MH_MAGIC = 0xfeedface;
inline constexpr uint32_t MH_CIGAM = 0xcefaedfe;
inline constexpr uint32_t MH_MAGIC_64 = 0xfeedfacf;
inline constexpr uint32_t MH_CIGAM_64 = 0xcffaedfe;

inline constexpr int32_t CPU_ARCH_ABI64 = 0x01000000;
inline constexpr int32_t CPU_TYPE_ARM = 12;
inline constexpr int32_t CPU_TYPE_ARM64 = CPU_TYPE_ARM | CPU_ARCH_ABI64;

inline constexpr uint32_t LC_SEGMENT = 0x1;
inline constexpr uint32_t LC_LOAD_DYLIB = 0xc;
inline constexpr uint32_t LC_SEGMENT_64 = 0x19;
inline constexpr uint32_t LC_UUID = 0x1b;
inline constexpr uint32_t LC_ENCRYPTION_INFO = 0x21;
inline constexpr uint32_t LC_VERSION_MIN_MACOSX = 0x24;
inline constexpr uint32_t LC_VERSION_MIN_IPHONEOS = 0x25;
inline constexpr uint32_t LC_VERSION_MIN_TVOS = 0x2f;
inline constexpr uint32_t LC_VERSION_MIN_WATCHOS = 0x30;

namespace tw::macho {

// The rest of the format this reader needs, with the layouts it reads. Every field is read with
// memcpy at its offset (slices and commands in a file need not be aligned).
inline constexpr int32_t kCpuTypeX86 = 7;
inline constexpr int32_t kCpuTypeX86_64 = kCpuTypeX86 | CPU_ARCH_ABI64;
inline constexpr int32_t kCpuTypeArm64_32 = CPU_TYPE_ARM | 0x02000000;
inline constexpr int32_t kCpuTypePowerPC = 18;
inline constexpr int32_t kCpuTypePowerPC64 = kCpuTypePowerPC | CPU_ARCH_ABI64;
// The high byte of a subtype carries capability bits (pointer authentication, 64-bit libraries).
inline constexpr uint32_t kCpuSubtypeCapabilityMask = 0xff000000;
inline constexpr uint32_t kFileTypeObject = 0x1;  // MH_OBJECT: all sections in one segment

struct FatHeader {  // big-endian
  uint32_t magic;
  uint32_t nfatArch;
};
struct FatArch {  // big-endian
  int32_t cpuType;
  int32_t cpuSubtype;
  uint32_t offset;
  uint32_t size;
  uint32_t align;
};
struct MachHeader {  // host order; the 64-bit header adds a reserved word
  uint32_t magic;
  int32_t cpuType;
  int32_t cpuSubtype;
  uint32_t fileType;
  uint32_t ncmds;
  uint32_t sizeofcmds;
  uint32_t flags;
};
inline constexpr uint32_t kHeaderSize32 = 28;
inline constexpr uint32_t kHeaderSize64 = 32;

struct LoadCommand {
  uint32_t cmd;
  uint32_t cmdsize;
};
struct SegmentCommand32 {
  uint32_t cmd, cmdsize;
  char segname[16];
  uint32_t vmaddr, vmsize, fileoff, filesize;
  int32_t maxprot, initprot;
  uint32_t nsects, flags;
};
struct SegmentCommand64 {
  uint32_t cmd, cmdsize;
  char segname[16];
  uint64_t vmaddr, vmsize, fileoff, filesize;
  int32_t maxprot, initprot;
  uint32_t nsects, flags;
};
struct Section32 {
  char sectname[16];
  char segname[16];
  uint32_t addr, size, offset, align, reloff, nreloc, flags, reserved1, reserved2;
};
struct Section64 {
  char sectname[16];
  char segname[16];
  uint64_t addr, size;
  uint32_t offset, align, reloff, nreloc, flags, reserved1, reserved2, reserved3;
};
struct UUIDCommand {
  uint32_t cmd, cmdsize;
  uint8_t uuid[16];
};
struct DylibCommand {
  uint32_t cmd, cmdsize;
  uint32_t nameOffset;  // from the start of the command
  uint32_t timestamp, currentVersion, compatibilityVersion;
};
struct EncryptionInfoCommand {
  uint32_t cmd, cmdsize;
  uint32_t cryptoff, cryptsize, cryptid;
};
struct VersionMinCommand {
  uint32_t cmd, cmdsize;
  uint32_t version, sdk;  // packed major.minor.patch: 16.8.8 bits
};

static_assert(sizeof(FatArch) == 20 && sizeof(MachHeader) == kHeaderSize32);
static_assert(sizeof(SegmentCommand32) == 56 && sizeof(SegmentCommand64) == 72);
static_assert(sizeof(Section32) == 68 && sizeof(Section64) == 80);
static_assert(sizeof(UUIDCommand) == 24 && sizeof(DylibCommand) == 24);
static_assert(sizeof(EncryptionInfoCommand) == 20 && sizeof(VersionMinCommand) == 16);

// Bytes readable from a slice's header when the slice is an image laid out in memory rather than
// a part of a mapped file: the walk then trusts the header's own sizes.
inline constexpr uint64_t kUnboundedSize = UINT64_MAX;

}  // namespace tw::macho

struct MVXMachOSliceRef {
  const void* header = nullptr;  // mach_header or mach_header_64
  int32_t cpuType = 0;
  int32_t cpuSubtype = 0;
  // Bytes readable from `header`: the slice's extent inside a mapped file, or
  // tw::macho::kUnboundedSize for an image laid out in memory.
  uint64_t size = 0;
};

struct MVXMachOSection {
  uint64_t addr = 0;
  uint64_t size = 0;
  uint32_t offset = 0;
};

// ----- crash-time look-ups

// A slice over an image laid out in memory; a listed image (tw::MachOImageList) bounds it.
MVXMachOSliceRef MVXMachOSliceWithHeader(const void* header);
bool MVXMachOSliceIs64Bit(const MVXMachOSliceRef* slice);
bool MVXMachOSliceGetSectionByName(const MVXMachOSliceRef* slice, const char* segname,
                                   const char* sectname, MVXMachOSection* section);
// The addresses of a listed image's __eh_frame and __unwind_info, slid; left as they are for an
// image that is not listed or has no such section.
void MVXMachOSliceGetUnwindInformation(const MVXMachOSliceRef* slice, uintptr_t* ehFrame,
                                       uintptr_t* unwindInfo);

// ----- the walk under the reader's functions

namespace tw::macho {

inline const uint8_t* bytes(const void* p) { return static_cast<const uint8_t*>(p); }

inline uint32_t load32(const void* p, size_t offset) {
  uint32_t v;
  std::memcpy(&v, bytes(p) + offset, sizeof v);
  return v;
}

inline uint64_t load64(const void* p, size_t offset) {
  uint64_t v;
  std::memcpy(&v, bytes(p) + offset, sizeof v);
  return v;
}

// Whether `length` bytes at `offset` lie inside `available` bytes, without overflow.
inline bool fits(uint64_t available, uint64_t offset, uint64_t length) {
  return offset <= available && length <= available - offset;
}

struct Header {
  uint32_t headerSize = 0;
  int32_t cpuType = 0;
  int32_t cpuSubtype = 0;
  uint32_t fileType = 0;
  uint32_t ncmds = 0;
  uint32_t sizeofcmds = 0;
};

// Fields are read in host order for all four magic values, as the reader always has.
bool parseHeader(const MVXMachOSliceRef& slice, Header* h);

// The load-command walk, bounded by the header's sizeofcmds and the slice's extent; a command of
// a decoded kind too small for its layout is skipped. `visit` returns false to stop.
using CommandVisitor = tw::FunctionRef<bool(uint32_t cmd, uint32_t cmdsize, const void* command)>;
void walkCommands(const MVXMachOSliceRef* slice, const Header& h, CommandVisitor visit);

}  // namespace tw::macho
