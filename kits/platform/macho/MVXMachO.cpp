/*
 * Reads Mach-O images, either a file mapped read-only from disk or an image already loaded in the
 * process. MVXMachOFile owns a descriptor and a mapping; slices are non-owning views (header
 * pointer, size, CPU type) into that mapping or into loaded memory. Fat files are split into one
 * slice per architecture record, and thin files give a single slice. Slice functions parse the
 * header to reach the load commands, and the decoders read individual commands by offset.
 */
#include "kits/platform/macho/MVXMachO.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kits/platform/macho/crashtime/MachOImageList.h"

using namespace tw::macho;

namespace {

// Fat headers and their records are big-endian whichever magic was read. The bytes 00 00 00 02
// give 2.
uint32_t loadBigEndian32(const void* p, size_t offset) {
  const uint8_t* b = bytes(p) + offset;
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}

struct Architecture {
  int32_t cpuType;
  int32_t cpuSubtype;
  const char* name;
};

// Our architecture table, named as the LLVM tools name the slices.
constexpr Architecture kArchitectures[] = {
    {kCpuTypeX86, 3, "i386"},        {kCpuTypeX86_64, 3, "x86_64"},
    {kCpuTypeX86_64, 8, "x86_64h"},  {CPU_TYPE_ARM, 5, "armv4t"},
    {CPU_TYPE_ARM, 6, "armv6"},      {CPU_TYPE_ARM, 7, "armv5e"},
    {CPU_TYPE_ARM, 8, "xscale"},     {CPU_TYPE_ARM, 9, "armv7"},
    {CPU_TYPE_ARM, 11, "armv7s"},    {CPU_TYPE_ARM, 12, "armv7k"},
    {CPU_TYPE_ARM, 14, "armv6m"},    {CPU_TYPE_ARM, 15, "thumbv7m"},
    {CPU_TYPE_ARM, 16, "thumbv7em"}, {CPU_TYPE_ARM64, 0, "arm64"},
    {CPU_TYPE_ARM64, 2, "arm64e"},   {kCpuTypeArm64_32, 1, "arm64_32"},
    {kCpuTypePowerPC, 0, "ppc"},     {kCpuTypePowerPC64, 0, "ppc64"},
};

// Capability bits are masked off before the table lookup, so an arm64e subtype with a high-byte
// flag set still matches "arm64e".
const char* tableArchitectureName(int32_t cpuType, int32_t cpuSubtype) {
  // A linker may set capability bits in the subtype's high byte (64-bit libraries, pointer
  // authentication); they do not change the architecture.
  uint32_t subtype = static_cast<uint32_t>(cpuSubtype) & ~kCpuSubtypeCapabilityMask;
  for (const Architecture& a : kArchitectures) {
    if (a.cpuType == cpuType && static_cast<uint32_t>(a.cpuSubtype) == subtype) return a.name;
  }
  return nullptr;
}

// Describes the architecture this code was compiled for; header and size are filled in later by
// MVXMachOSliceGetCurrent().
MVXMachOSliceRef localArchitecture() {
  MVXMachOSliceRef slice;
#if defined(__x86_64__)
  slice.cpuType = kCpuTypeX86_64;
  slice.cpuSubtype = 3;
#elif defined(__aarch64__)
  slice.cpuType = CPU_TYPE_ARM64;
  slice.cpuSubtype = 0;
#elif defined(__i386__)
  slice.cpuType = kCpuTypeX86;
  slice.cpuSubtype = 3;
#endif
  return slice;
}

// A packed version keeps major in the top 16 bits and minor and patch in one byte each; 0x000A0F02
// gives 10.15.2.
MVXMachOVersion decodeVersion(uint32_t word) {
  return {word >> 16, (word >> 8) & 0xff, word & 0xff};
}

}  // namespace

// ----- files

bool MVXMachOFileInitWithPath(MVXMachOFile* file, const char* path) {
  // The file is reset to its empty state before any check, so a failed call leaves no stale
  // descriptor or mapping in it.
  if (!file || !path) return false;
  *file = MVXMachOFile{};
  // Non-blocking, so that a FIFO cannot stall the open before the regular-file test below.
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Rejects non-regular files and files under 16 bytes before mapping.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 16) {
    ::close(fd);
    return false;
  }
  void* mapping = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  // The descriptor stays open alongside the mapping until MVXMachOFileDestroy().
  file->fd = fd;
  file->size = st.st_size;
  file->mapping = mapping;
  return true;
}

bool MVXMachOFileInitWithCurrentExecutable(MVXMachOFile* file) {
  MVXMachOSliceRef slice = MVXMachOSliceGetCurrent();
  if (!slice.header) return false;
  const char* path = MVXMachOSliceGetExecutablePath(&slice);
  return path && MVXMachOFileInitWithPath(file, path);
}

// Unmaps, closes and resets the file to its empty state; null is ignored.
void MVXMachOFileDestroy(MVXMachOFile* file) {
  if (!file) return;
  if (file->mapping && file->size > 0) {
    ::munmap(const_cast<void*>(file->mapping), static_cast<size_t>(file->size));
  }
  if (file->fd >= 0) ::close(file->fd);
  *file = MVXMachOFile{};
}

void MVXMachOFileEnumerateSlices(const MVXMachOFile* file, MVXMachOSliceBlock block) {
  if (!file || !file->mapping || file->size <= 0) return;
  MVXMachOEnumerateSlicesAtAddress(file->mapping, block, static_cast<uint64_t>(file->size));
}

// A buffer under four bytes gives magic 0, so it falls through to the thin path. The block is
// still called, with a slice whose header is not parsed.
void MVXMachOEnumerateSlicesAtAddress(const void* start, MVXMachOSliceBlock block, uint64_t size) {
  if (!start || !block) return;
  uint32_t magic = size >= sizeof(uint32_t) ? load32(start, 0) : 0;
  if (magic == FAT_MAGIC || magic == FAT_CIGAM) {
    if (!fits(size, 0, sizeof(FatHeader))) return;
    // The record count is trusted only as far as each record fits in the buffer; the first record
    // that would run past the end ends the walk.
    uint32_t count = loadBigEndian32(start, offsetof(FatHeader, nfatArch));
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t record = sizeof(FatHeader) + uint64_t{i} * sizeof(FatArch);
      if (!fits(size, record, sizeof(FatArch))) return;
      uint32_t offset = loadBigEndian32(start, record + offsetof(FatArch, offset));
      // A record pointing outside the file names no bytes that could be read.
      if (offset >= size) continue;
      MVXMachOSliceRef slice;
      slice.header = bytes(start) + offset;
      // The CPU type is the record's first field, which is why it is read at the record's own
      // offset.
      slice.cpuType = static_cast<int32_t>(loadBigEndian32(start, record));
      slice.cpuSubtype =
          static_cast<int32_t>(loadBigEndian32(start, record + offsetof(FatArch, cpuSubtype)));
      // The record's size is clamped to the bytes left after the slice's start. For a 1000-byte
      // file, offset 900 and a stated size of 400, the slice is 100 bytes.
      slice.size = std::min<uint64_t>(loadBigEndian32(start, record + offsetof(FatArch, size)),
                                      size - offset);
      block(slice);
    }
    return;
  }
  MVXMachOSliceRef slice;
  slice.header = start;
  slice.size = size;
  Header h;
  // A header that does not parse leaves the CPU fields at their defaults and still reaches the
  // block.
  if (parseHeader(slice, &h)) {
    slice.cpuType = h.cpuType;
    slice.cpuSubtype = h.cpuSubtype;
  }
  block(slice);
}

// The walk visits every slice, so the last slice whose name matches is returned; without a match
// the slice is empty.
MVXMachOSliceRef MVXMachOFileSliceForArchitectureName(const MVXMachOFile* file, const char* name) {
  MVXMachOSliceRef found;
  if (!file || !name) return found;
  MVXMachOFileEnumerateSlices(file, [&](MVXMachOSliceRef slice) {
    if (std::strcmp(MVXMachOSliceGetArchitectureName(slice), name) == 0) found = slice;
  });
  return found;
}

// ----- slices

void MVXMachOSliceReadHeader(MVXMachOSliceRef* slice, const void** firstCommand, uint32_t* ncmds) {
  // Outputs are cleared first, so callers see null and zero when the header does not parse. A
  // successful parse also records the slice's CPU type and subtype.
  if (firstCommand) *firstCommand = nullptr;
  if (ncmds) *ncmds = 0;
  Header h;
  if (!slice || !parseHeader(*slice, &h)) return;
  slice->cpuType = h.cpuType;
  slice->cpuSubtype = h.cpuSubtype;
  if (firstCommand) *firstCommand = bytes(slice->header) + h.headerSize;
  if (ncmds) *ncmds = h.ncmds;
}

// These four are compared on the full subtype, so a subtype with capability bits set falls through
// to the masked table lookup.
const char* MVXMachOSliceGetArchitectureName(MVXMachOSliceRef slice) {
  // The four names the kits report for their own builds, compared on the whole subtype.
  if (slice.cpuType == CPU_TYPE_ARM) {
    if (slice.cpuSubtype == 11) return "armv7s";
    if (slice.cpuSubtype == 12) return "armv7k";
  } else if (slice.cpuType == CPU_TYPE_ARM64) {
    if (slice.cpuSubtype == 0) return "arm64";
    if (slice.cpuSubtype == 2) return "arm64e";
  }
  const char* name = tableArchitectureName(slice.cpuType, slice.cpuSubtype);
  return name ? name : "unknown";
}

// When the main executable is not found, the slice carries only the architecture and no header.
MVXMachOSliceRef MVXMachOSliceGetCurrent() {
  MVXMachOSliceRef slice = localArchitecture();
  tw::MachOImage image;
  if (tw::MachOImageList::mainExecutable(&image)) {
    slice.header = image.header;
    slice.size = image.size;
  }
  return slice;
}

// The process image list is asked first, and dladdr is the fallback. The returned path belongs to
// those sources and is not copied.
const char* MVXMachOSliceGetExecutablePath(const MVXMachOSliceRef* slice) {
  if (!slice || !slice->header) return nullptr;
  tw::MachOImage image;
  if (tw::MachOImageList::imageContaining(slice->header, &image)) return image.path;
  Dl_info info;
  if (::dladdr(slice->header, &info) != 0 && info.dli_fname) return info.dli_fname;
  return nullptr;
}

void MVXMachOSliceEnumerateLoadCommands(MVXMachOSliceRef* slice, MVXMachOLoadCommandBlock block) {
  if (!slice || !block || !slice->header) return;
  const void* first = nullptr;
  uint32_t count = 0;
  // Fills in the slice's CPU fields, and a header with no load commands ends here.
  MVXMachOSliceReadHeader(slice, &first, &count);
  Header h;
  if (!first || count == 0 || !parseHeader(*slice, &h)) return;
  // The callback returns true after every command, so this wrapper never stops the walk early.
  walkCommands(slice, h, [&](uint32_t cmd, uint32_t cmdsize, const void* command) {
    block(cmd, cmdsize, command);
    return true;
  });
}

// Returns false without touching *data when the section is missing or lies outside the slice.
bool MVXMachOSliceGetSectionData(const MVXMachOSliceRef* slice, const char* segname,
                                 const char* sectname, const void** data) {
  MVXMachOSection section;
  if (!data || !MVXMachOSliceGetSectionByName(slice, segname, sectname, &section)) return false;
  // Section bytes named by a file must lie inside the slice.
  if (!fits(slice->size, section.offset, section.size)) return false;
  *data = bytes(slice->header) + section.offset;
  return true;
}

// ----- command decoders

const uint8_t* MVXMachOGetUUID(const void* command) {
  // Points at the UUID bytes inside the command itself, with no copy made.
  return command ? bytes(command) + offsetof(UUIDCommand, uuid) : nullptr;
}

const char* MVXMachOGetDylibName(const void* command) {
  if (!command) return nullptr;
  // The name lies inside the command, at the offset stored in the command.
  return reinterpret_cast<const char*>(command) +
         load32(command, offsetof(DylibCommand, nameOffset));
}

bool MVXMachOIsEncrypted(const void* command) {
  // A non-zero cryptid counts as encrypted.
  return command && load32(command, offsetof(EncryptionInfoCommand, cryptid)) != 0;
}

MVXMachOVersion MVXMachOGetMinimumOSVersion(const void* command) {
  return command ? decodeVersion(load32(command, offsetof(VersionMinCommand, version)))
                 : MVXMachOVersion{};
}

MVXMachOVersion MVXMachOGetLinkedSDKVersion(const void* command) {
  return command ? decodeVersion(load32(command, offsetof(VersionMinCommand, sdk)))
                 : MVXMachOVersion{};
}

// Only LC_SEGMENT_64 and LC_SEGMENT are decoded, and any other command gives an empty segment. The
// name is copied as its 16 raw bytes.
MVXMachOSegment MVXMachOGetSegmentInfo(const void* command) {
  MVXMachOSegment segment;
  if (!command) return segment;
  uint32_t cmd = load32(command, offsetof(LoadCommand, cmd));
  if (cmd == LC_SEGMENT_64) {
    std::memcpy(segment.segname, bytes(command) + offsetof(SegmentCommand64, segname), 16);
    segment.vmaddr = load64(command, offsetof(SegmentCommand64, vmaddr));
    segment.vmsize = load64(command, offsetof(SegmentCommand64, vmsize));
  } else if (cmd == LC_SEGMENT) {
    std::memcpy(segment.segname, bytes(command) + offsetof(SegmentCommand32, segname), 16);
    segment.vmaddr = load32(command, offsetof(SegmentCommand32, vmaddr));
    segment.vmsize = load32(command, offsetof(SegmentCommand32, vmsize));
  }
  return segment;
}

// ----- text

std::string MVXMachOFormatUUID(const uint8_t* uuid) {
  // Writes the 16 bytes as 32 lowercase hex digits with no dashes, and returns an empty string for
  // null.
  if (!uuid) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  for (size_t i = 0; i < 16; ++i) {
    text[2 * i] = kHex[uuid[i] >> 4];
    text[2 * i + 1] = kHex[uuid[i] & 0xf];
  }
  return text;
}

// Formats as "major.minor.patch", for example "10.15.2".
std::optional<std::string> MVXMachOFormatVersion(const MVXMachOVersion* version) {
  if (!version) return std::nullopt;
  return std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
         std::to_string(version->patch);
}
