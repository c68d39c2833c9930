/*
 * The crash-time half of the Mach-O reader. It parses a slice's header, walks its load commands
 * inside both the header's sizeofcmds and the slice's extent, and finds sections and unwind tables
 * of images laid out in this process. parseHeader fills the Header that walkCommands needs, and
 * walkCommands hands a command to the visitor only after wellFormed accepts its size.
 * MVXMachOSliceWithHeader bounds a slice by the tw::MachOImageList image that contains it.
 * MVXMachOSliceGetUnwindInformation needs the slice to start exactly at a listed image's header,
 * because only such an image supplies the slide.
 */
#include "kits/platform/macho/crashtime/MachOCrashTime.h"

#include <algorithm>

#include "kits/platform/macho/crashtime/MachOImageList.h"

namespace tw::macho {
namespace {

// Whether a command of a kind the decoders read is large enough for its layout, so that a
// delivered command never makes a decoder read past its end.
bool wellFormed(uint32_t cmd, uint32_t cmdsize, const void* command) {
  switch (cmd) {
    case LC_SEGMENT:
      // The section array must fit after the fixed part, and widening to 64 bits keeps the product
      // from wrapping. For example, a cmdsize of 192 with nsects 2 needs 56 + 136 bytes and
      // passes, while nsects 3 needs 260 and fails.
      return cmdsize >= sizeof(SegmentCommand32) &&
             uint64_t{load32(command, offsetof(SegmentCommand32, nsects))} * sizeof(Section32) <=
                 cmdsize - sizeof(SegmentCommand32);
    case LC_SEGMENT_64:
      return cmdsize >= sizeof(SegmentCommand64) &&
             uint64_t{load32(command, offsetof(SegmentCommand64, nsects))} * sizeof(Section64) <=
                 cmdsize - sizeof(SegmentCommand64);
    case LC_UUID:
      return cmdsize >= sizeof(UUIDCommand);
    case LC_LOAD_DYLIB: {
      if (cmdsize < sizeof(DylibCommand)) return false;
      uint32_t nameOffset = load32(command, offsetof(DylibCommand, nameOffset));
      // The name must start after the fixed fields and end with its zero inside the command.
      return nameOffset >= sizeof(DylibCommand) && nameOffset < cmdsize &&
             std::memchr(bytes(command) + nameOffset, 0, cmdsize - nameOffset) != nullptr;
    }
    case LC_ENCRYPTION_INFO:
      return cmdsize >= sizeof(EncryptionInfoCommand);
    case LC_VERSION_MIN_MACOSX:
    case LC_VERSION_MIN_IPHONEOS:
    case LC_VERSION_MIN_TVOS:
    case LC_VERSION_MIN_WATCHOS:
      return cmdsize >= sizeof(VersionMinCommand);
    // Kinds not listed here are delivered with only the walk's own checks.
    default:
      return true;
  }
}

// Name fields are 16 chars and may lack a terminator, so at most 16 bytes are compared. A longer
// name matches on its first 16 chars.
bool nameEquals(const char* field, const char* name) { return std::strncmp(field, name, 16) == 0; }

}  // namespace

// Fields are read in host order for all four magic values, as the reader always has.
bool parseHeader(const MVXMachOSliceRef& slice, Header* h) {
  // The magic must be readable before the header's width can be chosen.
  if (!slice.header || slice.size < sizeof(uint32_t)) return false;
  switch (load32(slice.header, 0)) {
    case MH_MAGIC:
    case MH_CIGAM:
      h->headerSize = kHeaderSize32;
      break;
    case MH_MAGIC_64:
    case MH_CIGAM_64:
      h->headerSize = kHeaderSize64;
      break;
    default:
      return false;
  }
  // The whole header must lie inside the slice before any field is read. A 20-byte slice with a
  // 64-bit magic fails here.
  if (slice.size < h->headerSize) return false;
  h->cpuType = static_cast<int32_t>(load32(slice.header, offsetof(MachHeader, cpuType)));
  h->cpuSubtype = static_cast<int32_t>(load32(slice.header, offsetof(MachHeader, cpuSubtype)));
  h->fileType = load32(slice.header, offsetof(MachHeader, fileType));
  h->ncmds = load32(slice.header, offsetof(MachHeader, ncmds));
  h->sizeofcmds = load32(slice.header, offsetof(MachHeader, sizeofcmds));
  return true;
}

void walkCommands(const MVXMachOSliceRef* slice, const Header& h, CommandVisitor visit) {
  // For example, headerSize 32, sizeofcmds 1000 and a slice size of 500 give an end of 500. With
  // kUnboundedSize, only the header's sizes bound the walk.
  uint64_t end = std::min<uint64_t>(slice->size, uint64_t{h.headerSize} + h.sizeofcmds);
  uint64_t offset = h.headerSize;
  for (uint32_t i = 0; i < h.ncmds; ++i) {
    // ncmds may claim more commands than fit, so the walk stops at the first one that does not
    // fit.
    if (!fits(end, offset, sizeof(LoadCommand))) return;
    const void* command = bytes(slice->header) + offset;
    uint32_t cmd = load32(command, offsetof(LoadCommand, cmd));
    uint32_t cmdsize = load32(command, offsetof(LoadCommand, cmdsize));
    // A cmdsize of 0 would never advance the offset, and a cmdsize below 8 would overlap the next
    // command, so either one ends the walk.
    if (cmdsize < sizeof(LoadCommand) || !fits(end, offset, cmdsize)) return;
    // A malformed command is skipped, and the offset still advances past it.
    if (wellFormed(cmd, cmdsize, command) && !visit(cmd, cmdsize, command)) return;
    offset += cmdsize;
  }
}

}  // namespace tw::macho

using namespace tw::macho;

MVXMachOSliceRef MVXMachOSliceWithHeader(const void* header) {
  MVXMachOSliceRef slice;
  slice.header = header;
  slice.size = kUnboundedSize;
  // A listed image bounds its own walk.
  tw::MachOImage image;
  if (header && tw::MachOImageList::imageContaining(header, &image)) {
    // imageContaining guarantees that header lies within the image, so this cannot underflow. With
    // an image of size 0x4000 and a header 0x1000 into it, the size is 0x3000.
    slice.size = image.size - (bytes(header) - bytes(image.header));
  }
  return slice;
}

bool MVXMachOSliceIs64Bit(const MVXMachOSliceRef* slice) {
  // A slice whose header has not been read has cpuType 0 and reads as 32-bit.
  return slice && (slice->cpuType & CPU_ARCH_ABI64) != 0;
}

bool MVXMachOSliceGetSectionByName(const MVXMachOSliceRef* slice, const char* segname,
                                   const char* sectname, MVXMachOSection* section) {
  if (!slice || !section || !slice->header) return false;
  *section = MVXMachOSection{};
  // From here on, a failure leaves *section zeroed.
  if (!segname || !sectname) return false;
  Header h;
  if (!parseHeader(*slice, &h)) return false;
  // A slice made from a bare header has no CPU pair until its header is read; its magic then
  // tells the width, so the look-up does not fail for want of a walk beforehand.
  bool is64 = slice->cpuType == 0 ? h.headerSize == kHeaderSize64 : MVXMachOSliceIs64Bit(slice);
  uint32_t segmentCommand = is64 ? LC_SEGMENT_64 : LC_SEGMENT;
  // An object file keeps all its sections in one unnamed segment: there the section's own
  // segment name decides.
  bool anySegment = h.fileType == kFileTypeObject;
  bool found = false;
  MVXMachOSliceRef walked = *slice;
  walkCommands(&walked, h, [&](uint32_t cmd, uint32_t, const void* command) {
    if (cmd != segmentCommand) return true;
    size_t commandSize = is64 ? sizeof(SegmentCommand64) : sizeof(SegmentCommand32);
    size_t sectionSize = is64 ? sizeof(Section64) : sizeof(Section32);
    size_t nsectsAt =
        is64 ? offsetof(SegmentCommand64, nsects) : offsetof(SegmentCommand32, nsects);
    // The segment name sits at offset 8 in both widths, after cmd and cmdsize.
    const char* segmentName = reinterpret_cast<const char*>(command) + 8;
    if (!anySegment && !nameEquals(segmentName, segname)) return true;
    uint32_t nsects = load32(command, nsectsAt);
    for (uint32_t i = 0; i < nsects; ++i) {
      // wellFormed already checked that nsects sections fit in cmdsize, so s stays inside the
      // command.
      const uint8_t* s = bytes(command) + commandSize + size_t{i} * sectionSize;
      if (!nameEquals(reinterpret_cast<const char*>(s), sectname) ||
          !nameEquals(reinterpret_cast<const char*>(s) + 16, segname)) {
        continue;
      }
      if (is64) {
        section->addr = load64(s, offsetof(Section64, addr));
        section->size = load64(s, offsetof(Section64, size));
        section->offset = load32(s, offsetof(Section64, offset));
      } else {
        section->addr = load32(s, offsetof(Section32, addr));
        section->size = load32(s, offsetof(Section32, size));
        section->offset = load32(s, offsetof(Section32, offset));
      }
      found = true;
      // The first match ends the walk.
      return false;
    }
    return true;
  });
  return found;
}

void MVXMachOSliceGetUnwindInformation(const MVXMachOSliceRef* slice, uintptr_t* ehFrame,
                                       uintptr_t* unwindInfo) {
  if ((!ehFrame && !unwindInfo) || !slice || !slice->header) return;
  tw::MachOImage image;
  bool listed = false;
  // Only an image whose header equals the slice's header counts; an image that merely contains the
  // header does not.
  for (size_t i = 0; tw::MachOImageList::imageAt(i, &image); ++i) {
    if (image.header == slice->header) {
      listed = true;
      break;
    }
  }
  // For an unlisted image, both outputs stay as the caller left them.
  if (!listed) return;
  MVXMachOSection section;
  if (unwindInfo && MVXMachOSliceGetSectionByName(slice, "__TEXT", "__unwind_info", &section)) {
    *unwindInfo = static_cast<uintptr_t>(image.slide) + static_cast<uintptr_t>(section.addr);
  }
  if (ehFrame && MVXMachOSliceGetSectionByName(slice, "__TEXT", "__eh_frame", &section)) {
    *ehFrame = static_cast<uintptr_t>(image.slide) + static_cast<uintptr_t>(section.addr);
  }
}
