/*
 * Reads .eh_frame call-frame data in process memory and uses it to step a crashed thread's
 * registers back by one frame. Byte and LEB128 readers move a cursor through memory, and the CIE
 * and FDE parsers are built on them. MVXDwarfFindFDE binary-searches the .eh_frame_hdr table for
 * the FDE that covers a pc, with an optional CIE cache shared across one walk.
 * MVXDwarfComputeStateForPC runs the CIE's call-frame instructions and then the FDE's, up to the
 * pc, to get a rule per register plus a CFA rule. MVXDwarfUnwindApplyState turns those rules into
 * the caller's registers, and rules that need a DWARF expression run on the stack machine at the
 * end.
 */
#include "kits/crash/crashtime/MVXDwarfUnwind.h"

#include <cstring>

#include "kits/crash/crashtime/MVXUnwind.h"

namespace {

// Most saved states that DW_CFA_remember_state can nest in one run; a push beyond this fails the
// run.
constexpr int kRememberDepth = 16;

// Copies sizeof(T) bytes from the address in *cursor with memcpy, so unaligned fields read
// correctly, and moves the cursor past them; no validity check is made here, so callers check the
// start address first.
template <typename T>
T readInPlace(uintptr_t* cursor) {
  T value;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): reads memory at an address it was given
  std::memcpy(&value, reinterpret_cast<const void*>(*cursor), sizeof(T));
  *cursor += sizeof(T);
  return value;
}

// Register numbers index the rule array in MVXDwarfState, so the instruction runner checks each
// register operand against this bound before writing.
bool validRegister(uint64_t number) { return number < kMVXDwarfRegisterCount; }

}  // namespace

// Fixed-size readers: each returns the value in host byte order and moves the cursor by its width,
// e.g. MVXDwarfReadU32 moves it by 4.
uint8_t MVXDwarfReadU8(uintptr_t* cursor) { return readInPlace<uint8_t>(cursor); }
uint16_t MVXDwarfReadU16(uintptr_t* cursor) { return readInPlace<uint16_t>(cursor); }
uint32_t MVXDwarfReadU32(uintptr_t* cursor) { return readInPlace<uint32_t>(cursor); }
uint64_t MVXDwarfReadU64(uintptr_t* cursor) { return readInPlace<uint64_t>(cursor); }

// A LEB128 longer than the 10 bytes a 64-bit value needs is malformed (or padded); the bits
// beyond 64 are dropped, but the cursor still moves past the whole value, to the byte after the
// one without the continuation bit, so that the next field is read where it lies. The caller's
// bound on the entry (the instructions' end, the record's length) stops a value that never ends.
uint64_t MVXDwarfReadULEB128(uintptr_t* cursor) {
  // Seven bits per byte, low group first: bytes 0xE5 0x8E 0x26 give 0x65 | 0x0E<<7 | 0x26<<14 =
  // 624485.
  uint64_t result = 0;
  unsigned shift = 0;
  uint8_t byte;
  do {
    byte = MVXDwarfReadU8(cursor);
    // Both checks keep the shift amount below 64, since shifting a 64-bit value by 64 or more is
    // undefined; at shift 63 (the tenth byte) only the byte's lowest bit lands, and later bytes
    // add nothing.
    if (shift < 64) result |= uint64_t(byte & 0x7F) << shift;
    if (shift < 64) shift += 7;
  } while (byte & 0x80);
  return result;
}

// Same grouping as the unsigned reader, then sign-extends from bit 6 of the last byte: the single
// byte 0x7F gives 0x7F at shift 7, bit 6 is set, so every bit from 7 up is filled and the result
// is -1.
int64_t MVXDwarfReadSLEB128(uintptr_t* cursor) {
  uint64_t result = 0;
  unsigned shift = 0;
  uint8_t byte;
  do {
    byte = MVXDwarfReadU8(cursor);
    if (shift < 64) result |= uint64_t(byte & 0x7F) << shift;
    if (shift < 64) shift += 7;
  } while (byte & 0x80);
  // Once shift has reached 64 every bit already came from the input, so there is nothing left to
  // extend.
  if (shift < 64 && (byte & 0x40)) result |= ~uint64_t{0} << shift;
  return static_cast<int64_t>(result);
}

// Returns the address of the NUL-terminated string at the cursor and moves the cursor past its
// terminator; the characters stay where they are, and an empty string moves the cursor by one.
uintptr_t MVXDwarfReadString(uintptr_t* cursor) {
  uintptr_t start = *cursor;
  while (MVXDwarfReadU8(cursor) != 0) {
  }
  return start;
}

// A 32-bit length of 0xFFFFFFFF announces the 64-bit form, whose real length is in the next 8
// bytes; the cursor ends after whichever was read, which is where the length counts from.
uint64_t MVXDwarfReadInitialLength(uintptr_t* cursor) {
  uint32_t length = MVXDwarfReadU32(cursor);
  if (length == 0xFFFFFFFFu) return MVXDwarfReadU64(cursor);
  return length;
}

// Reads one pointer field in the given encoding and moves past it. The low four bits choose size
// and signedness, bits 0x70 choose what the value is relative to (only absolute and
// relative-to-the-field are taken), and bit 0x80 makes the value the address of the real one,
// which is then read. 0xFF marks an absent field and yields 0 without moving the cursor; other
// failures yield kMVXDwarfInvalidAddress, which callers test for.
uintptr_t MVXParseAddressWithEncodingAndAdvance(uintptr_t* cursor, uint8_t encoding) {
  if (encoding == 0xFF) return 0;
  if (!cursor || !MVXIsValidPointer(*cursor)) return kMVXDwarfInvalidAddress;
  // Saved before the read, since a field-relative value counts from the field's own first byte.
  uintptr_t fieldAddress = *cursor;
  uint64_t value;
  switch (encoding & 0x0F) {
    // These three widths all read 8 bytes.
    case 0x0:
    case 0x4:
    case 0xC:
      value = MVXDwarfReadU64(cursor);
      break;
    case 0x1:
      value = MVXDwarfReadULEB128(cursor);
      break;
    case 0x2:
      value = MVXDwarfReadU16(cursor);
      break;
    case 0x3:
      value = MVXDwarfReadU32(cursor);
      break;
    case 0x9:
      value = static_cast<uint64_t>(MVXDwarfReadSLEB128(cursor));
      break;
    // Signed forms are widened through the signed type so a negative 2- or 4-byte value stays
    // negative at 64 bits: 0xFFF0 read as 2 bytes gives -16.
    case 0xA:
      value = static_cast<uint64_t>(int64_t(static_cast<int16_t>(MVXDwarfReadU16(cursor))));
      break;
    case 0xB:
      value = static_cast<uint64_t>(int64_t(static_cast<int32_t>(MVXDwarfReadU32(cursor))));
      break;
    default:
      MVX_UNWIND_LOG("WARN  [%s:%d] Unhandled: encoding 0x%02x\n", encoding);
      return kMVXDwarfInvalidAddress;
  }
  switch (encoding & 0x70) {
    case 0x00:
      break;
    // Example: a field at 0x1000 holding -0x100 gives 0x1000 - 0x100 = 0xF00; unsigned wraparound
    // does the subtraction.
    case 0x10:
      value += fieldAddress;
      break;
    default:
      MVX_UNWIND_LOG("WARN  [%s:%d] Unhandled: relative encoding 0x%02x\n", encoding);
      return kMVXDwarfInvalidAddress;
  }
  if (encoding & 0x80) {
    // A null slot is not read through; it fails instead of reading address 0.
    if (value == 0) return kMVXDwarfInvalidAddress;
    uint64_t target;
    // A failed read of the slot fails the field as a whole.
    if (!MVXUnwindReadMemoryUncached(value, &target, sizeof(target))) {
      return kMVXDwarfInvalidAddress;
    }
    value = target;
  }
  return value;
}

namespace {
// Declared ahead so the public CIE parser can call it; resolvePersonality lets the cached walk
// skip reading the personality routine's indirect slot.
bool parseCIE(MVXDwarfCIERecord* cie, uintptr_t address, bool resolvePersonality);
}  // namespace

// Public entry that always resolves the personality pointer, so an indirect one costs a memory
// read and a failed read fails the parse.
bool MVXDwarfParseCIERecord(MVXDwarfCIERecord* cie, uintptr_t address) {
  return parseCIE(cie, address, true);
}

namespace {
// Fills *cie from the CIE record at address. The record is zeroed first, so fields the
// augmentation string doesn't mention keep defaults: pointer encoding 0 (an 8-byte absolute value)
// and LSDA and personality encodings 0xFF (absent). A bad version is logged early but only
// rejected at the end.
bool parseCIE(MVXDwarfCIERecord* cie, uintptr_t address, bool resolvePersonality) {
  if (!cie || !MVXIsValidPointer(address)) return false;
  std::memset(cie, 0, sizeof(*cie));
  cie->pointerEncoding = 0;
  // 0xFF is the absent-field encoding that MVXParseAddressWithEncodingAndAdvance turns into 0.
  cie->lsdaEncoding = 0xFF;
  cie->personalityEncoding = 0xFF;
  uintptr_t cursor = address;
  cie->length = MVXDwarfReadInitialLength(&cursor);
  // A zero length is a terminator, not a record, so nothing after it is read.
  if (cie->length == 0) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: CIE length invalid\n");
    return false;
  }
  // The length counts from just after the length field, so end is the first byte past the record.
  const uintptr_t end = cursor + cie->length;
  // The CIE id should be 0; a nonzero id is only logged and parsing goes on.
  if (MVXDwarfReadU32(&cursor) != 0) MVX_UNWIND_LOG("WARN  [%s:%d] Error: CIE flag not found\n");
  cie->version = MVXDwarfReadU8(&cursor);
  const bool versionOk = cie->version == 1 || cie->version == 3;
  if (!versionOk) MVX_UNWIND_LOG("WARN  [%s:%d] Error: CIE version %u unsupported\n", cie->version);
  cie->augmentation = MVXDwarfReadString(&cursor);
  cie->codeAlignmentFactor = MVXDwarfReadULEB128(&cursor);
  cie->dataAlignmentFactor = MVXDwarfReadSLEB128(&cursor);
  // Version 1 stores the return-address register as one byte, version 3 as a ULEB128.
  cie->returnAddressRegister =
      cie->version == 1 ? MVXDwarfReadU8(&cursor) : MVXDwarfReadULEB128(&cursor);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): reads memory at an address it was given
  const char* augmentation = reinterpret_cast<const char*>(cie->augmentation);
  // A leading 'z' means an augmentation-data length follows; it bounds the entries read below and
  // lets the parser jump straight to the instructions. Any other non-empty string can't be
  // skipped, so it fails.
  if (augmentation[0] == 'z') {
    uint64_t dataLength = MVXDwarfReadULEB128(&cursor);
    const uintptr_t dataEnd = cursor + dataLength;
    for (const char* c = augmentation + 1; *c; ++c) {
      // 'S' carries no data; every other entry reads inside the augmentation data.
      if (*c != 'S' && cursor >= dataEnd) return false;
      switch (*c) {
        case 'L':
          cie->lsdaEncoding = MVXDwarfReadU8(&cursor);
          break;
        case 'P':
          // The personality pointer follows its own one-byte encoding.
          cie->personalityEncoding = MVXDwarfReadU8(&cursor);
          // Without resolving, an indirect routine costs no read of its pointer's slot.
          cie->personality = MVXParseAddressWithEncodingAndAdvance(
              &cursor,
              resolvePersonality ? cie->personalityEncoding : cie->personalityEncoding & 0x7F);
          if (cie->personality == kMVXDwarfInvalidAddress) {
            MVX_UNWIND_LOG("WARN  [%s:%d] Error: Found an invalid start address\n");
            return false;
          }
          // With the read-through bit masked off, the stored value is the slot's address rather
          // than the routine's, so it is cleared to 0.
          if (!resolvePersonality && (cie->personalityEncoding & 0x80)) cie->personality = 0;
          break;
        case 'R':
          // Every FDE under this CIE reads its start address and range with this encoding.
          cie->pointerEncoding = MVXDwarfReadU8(&cursor);
          break;
        case 'S':
          // Marks a signal frame; MVXDwarfUnwindApplyState copies it into pcIsExact.
          cie->signalFrame = true;
          break;
        default:
          MVX_UNWIND_LOG("WARN  [%s:%d] Error: Unhandled augmentation string entry %c\n", *c);
          return false;
      }
    }
    // Reading past the stated data length means the entries didn't fit; otherwise the cursor jumps
    // to the data's end, skipping any unread bytes.
    if (cursor > dataEnd) return false;
    cursor = dataEnd;
  } else if (augmentation[0] != '\0') {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: Unimplemented: augmentation string %s\n", augmentation);
    return false;
  }
  // The header must end inside the record; the rest of the record is the initial instructions.
  if (cursor > end) return false;
  cie->instructions = cursor;
  // Stored as 32 bits; the record's length decides how many bytes the instruction run covers.
  cie->instructionsLength = static_cast<uint32_t>(end - cursor);
  // The version check fails here, after every field is filled, so the record is complete even when
  // rejected.
  if (!versionOk) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: CIE version %u unsupported\n", cie->version);
    return false;
  }
  return true;
}
}  // namespace

// Fills *fde from the FDE at address and, when parseCIE is true, fills *cie from the CIE it points
// at; when false, *cie must already hold that CIE, as on the cached path. The start address uses
// the CIE's pointer encoding, and the range uses only its low four bits, so the range is read as a
// plain number rather than relative or through memory.
bool MVXDwarfParseFDERecord(MVXDwarfFDERecord* fde, bool parseCIE, MVXDwarfCIERecord* cie,
                            uintptr_t address) {
  if (!fde || !cie || !MVXIsValidPointer(address)) return false;
  std::memset(fde, 0, sizeof(*fde));
  uintptr_t cursor = address;
  fde->length = MVXDwarfReadInitialLength(&cursor);
  if (fde->length == 0) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: FDE has zero length\n");
    return false;
  }
  const uintptr_t end = cursor + fde->length;
  // The CIE pointer is a backward distance from this field's own address, not from the record
  // start.
  const uintptr_t ciePointerField = cursor;
  fde->ciePointer = MVXDwarfReadU32(&cursor);
  // A zero here would make the record a CIE rather than an FDE.
  if (fde->ciePointer == 0) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: CIE offset invalid\n");
    return false;
  }
  // Example: a field at 0x2010 holding 0x30 puts the CIE at 0x1FE0.
  if (parseCIE && !MVXDwarfParseCIERecord(cie, ciePointerField - fde->ciePointer)) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: Unable to parse CIE record\n");
    return false;
  }
  // Also catches a caller-supplied CIE that was never filled or was rejected.
  if (cie->length == 0 || (cie->version != 1 && cie->version != 3)) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: CIE invalid\n");
    return false;
  }
  fde->pcBegin = MVXParseAddressWithEncodingAndAdvance(&cursor, cie->pointerEncoding);
  if (fde->pcBegin == kMVXDwarfInvalidAddress) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: Found an invalid start address\n");
    return false;
  }
  fde->addressRange = MVXParseAddressWithEncodingAndAdvance(&cursor, cie->pointerEncoding & 0x0F);
  if (fde->addressRange == kMVXDwarfInvalidAddress) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: Found an invalid address range\n");
    return false;
  }
  // NOLINTNEXTLINE(performance-no-int-to-ptr): reads the augmentation string where it lies
  if (reinterpret_cast<const char*>(cie->augmentation)[0] == 'z') {
    // When the CIE's augmentation begins with 'z', the FDE carries its own augmentation data; it
    // isn't used here, only skipped by its length.
    uint64_t dataLength = MVXDwarfReadULEB128(&cursor);
    cursor += dataLength;
  }
  // Header fields that overrun the record leave no valid instructions.
  if (cursor > end) return false;
  fde->instructions = cursor;
  fde->instructionsLength = end - cursor;
  return true;
}

// Parses the FDE at ehFrame + offset together with its CIE into *pair; a zero base, a zero offset,
// or a sum that wraps to zero is refused.
bool MVXDwarfInitFDEFromEhFrame(MVXDwarfCIEFDEPair* pair, uintptr_t ehFrame, uint64_t offset) {
  if (!pair || ehFrame == 0 || offset == 0 || ehFrame + offset == 0) return false;
  return MVXDwarfParseFDERecord(&pair->fde, true, &pair->cie, ehFrame + offset);
}

namespace {
// The CIE of the FDE at address, through the walk's cache. The FDE's own parse checks the rest.
bool cachedCIE(uintptr_t fdeAddress, MVXDwarfCIECache* cache, MVXDwarfCIERecord* cie) {
  uintptr_t cursor = fdeAddress;
  if (MVXDwarfReadInitialLength(&cursor) == 0) return false;
  const uintptr_t ciePointerField = cursor;
  const uint32_t ciePointer = MVXDwarfReadU32(&cursor);
  if (ciePointer == 0) return false;
  // Same backward-distance rule as in the FDE parser.
  const uintptr_t address = ciePointerField - ciePointer;
  // Linear scan keyed by the CIE's address; a hit copies the stored record without reading memory.
  for (uint32_t i = 0; i < kMVXDwarfCIECacheSize; ++i) {
    if (cache->addresses[i] == address) {
      *cie = cache->records[i];
      return true;
    }
  }
  // Cached CIEs skip personality resolution, so filling the cache never reads the personality
  // slot; the personality field is 0 for indirect encodings.
  if (!parseCIE(cie, address, false)) return false;
  // slot is next modulo the cache size, so once the cache is full the oldest-inserted entry is
  // overwritten first.
  const uint32_t slot = cache->next++ % kMVXDwarfCIECacheSize;
  cache->addresses[slot] = address;
  cache->records[slot] = *cie;
  return true;
}
}  // namespace

// Finds the FDE whose range covers pc through the .eh_frame_hdr search table and fills *pair. The
// header's four encoding bytes come first, then the .eh_frame pointer, the entry count and the
// sorted table. With a cache the CIE comes from it; without one the FDE parse reads the CIE.
// Returns true only when pc lies in [pcBegin, pcBegin + addressRange).
bool MVXDwarfFindFDE(uintptr_t ehFrameHdr, uintptr_t pc, MVXDwarfCIEFDEPair* pair,
                     MVXDwarfCIECache* cieCache) {
  if (!pair || !MVXIsValidPointer(ehFrameHdr)) return false;
  uintptr_t cursor = ehFrameHdr;
  const uint8_t version = MVXDwarfReadU8(&cursor);
  const uint8_t ehFramePtrEncoding = MVXDwarfReadU8(&cursor);
  const uint8_t countEncoding = MVXDwarfReadU8(&cursor);
  const uint8_t tableEncoding = MVXDwarfReadU8(&cursor);
  // Every linker writes the table as pairs of 4-byte signed offsets from the header; nothing
  // else is searched.
  if (version != 1 || tableEncoding != 0x3B) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: unsupported eh_frame_hdr (version %u, table 0x%02x)\n",
                   version, tableEncoding);
    return false;
  }
  // The .eh_frame pointer itself isn't used, but it must be read to reach the count.
  if (MVXParseAddressWithEncodingAndAdvance(&cursor, ehFramePtrEncoding) ==
      kMVXDwarfInvalidAddress) {
    return false;
  }
  const uintptr_t count = MVXParseAddressWithEncodingAndAdvance(&cursor, countEncoding);
  // An empty table, a failed read, or a count over 2^28 entries is rejected before the table is
  // touched.
  if (count == 0 || count == kMVXDwarfInvalidAddress || count > (uint64_t{1} << 28)) return false;
  struct Entry {
    int32_t initialLocation;
    int32_t fde;
  };
  // NOLINTNEXTLINE(performance-no-int-to-ptr): reads memory at an address it was given
  const auto* table = reinterpret_cast<const Entry*>(cursor);
  // Table values are offsets from the header, so pc is turned into one as well: pc 0x401234 with
  // the header at 0x400000 gives target 0x1234.
  const int64_t target = static_cast<int64_t>(pc - ehFrameHdr);
  // Invariant: table[low] starts at or before target unless low is still 0; the loop ends with low
  // on the last entry starting at or before target, and a count of 1 skips the loop.
  uintptr_t low = 0, high = count;
  while (high - low > 1) {
    uintptr_t mid = low + (high - low) / 2;
    Entry entry;
    // memcpy keeps the read independent of the table's alignment.
    std::memcpy(&entry, &table[mid], sizeof(entry));
    if (entry.initialLocation <= target) {
      low = mid;
    } else {
      high = mid;
    }
  }
  Entry entry;
  std::memcpy(&entry, &table[low], sizeof(entry));
  // Only entry 0 can get here and still start after target, meaning pc is below every FDE.
  if (entry.initialLocation > target) return false;
  // The fde field is also an offset from the header.
  const uintptr_t fdeAddress = ehFrameHdr + entry.fde;
  if (cieCache) {
    if (!cachedCIE(fdeAddress, cieCache, &pair->cie) ||
        !MVXDwarfParseFDERecord(&pair->fde, false, &pair->cie, fdeAddress)) {
      return false;
    }
  } else if (!MVXDwarfParseFDERecord(&pair->fde, true, &pair->cie, fdeAddress)) {
    return false;
  }
  // The nearest preceding FDE may end before pc, so the range check decides; after the >= test the
  // subtraction can't wrap.
  return pc >= pair->fde.pcBegin && pc - pair->fde.pcBegin < pair->fde.addressRange;
}

namespace {

// Writes one register rule when reg fits the rule array; otherwise it logs errorFormat and fails,
// which fails the whole instruction run.
bool setRule(MVXDwarfState* state, uint64_t reg, uint32_t kind, uint64_t value,
             const char* errorFormat) {
  if (!validRegister(reg)) {
    if (::tw::unwind_detail::gLog) ::tw::unwind_detail::gLog(errorFormat, "setRule", __LINE__);
    return false;
  }
  state->registers[reg] = {kind, value};
  return true;
}

}  // namespace

// Runs one block of call-frame instructions against *state, stopping before the first row whose
// location is past pcOffset. Locations count from the function's start as deltas times the CIE's
// code alignment factor. initial holds the rules DW_CFA_restore goes back to; without it a restore
// resets to {0, 0}. Returns true at the end or on stopping early, false on a bad opcode or
// register.
bool MVXDwarfInstructionsEnumerate(MVXDwarfInstructions instructions, const MVXDwarfCIERecord* cie,
                                   MVXDwarfState* state, int64_t pcOffset,
                                   const MVXDwarfState* initial, uintptr_t pcBegin) {
  if (!cie || !state) return false;
  uintptr_t cursor = instructions.data;
  const uintptr_t end = instructions.data + instructions.length;
  MVX_UNWIND_LOG("WARN  [%s:%d] Running instructions from %p to %p\n",
                 // NOLINTNEXTLINE(performance-no-int-to-ptr): logs an address as a pointer
                 reinterpret_cast<void*>(cursor), reinterpret_cast<void*>(end));
  // An empty block changes nothing, and a negative offset runs nothing; both still count as
  // success.
  if (instructions.length == 0 || pcOffset < 0) return true;
  if (!MVXIsValidPointer(cursor)) return false;

  MVXDwarfState remembered[kRememberDepth];
  int rememberDepth = 0;
  // location starts at 0, the function's first byte; the CIE run passes INT64_MAX so it never
  // stops early.
  uint64_t location = 0;
  const uint64_t limit = static_cast<uint64_t>(pcOffset);
  const uint64_t caf = cie->codeAlignmentFactor;
  const int64_t daf = cie->dataAlignmentFactor;

  // A row applies from its location on: an advance that would move past pcOffset ends the run.
  auto advance = [&](uint64_t delta) {
    // Example: caf 1, location 4, delta 3 gives 7; with pcOffset 5 the run returns before the new
    // row applies, so the pc keeps the row at 4.
    location += delta * caf;
    return location <= limit;
  };

  while (cursor < end) {
    const uint8_t opcode = MVXDwarfReadU8(&cursor);
    const uint8_t operand = opcode & 0x3F;
    bool ok = true;
    // The top two bits pick the three opcodes that carry their operand in the low six bits; 0
    // there means the full byte is the opcode.
    switch (opcode & 0xC0) {
      case 0x40:
        MVX_UNWIND_LOG("WARN  [%s:%d] DW_CFA_advance_loc %u\n", operand);
        if (!advance(operand)) return true;
        // continue skips the ok check below, which an advance never fails.
        continue;
      case 0x80: {
        // The stored offset is already scaled: factored offset 2 with daf -8 gives -16 from the
        // CFA.
        const int64_t offset = static_cast<int64_t>(MVXDwarfReadULEB128(&cursor)) * daf;
        MVX_UNWIND_LOG("WARN  [%s:%d] DW_CFA_offset %u, %lld\n", operand, (long long)offset);
        ok = setRule(state, operand, kMVXDwarfRuleOffset, static_cast<uint64_t>(offset),
                     "WARN  [%s:%d] Error: Found an invalid DW_CFA_offset register number\n");
        break;
      }
      case 0xC0:
        MVX_UNWIND_LOG("WARN  [%s:%d] DW_CFA_restore %u\n", operand);
        if (!validRegister(operand)) {
          ok = false;
          MVX_UNWIND_LOG("WARN  [%s:%d] Error: Found an invalid DW_CFA_restore register number\n");
        } else {
          // Restore returns to the rule the CIE's instructions left, or to {0, 0} when no initial
          // state was given.
          state->registers[operand] =
              initial ? initial->registers[operand] : MVXDwarfRegisterRule{0, 0};
        }
        break;
      default:
        switch (opcode) {
          case 0x00:  // nop
            break;
          case 0x01: {
            uintptr_t address =
                MVXParseAddressWithEncodingAndAdvance(&cursor, cie->pointerEncoding);
            // NOLINTNEXTLINE(performance-no-int-to-ptr): logs an address as a pointer
            MVX_UNWIND_LOG("WARN  [%s:%d] DW_CFA_set_loc %p\n", reinterpret_cast<void*>(address));
            if (address == kMVXDwarfInvalidAddress) return false;
            // The operand is an address; rows count from the function's start.
            location = address - pcBegin;
            if (location > limit) return true;
            break;
          }
          case 0x02:
            // The advance forms differ only in delta width: 1, 2 or 4 bytes.
            if (!advance(MVXDwarfReadU8(&cursor))) return true;
            break;
          case 0x03:
            if (!advance(MVXDwarfReadU16(&cursor))) return true;
            break;
          case 0x04:
            if (!advance(MVXDwarfReadU32(&cursor))) return true;
            break;
          case 0x05:
          case 0x11:
          case 0x14:
          case 0x15:
          case 0x2F: {
            const uint64_t reg = MVXDwarfReadULEB128(&cursor);
            // 0x11 and 0x15 read a signed factored offset, the others unsigned; 0x2F negates the
            // scaled result, and 0x14/0x15 store a value-offset rule (the register equals CFA +
            // offset) instead of a saved-in-memory one.
            const bool isSigned = opcode == 0x11 || opcode == 0x15;
            int64_t offset = isSigned ? MVXDwarfReadSLEB128(&cursor)
                                      : static_cast<int64_t>(MVXDwarfReadULEB128(&cursor));
            offset *= daf;
            if (opcode == 0x2F) offset = -offset;
            const uint32_t kind =
                (opcode == 0x14 || opcode == 0x15) ? kMVXDwarfRuleValOffset : kMVXDwarfRuleOffset;
            MVX_UNWIND_LOG("WARN  [%s:%d] DW_CFA_offset_extended 0x%x %llu, %lld\n", opcode,
                           (unsigned long long)reg, (long long)offset);
            ok = setRule(state, reg, kind, static_cast<uint64_t>(offset),
                         "WARN  [%s:%d] Error: Found an invalid DW_CFA_offset register number\n");
            break;
          }
          case 0x06: {
            const uint64_t reg = MVXDwarfReadULEB128(&cursor);
            MVX_UNWIND_LOG("WARN  [%s:%d] DW_CFA_restore_extended %llu\n", (unsigned long long)reg);
            // Same reset as the compact restore, with the register read as a ULEB128.
            ok = validRegister(reg);
            if (ok) {
              state->registers[reg] =
                  initial ? initial->registers[reg] : MVXDwarfRegisterRule{0, 0};
            } else {
              MVX_UNWIND_LOG(
                  "WARN  [%s:%d] Error: Found an invalid DW_CFA_restore register number\n");
            }
            break;
          }
          case 0x07: {
            const uint64_t reg = MVXDwarfReadULEB128(&cursor);
            MVX_UNWIND_LOG("WARN  [%s:%d] DW_CFA_undefined %llu\n", (unsigned long long)reg);
            ok =
                setRule(state, reg, kMVXDwarfRuleUndefined, 0,
                        "WARN  [%s:%d] Error: Found an invalid DW_CFA_undefined register number\n");
            break;
          }
          case 0x08: {
            const uint64_t reg = MVXDwarfReadULEB128(&cursor);
            MVX_UNWIND_LOG("WARN  [%s:%d] DW_CFA_same_value %llu\n", (unsigned long long)reg);
            ok = setRule(
                state, reg, kMVXDwarfRuleUnchanged, 0,
                "WARN  [%s:%d] Error: Found an invalid DW_CFA_same_value register number\n");
            break;
          }
          case 0x09: {
            const uint64_t reg = MVXDwarfReadULEB128(&cursor);
            const uint64_t source = MVXDwarfReadULEB128(&cursor);
            MVX_UNWIND_LOG("WARN  [%s:%d] DW_CFA_register %llu, %llu\n", (unsigned long long)reg,
                           (unsigned long long)source);
            // The source is later used as a register index, so it is bounded here as well as the
            // target.
            if (!validRegister(source)) {
              MVX_UNWIND_LOG("WARN  [%s:%d] Error: Found an invalid DW_CFA_register value\n");
              ok = false;
            } else {
              ok = setRule(state, reg, kMVXDwarfRuleRegister, source,
                           "WARN  [%s:%d] Error: Found an invalid DW_CFA_register number\n");
            }
            break;
          }
          case 0x0A:
            MVX_UNWIND_LOG("WARN  [%s:%d] DW_CFA_remember_state\n");
            // Remembering copies the whole state; overflowing the fixed stack fails the run.
            if (rememberDepth == kRememberDepth) {
              ok = false;
            } else {
              remembered[rememberDepth++] = *state;
            }
            break;
          case 0x0B:
            MVX_UNWIND_LOG("WARN  [%s:%d] DW_CFA_restore_state\n");
            // Restoring with nothing remembered fails instead of reading below the stack.
            if (rememberDepth == 0) {
              ok = false;
            } else {
              *state = remembered[--rememberDepth];
            }
            break;
          case 0x0C:
          case 0x12: {
            const uint64_t reg = MVXDwarfReadULEB128(&cursor);
            // 0x0C's offset is used as is and 0x12's is scaled by daf: SLEB 2 with daf -8 gives
            // -16. Either form clears any CFA expression.
            const uint64_t offset = opcode == 0x0C
                                        ? MVXDwarfReadULEB128(&cursor)
                                        : static_cast<uint64_t>(MVXDwarfReadSLEB128(&cursor) * daf);
            MVX_UNWIND_LOG("WARN  [%s:%d] DW_CFA_def_cfa %llu, %lld\n", (unsigned long long)reg,
                           (long long)offset);
            if (!validRegister(reg)) {
              MVX_UNWIND_LOG(
                  "WARN  [%s:%d] Error: Found an invalid DW_CFA_def_cfa register number\n");
              ok = false;
            } else {
              state->cfaRegister = reg;
              state->cfaOffset = offset;
              state->cfaExpression = 0;
            }
            break;
          }
          case 0x0D: {
            const uint64_t reg = MVXDwarfReadULEB128(&cursor);
            MVX_UNWIND_LOG("WARN  [%s:%d] DW_CFA_def_cfa_register %llu\n", (unsigned long long)reg);
            if (!validRegister(reg)) {
              MVX_UNWIND_LOG(
                  "WARN  [%s:%d] Error: Found an invalid DW_CFA_def_cfa_register register "
                  "number\n");
              ok = false;
            } else {
              // Only the base register changes; the current offset is kept.
              state->cfaRegister = reg;
              state->cfaExpression = 0;
            }
            break;
          }
          case 0x0E:
          case 0x13: {
            const uint64_t offset = opcode == 0x0E
                                        ? MVXDwarfReadULEB128(&cursor)
                                        : static_cast<uint64_t>(MVXDwarfReadSLEB128(&cursor) * daf);
            MVX_UNWIND_LOG("WARN  [%s:%d] DW_CFA_def_cfa_offset %lld\n", (long long)offset);
            // Only the offset changes; the base register stays as it is.
            state->cfaOffset = offset;
            break;
          }
          case 0x0F: {
            MVX_UNWIND_LOG("WARN  [%s:%d] DW_CFA_def_cfa_expression\n");
            // The CFA then comes from the expression; cfaExpression points at the block's length
            // prefix, which the evaluator reads first.
            state->cfaRegister = kMVXDwarfCFAExpressionRegister;
            state->cfaExpression = cursor;
            const uint64_t length = MVXDwarfReadULEB128(&cursor);
            // Skips the block; its bytes are only read when the CFA is evaluated.
            cursor += length;
            break;
          }
          case 0x10:
          case 0x16: {
            const uint64_t reg = MVXDwarfReadULEB128(&cursor);
            // The rule keeps the address of the block's length, the same layout the evaluator
            // expects.
            const uintptr_t block = cursor;
            const uint64_t length = MVXDwarfReadULEB128(&cursor);
            cursor += length;
            MVX_UNWIND_LOG("WARN  [%s:%d] DW_CFA_expression 0x%x %llu\n", opcode,
                           (unsigned long long)reg);
            ok = setRule(
                state, reg, opcode == 0x10 ? kMVXDwarfRuleExpression : kMVXDwarfRuleValExpression,
                block,
                opcode == 0x10
                    ? "WARN  [%s:%d] Error: Found an invalid DW_CFA_expression register number\n"
                    : "WARN  [%s:%d] Error: Found an invalid DW_CFA_val_expression register "
                      "number\n");
            break;
          }
          case 0x2E: {
            const uint64_t size = MVXDwarfReadULEB128(&cursor);
            // The argument size is read only to move past it.
            MVX_UNWIND_LOG("WARN  [%s:%d] DW_CFA_GNU_args_size %llu\n", (unsigned long long)size);
            break;
          }
          case 0x2D:
            // This opcode ends the run at once, without the ok check or its log.
            MVX_UNWIND_LOG("WARN  [%s:%d] Error: Unimplemented DWARF instruction 0x%x\n", opcode);
            return false;
          default:
            MVX_UNWIND_LOG("WARN  [%s:%d] Error: Unrecognized DWARF instruction 0x%x\n", opcode);
            ok = false;
            break;
        }
    }
    // Any failure discards the whole run; *state may already hold some of this block's rules.
    if (!ok) {
      MVX_UNWIND_LOG("WARN  [%s:%d] Error: Failed to execute dwarf instruction 0x%x\n", opcode);
      return false;
    }
  }
  return true;
}

// Computes the rules in force at pc. The state is zeroed and the CIE's initial instructions run to
// their end; a copy of that state then becomes the restore target while the FDE's instructions run
// up to pc's offset in the function. The CIE must run first, because the FDE's rules build on its
// state.
bool MVXDwarfComputeStateForPC(const MVXDwarfCIEFDEPair* pair, uintptr_t pc, MVXDwarfState* state) {
  if (!pair || !state) return false;
  std::memset(state, 0, sizeof(*state));
  if (!MVXDwarfInstructionsEnumerate({pair->cie.instructions, pair->cie.instructionsLength},
                                     &pair->cie, state, INT64_MAX)) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: Unable to run CIE instructions\n");
    return false;
  }
  // A pc below the FDE's start gives a negative offset through the signed cast, which is rejected.
  const int64_t pcOffset = static_cast<int64_t>(pc - pair->fde.pcBegin);
  if (pcOffset < 0) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: The FDE pcOffset value cannot be negative\n");
    return false;
  }
  const MVXDwarfState initial = *state;
  if (!MVXDwarfInstructionsEnumerate({pair->fde.instructions, pair->fde.instructionsLength},
                                     &pair->cie, state, pcOffset, &initial, pair->fde.pcBegin)) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: Unable to run FDE instructions\n");
    return false;
  }
  return true;
}

// The CFA is either the base register's value plus cfaOffset, or the result of the CFA expression
// run with 0 as its initial value when cfaRegister holds the expression marker. Example: a base
// register holding 0x7FF0 with offset 16 gives 0x8000.
bool MVXDwarfGetCFA(const MVXDwarfState* state, const MVXThreadState64* registers, uint64_t* out) {
  if (!state || !registers || !out) return false;
  if (state->cfaRegister != kMVXDwarfCFAExpressionRegister) {
    if (!validRegister(state->cfaRegister)) return false;
    *out = MVXDwarfUnwindGetRegisterValue(registers, state->cfaRegister) + state->cfaOffset;
    return true;
  }
  if (!MVXDwarfEvalulateExpression(state->cfaExpression, registers, 0, out)) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: failed to compute CFA expression\n");
    return false;
  }
  return true;
}

// Recovers one caller register from its rule. An offset rule reads 8 bytes at CFA + offset, a
// value-offset rule is CFA + offset itself, and a register rule copies another register of this
// frame. Expression rules run with the CFA as the initial value and either read memory at the
// result or use the result directly. Failures and the undefined rule yield 0.
uint64_t MVXDwarfGetSavedRegister(const MVXThreadState64* registers, uint64_t cfa,
                                  MVXDwarfRegisterRule rule) {
  MVX_UNWIND_LOG("WARN  [%s:%d] Getting register %x\n", rule.kind);
  uint64_t value = 0;
  switch (rule.kind) {
    case kMVXDwarfRuleOffset:
      // Example: CFA 0x8000 and a rule value of -16, held as two's complement, read the 8 bytes at
      // 0x7FF0.
      if (!MVXUnwindReadMemory(cfa + rule.value, &value, sizeof(value))) {
        MVX_UNWIND_LOG("WARN  [%s:%d] Error: Unable to read CFA value\n");
        return 0;
      }
      return value;
    case kMVXDwarfRuleValOffset:
      return cfa + rule.value;
    case kMVXDwarfRuleRegister:
      return MVXDwarfUnwindGetRegisterValue(registers, rule.value);
    case kMVXDwarfRuleExpression:
    case kMVXDwarfRuleValExpression: {
      uint64_t result = 0;
      if (!MVXDwarfEvalulateExpression(rule.value, registers, cfa, &result)) {
        MVX_UNWIND_LOG("WARN  [%s:%d] Error: unable to evaluate expression\n");
        return 0;
      }
      if (rule.kind == kMVXDwarfRuleValExpression) return result;
      if (!MVXUnwindReadMemory(result, &value, sizeof(value))) {
        MVX_UNWIND_LOG("WARN  [%s:%d] Error: Unable to read memory computed from expression\n");
        return 0;
      }
      return value;
    }
    case kMVXDwarfRuleUndefined:
      return 0;
    default:
      MVX_UNWIND_LOG("WARN  [%s:%d] Error: Unrecognized register save location 0x%x\n", rule.kind);
      return 0;
  }
}

// Starts from the current registers so registers with the unchanged rule keep their values,
// overwrites the others from their rules, then sets register 7 to the CFA; the rsp check right
// after shows register 7 is the stack pointer here. Fails when the stack pointer or pc didn't
// move, which would make the walk repeat the same frame.
bool MVXDwarfUnwindAssignRegisters(const MVXDwarfState* state, const MVXThreadState64* registers,
                                   uint64_t cfa, MVXThreadState64* out) {
  if (!state || !registers || !out) return false;
  MVXThreadState64 result = *registers;
  for (uint64_t reg = 0; reg < kMVXDwarfRegisterCount; ++reg) {
    const MVXDwarfRegisterRule rule = state->registers[reg];
    if (rule.kind == kMVXDwarfRuleUnchanged) continue;
    // Rules read the incoming registers, not the partly built result, so the order across
    // registers doesn't matter.
    MVXDwarfUnwindSetRegisterValue(&result, reg, MVXDwarfGetSavedRegister(registers, cfa, rule));
  }
  // The caller's stack pointer is the CFA by definition, overriding any rule for register 7.
  if (!MVXDwarfUnwindSetRegisterValue(&result, 7, cfa)) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: Unable to restore SP value\n");
    return false;
  }
  if (result.rsp == registers->rsp) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: Stack pointer hasn't changed\n");
    return false;
  }
  // An undefined return address is the outermost frame: the walk ends there, quietly.
  if (result.rip == registers->rip && state->registers[16].kind != kMVXDwarfRuleUndefined) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: PC hasn't changed\n");
    return false;
  }
  *out = result;
  return true;
}

// Runs the rules for the context's current pc and applies them to the context in place.
bool MVXDwarfUnwindComputeRegisters(const MVXDwarfCIEFDEPair* pair, MVXUnwindContext* context) {
  if (!pair || !context) return false;
  MVXDwarfState state;
  if (!MVXDwarfComputeStateForPC(pair, context->registers.ss.rip, &state)) return false;
  return MVXDwarfUnwindApplyState(&state, pair->cie.signalFrame, context);
}

// Evaluates the CFA from the incoming registers and builds the caller's registers before
// overwriting context->registers.ss, so on failure the context is left unchanged. pcIsExact takes
// the CIE's signal-frame flag.
bool MVXDwarfUnwindApplyState(const MVXDwarfState* rules, bool signalFrame,
                              MVXUnwindContext* context) {
  if (!rules || !context) return false;
  const MVXDwarfState& state = *rules;
  const MVXThreadState64 incoming = context->registers.ss;
  uint64_t cfa = 0;
  if (!MVXDwarfGetCFA(&state, &incoming, &cfa)) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: failed to get CFA\n");
    return false;
  }
  MVXThreadState64 result;
  if (!MVXDwarfUnwindAssignRegisters(&state, &incoming, cfa, &result)) {
    MVX_UNWIND_LOG("ERROR [%s:%d] Error: Unable to assign DWARF registers\n");
    return false;
  }
  context->registers.ss = result;
  context->pcIsExact = signalFrame;
  return true;
}

// --- Expressions -----------------------------------------------------------------------------

namespace {

// Fails and marks the machine broken (stackPointer -1) on overflow or when it is already broken;
// MVXDwarfExpressionMachineIsFinished then reports finished and the result read fails.
bool push(MVXDwarfExpressionMachine* m, uint64_t value) {
  if (m->stackPointer < 0 || m->stackPointer >= kMVXDwarfExpressionStackSize) {
    m->stackPointer = -1;
    return false;
  }
  m->stack[m->stackPointer++] = value;
  return true;
}

// Underflow marks the machine broken the same way.
bool pop(MVXDwarfExpressionMachine* m, uint64_t* value) {
  if (m->stackPointer <= 0) {
    m->stackPointer = -1;
    return false;
  }
  *value = m->stack[--m->stackPointer];
  return true;
}

// depth 0 is the top, and more than depth entries are needed: with three entries, depth 2 reads
// the bottom one.
bool peek(MVXDwarfExpressionMachine* m, int depth, uint64_t* value) {
  if (m->stackPointer <= depth) {
    m->stackPointer = -1;
    return false;
  }
  *value = m->stack[m->stackPointer - 1 - depth];
  return true;
}

}  // namespace

// Points the machine at an expression whose first bytes are its ULEB128 length; end stays 0 until
// PrepareForExecution reads that length. The initial value is pushed first, so a saved-register
// rule finds the CFA on top.
bool MVXDwarfExpressionMachineInit(MVXDwarfExpressionMachine* machine, uintptr_t address,
                                   const MVXThreadState64* registers, uint64_t initialValue) {
  if (!machine || !MVXIsValidPointer(address)) return false;
  machine->stackPointer = 0;
  machine->cursor = address;
  machine->start = address;
  machine->end = 0;
  machine->registers = registers;
  return push(machine, initialValue);
}

// Must follow Init: it consumes the length and sets [start, end) to the opcodes; a zero-length
// expression is refused.
bool MVXDwarfExpressionMachinePrepareForExecution(MVXDwarfExpressionMachine* machine) {
  if (!machine) return false;
  const uint64_t length = MVXDwarfReadULEB128(&machine->cursor);
  if (length == 0) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: DWARF expression length is zero\n");
    return false;
  }
  machine->start = machine->cursor;
  machine->end = machine->cursor + length;
  return true;
}

// Bad pointers or a broken stack count as finished, which stops the loop;
// MVXDwarfExpressionMachineGetResult then checks the cursor and the stack.
bool MVXDwarfExpressionMachineIsFinished(const MVXDwarfExpressionMachine* machine) {
  if (!machine) return true;
  if (!MVXIsValidPointer(machine->cursor) || !MVXIsValidPointer(machine->end)) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: DWARF machine pointers invalid\n");
    return true;
  }
  if (machine->stackPointer < 0) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: DWARF machine stack invalid\n");
    return true;
  }
  return machine->cursor >= machine->end;
}

// Executes one opcode at the cursor. Literal and base-register opcodes come in ranges and are
// handled before the switch. binary pops the right operand b first, then a, and pushes op(a, b),
// so 10 3 minus leaves 7.
bool MVXDwarfExpressionMachineExecuteNextOpcode(MVXDwarfExpressionMachine* m) {
  if (!m) return false;
  const uint8_t opcode = MVXDwarfReadU8(&m->cursor);
  uint64_t a = 0, b = 0, c = 0;
  // 0x30 to 0x4F push the opcode minus 0x30, that is 0 to 31.
  if (opcode >= 0x30 && opcode <= 0x4F) {
    MVX_UNWIND_LOG("WARN  [%s:%d] DW_OP_lit%u\n", opcode - 0x30);
    return push(m, opcode - 0x30);
  }
  // 0x70 to 0x8F push register (opcode - 0x70) plus a signed offset, which needs the register
  // state given to Init.
  if (opcode >= 0x70 && opcode <= 0x8F) {
    const uint64_t reg = opcode - 0x70;
    const int64_t offset = MVXDwarfReadSLEB128(&m->cursor);
    MVX_UNWIND_LOG("WARN  [%s:%d] DW_OP_breg%u %lld\n", unsigned(reg), (long long)offset);
    if (!validRegister(reg) || !m->registers) {
      MVX_UNWIND_LOG("WARN  [%s:%d] Error: DW_OP_breg invalid register number\n");
      return false;
    }
    return push(m, MVXDwarfUnwindGetRegisterValue(m->registers, reg) + offset);
  }
  auto binary = [&](auto op) {
    if (!pop(m, &b) || !pop(m, &a)) return false;
    return push(m, op(a, b));
  };
  switch (opcode) {
    case 0x03:  // addr
      return push(m, MVXDwarfReadU64(&m->cursor));
    case 0x06:
      MVX_UNWIND_LOG("WARN  [%s:%d] DW_OP_deref\n");
      if (!pop(m, &a)) return false;
      if (!MVXUnwindReadMemory(a, &b, sizeof(b))) {
        MVX_UNWIND_LOG("WARN  [%s:%d] Error: DW_OP_deref failed to read memory\n");
        return false;
      }
      return push(m, b);
    case 0x08:
      return push(m, MVXDwarfReadU8(&m->cursor));
    case 0x09:
      return push(m,
                  static_cast<uint64_t>(int64_t(static_cast<int8_t>(MVXDwarfReadU8(&m->cursor)))));
    case 0x0A:
      return push(m, MVXDwarfReadU16(&m->cursor));
    case 0x0B:
      return push(
          m, static_cast<uint64_t>(int64_t(static_cast<int16_t>(MVXDwarfReadU16(&m->cursor)))));
    case 0x0C:
      return push(m, MVXDwarfReadU32(&m->cursor));
    case 0x0D:
      return push(
          m, static_cast<uint64_t>(int64_t(static_cast<int32_t>(MVXDwarfReadU32(&m->cursor)))));
    case 0x0E:
    case 0x0F:
      return push(m, MVXDwarfReadU64(&m->cursor));
    case 0x10:
      return push(m, MVXDwarfReadULEB128(&m->cursor));
    case 0x11:
      return push(m, static_cast<uint64_t>(MVXDwarfReadSLEB128(&m->cursor)));
    case 0x12:
      MVX_UNWIND_LOG("WARN  [%s:%d] DW_OP_dup\n");
      return peek(m, 0, &a) && push(m, a);
    case 0x13:
      return pop(m, &a);
    case 0x14:
      return peek(m, 1, &a) && push(m, a);
    case 0x15: {
      const uint8_t index = MVXDwarfReadU8(&m->cursor);
      return peek(m, index, &a) && push(m, a);
    }
    case 0x16:
      MVX_UNWIND_LOG("WARN  [%s:%d] DW_OP_swap\n");
      if (!pop(m, &a) || !pop(m, &b)) return false;
      return push(m, a) && push(m, b);
    case 0x17:  // rot: top three, the top moves to third
      if (!pop(m, &a) || !pop(m, &b) || !pop(m, &c)) return false;
      // Pops a (the top), b and c, then pushes a, c, b: a stack of c b a from the bottom becomes a
      // c b, so the old top ends third.
      return push(m, a) && push(m, c) && push(m, b);
    case 0x19:
      if (!pop(m, &a)) return false;
      // Absolute value of the signed reading; INT64_MIN stays as it is, since its negation wraps
      // to itself.
      return push(m, static_cast<int64_t>(a) < 0 ? -a : a);
    case 0x1A:
      MVX_UNWIND_LOG("WARN  [%s:%d] DW_OP_and\n");
      return binary([](uint64_t x, uint64_t y) { return x & y; });
    case 0x1B:
      // Signed division; a zero divisor fails instead of trapping.
      if (!pop(m, &b) || !pop(m, &a) || b == 0) return false;
      return push(m, static_cast<uint64_t>(static_cast<int64_t>(a) / static_cast<int64_t>(b)));
    case 0x1C:
      return binary([](uint64_t x, uint64_t y) { return x - y; });
    case 0x1D:
      // Unsigned remainder, also refusing a zero divisor.
      if (!pop(m, &b) || !pop(m, &a) || b == 0) return false;
      return push(m, a % b);
    case 0x1E:
      return binary([](uint64_t x, uint64_t y) { return x * y; });
    case 0x1F:
      if (!pop(m, &a)) return false;
      return push(m, -a);
    case 0x20:
      if (!pop(m, &a)) return false;
      return push(m, ~a);
    case 0x21:
      return binary([](uint64_t x, uint64_t y) { return x | y; });
    case 0x22:
      MVX_UNWIND_LOG("WARN  [%s:%d] DW_OP_plus\n");
      return binary([](uint64_t x, uint64_t y) { return x + y; });
    case 0x23:
      MVX_UNWIND_LOG("WARN  [%s:%d] DW_OP_plus_uconst\n");
      if (!pop(m, &a)) return false;
      return push(m, a + MVXDwarfReadULEB128(&m->cursor));
    case 0x24:
      // Shifts of 64 or more give 0 rather than being undefined.
      return binary([](uint64_t x, uint64_t y) { return y < 64 ? x << y : 0; });
    case 0x25:
      return binary([](uint64_t x, uint64_t y) { return y < 64 ? x >> y : 0; });
    case 0x26:
      // Arithmetic shift; counts of 64 or more act as 63, which leaves only copies of the sign
      // bit.
      return binary([](uint64_t x, uint64_t y) {
        return static_cast<uint64_t>(static_cast<int64_t>(x) >> (y < 64 ? y : 63));
      });
    case 0x27:
      return binary([](uint64_t x, uint64_t y) { return x ^ y; });
    case 0x28: {  // bra
      // The signed offset counts from the byte after the operand, and the branch is taken when the
      // popped value is nonzero; landing outside [start, end] fails.
      const int16_t skip = static_cast<int16_t>(MVXDwarfReadU16(&m->cursor));
      if (!pop(m, &a)) return false;
      if (a != 0) m->cursor += skip;
      return m->cursor >= m->start && m->cursor <= m->end;
    }
    case 0x29:
      // Comparisons push 1 or 0 and compare the values as signed; 0x2E compares the raw bits.
      return binary([](uint64_t x, uint64_t y) -> uint64_t { return int64_t(x) == int64_t(y); });
    case 0x2A:
      return binary([](uint64_t x, uint64_t y) -> uint64_t { return int64_t(x) >= int64_t(y); });
    case 0x2B:
      return binary([](uint64_t x, uint64_t y) -> uint64_t { return int64_t(x) > int64_t(y); });
    case 0x2C:
      return binary([](uint64_t x, uint64_t y) -> uint64_t { return int64_t(x) <= int64_t(y); });
    case 0x2D:
      return binary([](uint64_t x, uint64_t y) -> uint64_t { return int64_t(x) < int64_t(y); });
    case 0x2E:
      MVX_UNWIND_LOG("WARN  [%s:%d] DW_OP_ne\n");
      return binary([](uint64_t x, uint64_t y) -> uint64_t { return x != y; });
    case 0x2F: {  // skip
      const int16_t skip = static_cast<int16_t>(MVXDwarfReadU16(&m->cursor));
      m->cursor += skip;
      return m->cursor >= m->start && m->cursor <= m->end;
    }
    case 0x94: {
      MVX_UNWIND_LOG("WARN  [%s:%d] DW_OP_deref_size\n");
      if (!pop(m, &a)) return false;
      // Reads size bytes into a zeroed slot, so bytes not read stay zero.
      const uint8_t size = MVXDwarfReadU8(&m->cursor);
      if (size != 1 && size != 2 && size != 4 && size != 8) {
        MVX_UNWIND_LOG("WARN  [%s:%d] Error: unrecognized DW_OP_deref_size argument %x\n", size);
        return false;
      }
      b = 0;
      if (!MVXUnwindReadMemory(a, &b, size)) {
        MVX_UNWIND_LOG("WARN  [%s:%d] Error: DW_OP_deref failed to read memory\n");
        return false;
      }
      return push(m, b);
    }
    case 0x96:  // nop
      return true;
    default:
      MVX_UNWIND_LOG("WARN  [%s:%d] Error: Unrecognized DWARF expression opcode 0x%x\n", opcode);
      return false;
  }
}

// Succeeds only if the cursor stopped exactly at end and the stack is intact and non-empty; the
// top entry is the result.
bool MVXDwarfExpressionMachineGetResult(const MVXDwarfExpressionMachine* machine, uint64_t* out) {
  if (!machine || !out) return false;
  if (machine->cursor != machine->end) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: DWARF expression hasn't completed execution\n");
    return false;
  }
  if (machine->stackPointer <= 0) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: failed to get DWARF expression result\n");
    return false;
  }
  *out = machine->stack[machine->stackPointer - 1];
  return true;
}

// Runs the expression at address to completion: Init pushes initialValue, PrepareForExecution
// reads the length, then opcodes execute until the cursor reaches end or one fails. At most 100001
// opcodes run before the loop gives up.
bool MVXDwarfEvalulateExpression(uintptr_t address, const MVXThreadState64* registers,
                                 uint64_t initialValue, uint64_t* out) {
  MVX_UNWIND_LOG("WARN  [%s:%d] starting at %p with initial value %lx\n",
                 // NOLINTNEXTLINE(performance-no-int-to-ptr): logs an address as a pointer
                 reinterpret_cast<void*>(address), (unsigned long)initialValue);
  // out is checked with MVXIsValidPointer too before anything is written to it.
  if (!MVXIsValidPointer(address) || !MVXIsValidPointer(reinterpret_cast<uintptr_t>(out))) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: inputs invalid\n");
    return false;
  }
  MVXDwarfExpressionMachine machine;
  if (!MVXDwarfExpressionMachineInit(&machine, address, registers, initialValue)) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: unable to init DWARF expression machine\n");
    return false;
  }
  if (!MVXDwarfExpressionMachinePrepareForExecution(&machine)) {
    MVX_UNWIND_LOG("WARN  [%s:%d] Error: unable to prepare for execution\n");
    return false;
  }
  // A backward branch can loop; no expression in a call-frame table runs this long.
  for (int steps = 0; !MVXDwarfExpressionMachineIsFinished(&machine); ++steps) {
    if (steps > 100000 || !MVXDwarfExpressionMachineExecuteNextOpcode(&machine)) {
      MVX_UNWIND_LOG("WARN  [%s:%d] Error: failed to execute DWARF machine opcode\n");
      return false;
    }
  }
  if (!MVXDwarfExpressionMachineGetResult(&machine, out)) return false;
  MVX_UNWIND_LOG("WARN  [%s:%d] successfully computed expression result\n");
  return true;
}
