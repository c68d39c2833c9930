/*
 * Writes crash records as JSON text using only raw descriptor calls and fixed local buffers, so it
 * can run inside a signal handler. MVXFileInitWithPathMode opens a regular file, either appending
 * or truncating. MVXFileWriteBytes either writes straight through or collects bytes in the
 * MVXFile's own buffer until MVXFileFlush. The structural writers keep two pieces of state in the
 * MVXFile: depth, the nesting level, and needsComma, which says whether a value was just finished.
 * Each writer calls separator before writing and sets needsComma after, so commas appear only
 * between siblings. A section start and end wrap each section as one line of text.
 */
#include "kits/crash/crashtime/MVXFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "kits/crash/crashtime/MVXSDKLog.h"
#include "kits/crash/crashtime/MVXUtilities.h"

namespace {

// Makes up to 50 write calls to cover partial writes. A call that returns 0 or -1 fails the whole
// write, including EINTR and EAGAIN on this non-blocking descriptor. The offset grows only when
// every byte has landed, so after a failure some bytes may be in the file without being counted.
bool writeUnbuffered(MVXFile* file, const char* bytes, std::size_t length) {
  std::size_t done = 0;
  for (int attempt = 0; attempt < 50 && done < length; ++attempt) {
    const ssize_t n = write(file->fd, bytes + done, length - done);
    if (n < 1 || static_cast<std::size_t>(n) > length - done) return false;
    done += static_cast<std::size_t>(n);
  }
  if (done < length) return false;
  file->offset += length;
  return true;
}

// Field by field: the buffer's bytes are left as they are.
void reset(MVXFile* file) {
  file->fd = -1;
  file->depth = 0;
  file->needsComma = false;
  file->buffered = false;
  file->bufferCount = 0;
  file->offset = 0;
}

void separator(MVXFile* file) {
  if (file->needsComma) MVXFileWriteBytes(file, ",", 1);
}

// depth counts open containers, and needsComma is cleared because the first child needs no leading
// comma.
void open(MVXFile* file, char bracket) {
  separator(file);
  MVXFileWriteBytes(file, &bracket, 1);
  ++file->depth;
  file->needsComma = false;
}

// A closed container is itself a finished sibling in its parent, so a comma is owed only while
// still nested; at depth 0 nothing follows it.
void closeBracket(MVXFile* file, char bracket) {
  MVXFileWriteBytes(file, &bracket, 1);
  if (file->depth > 0) --file->depth;
  file->needsComma = file->depth > 0;
}

// A JSON string: quote, the bytes with quote, backslash and control bytes escaped, quote.
void writeQuoted(MVXFile* file, const char* text, const char* suffix) {
  // Escaped bytes collect in this local chunk, so there is one MVXFileWriteBytes call per 64 bytes
  // rather than one per character.
  char chunk[64];
  std::size_t used = 0;
  auto flush = [&] {
    MVXFileWriteBytes(file, chunk, used);
    used = 0;
  };
  auto put = [&](char c) {
    if (used == sizeof chunk) flush();
    chunk[used++] = c;
  };
  put('"');
  for (const char* p = text; *p != 0; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      put('\\');
      put(static_cast<char>(c));
    } else if (c < 0x20) {
      char hex[2];
      MVXHexEncodeByte(c, hex);
      for (char e : {'\\', 'u', '0', '0', hex[0], hex[1]}) put(e);
    } else {
      put(static_cast<char>(c));
    }
  }
  put('"');
  // The suffix goes after the closing quote; keys use it to append ":".
  for (const char* s = suffix; s != nullptr && *s != 0; ++s) put(*s);
  flush();
}

void writeHex(MVXFile* file, const char* bytes, std::size_t length) {
  MVXFileWriteBytes(file, "\"", 1);
  // Byte by byte into a buffer with room for the encoder's terminator.
  char out[33];
  // Each pass encodes at most 16 bytes into at most 32 hex characters. For example, 20 bytes give
  // one pass of 16 and one of 4, which is 40 characters. With length 0 the output is just "".
  for (std::size_t at = 0; at < length; at += 16) {
    const std::size_t n = length - at < 16 ? length - at : 16;
    MVXHexEncode(bytes + at, n, out);
    MVXFileWriteBytes(file, out, 2 * n);
  }
  MVXFileWriteBytes(file, "\"", 1);
}

void writeUnsigned(MVXFile* file, std::uint64_t value) {
  char buffer[21];
  const char* text = MVXFileFormatUInt64(value, false, buffer);
  MVXFileWriteBytes(file, text, std::strlen(text));
}

}  // namespace

// Digits are written backwards from index 19, so index 20 stays zero as the terminator. Twenty
// slots fit the largest 64-bit value in decimal. For example, 255 in hex puts 'f' at 19 and 18 and
// returns buffer + 18, which reads "ff". A value of 0 still writes "0" because of the do-while.
const char* MVXFileFormatUInt64(std::uint64_t value, bool hex, char buffer[21]) {
  std::memset(buffer, 0, 21);
  const unsigned base = hex ? 16 : 10;
  int at = 19;
  do {
    buffer[at--] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0 && at >= 0);
  return buffer + at + 1;
}

bool MVXFileInitWithPathMode(MVXFile* file, const char* path, bool append, bool buffered) {
  if (file == nullptr) {
    MVXSDKLOG(3, "WARN  [%s:%d] Error: file is null\n");
    return false;
  }
  reset(file);
  // Never waits on a FIFO in the file's place (nor writes into a device): only a regular file.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
  file->fd = path != nullptr ? ::open(path, flags, 0644) : -1;
  struct stat opened {};
  if (file->fd >= 0 && (fstat(file->fd, &opened) != 0 || !S_ISREG(opened.st_mode))) {
    ::close(file->fd);
    file->fd = -1;
  }
  if (file->fd < 0) {
    MVXSDKLOG(3, "WARN  [%s:%d] Error: Unable to open file %s\n", path);
    MVXSDKLOG(3, "WARN  [%s:%d] Error: file descriptor invalid\n");
    return false;
  }
  // In append mode the offset starts at the file's existing size, so it tracks the file's total
  // length rather than this writer's bytes alone.
  if (append) {
    struct stat info {};
    if (fstat(file->fd, &info) == 0) file->offset = static_cast<std::uint64_t>(info.st_size);
  }
  file->buffered = buffered;
  return true;
}

bool MVXFileInitWithPath(MVXFile* file, const char* path, bool buffered) {
  return MVXFileInitWithPathMode(file, path, true, buffered);
}

bool MVXFileIsOpen(const MVXFile* file) { return file != nullptr && file->fd >= 0; }

// The buffer is emptied even when the write fails, so bytes that failed are dropped and not
// retried.
bool MVXFileFlush(MVXFile* file) {
  if (!MVXFileIsOpen(file) || !file->buffered || file->bufferCount == 0) return true;
  const bool ok = writeUnbuffered(file, file->buffer, file->bufferCount);
  file->bufferCount = 0;
  return ok;
}

bool MVXFileWriteBytes(MVXFile* file, const char* bytes, std::size_t length) {
  if (!MVXFileIsOpen(file)) return false;
  if (!file->buffered) return writeUnbuffered(file, bytes, length);
  while (length > 0) {
    // The strict < keeps at most kMVXFileBufferSize - 1 bytes in the buffer. For example, with 990
    // bytes held and 20 more arriving, 9 fill it to 999, it is flushed, and the remaining 11 are
    // copied on the next pass.
    if (file->bufferCount + length < kMVXFileBufferSize) {
      std::memcpy(file->buffer + file->bufferCount, bytes, length);
      file->bufferCount += length;
      return true;
    }
    const std::size_t room = kMVXFileBufferSize - 1 - file->bufferCount;
    std::memcpy(file->buffer + file->bufferCount, bytes, room);
    file->bufferCount += room;
    bytes += room;
    length -= room;
    if (!MVXFileFlush(file)) return false;
  }
  return true;
}

bool MVXFileCloseWithOffset(MVXFile* file, std::uint64_t* offset) {
  if (!MVXFileIsOpen(file)) return false;
  // The offset is read after this flush, so it includes the buffered bytes only if the flush
  // succeeded.
  MVXFileFlush(file);
  if (offset != nullptr) *offset = file->offset;
  const int fd = file->fd;
  // Linux releases the descriptor even when close fails: never use it again.
  reset(file);
  if (::close(fd) != 0) {
    MVXSDKLOG(3, "WARN  [%s:%d] Error: Unable to close file %s\n", "record");
    return false;
  }
  return true;
}

bool MVXFileClose(MVXFile* file) { return MVXFileCloseWithOffset(file, nullptr); }

// Starts a line of the form {"name": whose value the caller writes next.
void MVXFileWriteSectionStart(MVXFile* file, const char* name) {
  open(file, '{');
  writeQuoted(file, name, ":");
}

void MVXFileWriteSectionEnd(MVXFile* file) {
  closeBracket(file, '}');
  MVXFileWriteBytes(file, "\n", 1);
  // Forces the state back to top level even if the section's containers were unbalanced, so the
  // next section starts a fresh line with no leading comma.
  file->needsComma = false;
  file->depth = 0;
}

void MVXFileWriteHashStart(MVXFile* file) { open(file, '{'); }
void MVXFileWriteHashEnd(MVXFile* file) { closeBracket(file, '}'); }
void MVXFileWriteArrayStart(MVXFile* file) { open(file, '['); }
void MVXFileWriteArrayEnd(MVXFile* file) { closeBracket(file, ']'); }

// needsComma is cleared so the value follows the colon directly; each entry writer sets it again
// once its value is written.
void MVXFileWriteHashKey(MVXFile* file, const char* key) {
  separator(file);
  writeQuoted(file, key, ":");
  file->needsComma = false;
}

void MVXFileWriteHashEntryUint64(MVXFile* file, const char* key, std::uint64_t value) {
  MVXFileWriteHashKey(file, key);
  writeUnsigned(file, value);
  file->needsComma = true;
}

void MVXFileWriteHashEntryInt64(MVXFile* file, const char* key, std::int64_t value) {
  MVXFileWriteHashKey(file, key);
  if (value < 0) MVXFileWriteBytes(file, "-", 1);
  // Negating in unsigned arithmetic also handles the most negative value: -2^63 becomes 2^63,
  // printed as 9223372036854775808 after the "-".
  writeUnsigned(
      file, value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value));
  file->needsComma = true;
}

void MVXFileWriteHashEntryString(MVXFile* file, const char* key, const char* text) {
  MVXFileWriteHashKey(file, key);
  if (text == nullptr) {
    MVXFileWriteBytes(file, "null", 4);
  } else {
    writeQuoted(file, text, nullptr);
  }
  file->needsComma = true;
}

void MVXFileWriteHashEntryNSString(MVXFile* file, const char* key,
                                   const std::optional<std::string>& text) {
  MVXFileWriteHashEntryString(file, key, text ? text->c_str() : nullptr);
}

void MVXFileWriteHashEntryNSStringUnlessNilOrEmpty(MVXFile* file, const char* key,
                                                   const std::optional<std::string>& text) {
  // For nullopt or an empty string, neither the key nor a value is written.
  if (text && !text->empty()) MVXFileWriteHashEntryString(file, key, text->c_str());
}

void MVXFileWriteHashEntryHexEncodedBytes(MVXFile* file, const char* key, const char* bytes,
                                          std::size_t length) {
  MVXFileWriteHashKey(file, key);
  if (bytes == nullptr) {
    MVXFileWriteBytes(file, "null", 4);
  } else {
    writeHex(file, bytes, length);
  }
  file->needsComma = true;
}

void MVXFileWriteHashEntryHexEncodedString(MVXFile* file, const char* key, const char* text) {
  MVXFileWriteHashEntryHexEncodedBytes(file, key, text, text != nullptr ? std::strlen(text) : 0);
}

void MVXFileWriteHashEntryBoolean(MVXFile* file, const char* key, bool value) {
  MVXFileWriteHashKey(file, key);
  MVXFileWriteBytes(file, value ? "true" : "false", value ? 4 : 5);
  file->needsComma = true;
}

void MVXFileWriteHashEntryNull(MVXFile* file, const char* key) {
  MVXFileWriteHashKey(file, key);
  MVXFileWriteBytes(file, "null", 4);
  file->needsComma = true;
}

void MVXFileWriteArrayEntryUint64(MVXFile* file, std::uint64_t value) {
  separator(file);
  writeUnsigned(file, value);
  file->needsComma = true;
}

void MVXFileWriteArrayEntryString(MVXFile* file, const char* text) {
  separator(file);
  if (text == nullptr) {
    MVXFileWriteBytes(file, "null", 4);
  } else {
    writeQuoted(file, text, nullptr);
  }
  file->needsComma = true;
}

void MVXFileWriteArrayEntryHexEncodedString(MVXFile* file, const char* text) {
  separator(file);
  if (text == nullptr) {
    MVXFileWriteBytes(file, "null", 4);
  } else {
    writeHex(file, text, std::strlen(text));
  }
  file->needsComma = true;
}

// Writes straight to a raw descriptor, bypassing MVXFile's buffer, offset and JSON state. Write
// errors are ignored.
void MVXFileFDWriteUInt64(int fd, std::uint64_t value, bool hex) {
  char buffer[21];
  const char* text = MVXFileFormatUInt64(value, hex, buffer);
  if (write(fd, text, std::strlen(text)) < 0) return;
}

void MVXFileFDWriteInt64(int fd, std::int64_t value) {
  if (value < 0 && write(fd, "-", 1) < 0) return;
  MVXFileFDWriteUInt64(
      fd, value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value),
      false);
}
