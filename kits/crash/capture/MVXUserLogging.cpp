/*
 * Records user logs, custom keys and errors into record files on the queue from
 * MVXContextLoggingQueue, or on the caller's thread when there is no queue. Key writes append
 * hex-encoded lines to an incremental file and bump a shared atomic counter. At the compaction
 * threshold, a queued task merges the compacted and incremental files, rewrites the compacted file
 * with at most maxKeys entries and deletes the incremental one. Logs and errors go to the A or B
 * file chosen by an atomic index. After each write a queued check deletes the other file and
 * switches to it once the current file passes its size or entry limit.
 */
#include "kits/crash/capture/MVXUserLogging.h"

#include <sys/time.h>
#include <time.h>

#include <execinfo.h>

#include "kits/crash/capture/MVXContext.h"
#include "kits/crash/capture/MVXFileReader.h"
#include "kits/crash/crashtime/MVXSDKLog.h"
#include "kits/crash/crashtime/MVXUtilities.h"
#include "platform/foundation/Log.h"

namespace {

// Cleared by MVXUserLoggingDisableUninitializedKitMessaging to silence the warning about logs sent
// before initialisation.
std::atomic<bool> gUninitializedMessaging{true};

// The caller waits for the work, so lambdas passed here may capture the caller's locals by
// reference.
void onLoggingQueue(const std::function<void()>& work) {
  auto queue = MVXContextLoggingQueue();
  if (queue) {
    queue->sync(work);
  } else {
    work();
  }
}

// Unlike onLoggingQueue, the work may run after the caller returns, so it must own or copy
// everything it uses; without a queue it runs at once.
void laterOnLoggingQueue(std::function<void()> work) {
  auto queue = MVXContextLoggingQueue();
  if (queue) {
    queue->async(std::move(work));
  } else {
    work();
  }
}

// A null value is written as a JSON null, which the merge in MVXUserLoggingGetCompactedKVEntries
// treats as removing the key.
void writeKV(MVXFile* file, const char* key, const std::optional<std::string>& value, bool hex) {
  MVXFileWriteSectionStart(file, "kv");
  MVXFileWriteHashStart(file);
  if (hex) {
    MVXFileWriteHashEntryHexEncodedString(file, "key", key);
    MVXFileWriteHashEntryHexEncodedString(file, "value", value ? value->c_str() : nullptr);
  } else {
    MVXFileWriteHashEntryString(file, "key", key);
    MVXFileWriteHashEntryString(file, "value", value ? value->c_str() : nullptr);
  }
  MVXFileWriteHashEnd(file);
  MVXFileWriteSectionEnd(file);
}

void writePairs(MVXFile* file, const char* key, const tw::Dictionary& dictionary) {
  // An empty dictionary writes nothing at all, not even its key.
  if (dictionary.empty()) return;
  MVXFileWriteHashKey(file, key);
  MVXFileWriteArrayStart(file);
  for (const auto& [k, v] : dictionary) {
    const std::string description = v.description();
    MVXFileWriteArrayStart(file);
    // Each pair becomes a two-element array holding the hex key and the hex text of the value's
    // description.
    MVXFileWriteArrayEntryHexEncodedString(file, k.c_str());
    MVXFileWriteArrayEntryHexEncodedString(file, description.c_str());
    MVXFileWriteArrayEnd(file);
  }
  MVXFileWriteArrayEnd(file);
}

}  // namespace

void MVXUserLoggingInitialize(MVXUserLoggingContext* logging, MVXWritableContext* state) {
  if (logging == nullptr || state == nullptr) return;
  // Zeroing the counters resets the current A/B index for logs, errors and custom exceptions to
  // the A file.
  state->currentLog = state->currentError = state->currentCustomException = 0;
  state->userKVCount = state->internalKVCount = state->errorCount = state->customExceptionCount = 0;
  // With a threshold of 64, the 64th counted write queues a compaction.
  logging->user.compactionThreshold = 64;
  logging->internal.compactionThreshold = 64;
}

void MVXUserLoggingRecordKeyValue(const char* key, const std::optional<std::string>& value,
                                  const MVXKVStorage* storage,
                                  std::atomic<std::uint32_t>* counter) {
  // Any address in the first 4096 bytes, null included, is rejected before anything reads the key.
  if (reinterpret_cast<std::uintptr_t>(key) < 4096) {
    MVXSDKLOG(3, "WARN  [%s:%d] User provided bad key\n");
    return;
  }
  if (!MVXContextIsInitialized()) return;
  // Capturing by reference is fine because onLoggingQueue waits for the write to finish.
  onLoggingQueue([&] { MVXUserLoggingWriteKeyValue(key, value, storage, counter); });
}

void MVXUserLoggingRecordUserKeyValue(const char* key, const std::optional<std::string>& value) {
  if (!MVXContextIsInitialized()) return;
  MVXUserLoggingRecordKeyValue(key, value, &gMVXContext.readonly->logging.user,
                               &gMVXContext.writable->userKVCount);
}

void MVXUserLoggingRecordInternalKeyValue(const char* key,
                                          const std::optional<std::string>& value) {
  if (!MVXContextIsInitialized()) return;
  MVXUserLoggingRecordKeyValue(key, value, &gMVXContext.readonly->logging.internal,
                               &gMVXContext.writable->internalKVCount);
}

void MVXUserLoggingRecordInternalKeyValueDirect(const char* key,
                                                const std::optional<std::string>& value) {
  if (!MVXContextIsInitialized()) return;
  // Writes on the caller's thread without the queue; any compaction it triggers is still queued.
  MVXUserLoggingWriteKeyValue(key, value, &gMVXContext.readonly->logging.internal,
                              &gMVXContext.writable->internalKVCount);
}

void MVXUserLoggingWriteKeyValue(const char* key, const std::optional<std::string>& value,
                                 const MVXKVStorage* storage, std::atomic<std::uint32_t>* counter) {
  if (storage == nullptr || counter == nullptr) {
    MVXSDKLOG(4, "ERROR [%s:%d] Bad parameters\n");
    return;
  }
  MVXFile file;
  if (!MVXFileInitWithPath(&file, storage->incrementalPath, true)) {
    MVXSDKLOG(4, "ERROR [%s:%d] Unable to open k-v file\n");
    return;
  }
  // Incremental lines are always hex-encoded, so quotes and newlines in keys or values cannot
  // break a line.
  writeKV(&file, key, value, true);
  MVXFileClose(&file);
  // fetch_add returns the old count, so with a threshold of 64 the write that moves the counter
  // from 63 to 64 queues the compaction.
  if (counter->fetch_add(1) + 1 >= storage->compactionThreshold) {
    // Only the two pointers are captured, because key and value belong to the caller and may be
    // gone when this runs; the counter is reset only after compaction finishes.
    laterOnLoggingQueue([storage, counter] {
      MVXUserLoggingCompactKVEntries(storage);
      counter->store(0);
    });
  }
}

std::optional<MVXKVEntries> MVXUserLoggingGetCompactedKVEntries(const MVXKVStorage* storage,
                                                                bool decode) {
  if (storage == nullptr) {
    MVXSDKLOG(4, "ERROR [%s:%d] storage invalid\n");
    return std::nullopt;
  }
  MVXKVEntries entries;
  // Before initialisation the result is an empty map, not nullopt; nullopt means only a null
  // storage.
  if (!MVXContextIsInitialized()) return entries;
  const char* const function = __func__;  // the lambda below logs under this name
  auto take = [&](const char* path, bool compacted) {
    auto sections =
        MVXFileReadSections(path, true, [](const tw::Value& line) -> std::optional<tw::Value> {
          const tw::Value& kv = line["kv"];
          if (kv.type() != tw::Value::Type::Dictionary) return std::nullopt;
          return kv;
        });
    if (!sections) return;
    for (const auto& kv : *sections) {
      const tw::Value& k = kv["key"];
      const tw::Value& v = kv["value"];
      // In the compacted file a null value is never valid, but in the incremental file a null is a
      // removal.
      const bool hasValue = v.isString() || (!compacted && v.isNull());
      if (!k.isString() || !hasValue || (compacted && v.isNull())) {
        MVXSDKLOG_IN(
            function, 4,
            compacted ? "ERROR [%s:%d] compacted key/value contains a nil and must be dropped\n"
                      : "ERROR [%s:%d] incremental key/value contains a nil and must be dropped\n");
        continue;
      }
      // Compaction reads with decode off, so keys and values stay hex and can be copied back
      // unchanged.
      std::string key = decode ? MVXFileHexDecodeString(*k.string()) : *k.string();
      if (v.isNull()) {
        entries.erase(key);
      } else {
        entries[key] = decode ? MVXFileHexDecodeString(*v.string()) : *v.string();
      }
    }
  };
  // The order matters: incremental lines applied second override or erase compacted keys, and a
  // later line for the same key overrides an earlier one.
  take(storage->compactedPath, true);
  take(storage->incrementalPath, false);
  return entries;
}

void MVXUserLoggingCompactKVEntries(const MVXKVStorage* storage) {
  if (storage == nullptr) {
    MVXSDKLOG(4, "ERROR [%s:%d] Error: storage invalid\n");
    return;
  }
  // Entries are read before the compacted file is removed; its own contents are part of what gets
  // rewritten.
  const auto entries = MVXUserLoggingGetCompactedKVEntries(storage, false);
  if (!MVXUnlinkIfExists(storage->compactedPath)) {
    MVXSDKLOG(3, "WARN  [%s:%d] Error: Unable to remove compacted KV store before compaction %s\n",
              storage->compactedPath);
  }
  MVXFile file;
  if (!MVXFileInitWithPath(&file, storage->compactedPath, true)) {
    MVXSDKLOG(3, "WARN  [%s:%d] Error: Unable to open compacted k-v file\n");
    return;
  }
  if (entries && entries->size() > storage->maxKeys) {
    MVXSDKLOG(2, "INFO  [%s:%d] Truncating KV set, which is above max %d\n", storage->maxKeys);
  }
  std::uint32_t written = 0;
  // The map iterates in sorted order of the still-hex keys, so when there are more than maxKeys,
  // the entries that survive are the first ones in that order.
  for (const auto& [key, value] : entries.value_or(MVXKVEntries{})) {
    // With a maxKeys of 64, entries 0 to 63 are written and the 65th stops the loop; a maxKeys of
    // 0 writes nothing.
    if (written++ >= storage->maxKeys) break;
    // Hex text from the incremental file, copied as it is.
    writeKV(&file, key.c_str(), value, false);
  }
  MVXFileClose(&file);
  // The incremental file is removed only after the compacted file is closed, so its entries are
  // already in the compacted one.
  if (!MVXUnlinkIfExists(storage->incrementalPath)) {
    MVXSDKLOG(3, "WARN  [%s:%d] Error: Unable to remove incremental KV store after compaction %s\n",
              storage->incrementalPath);
  }
}

void MVXUserLoggingWriteToABFiles(const MVXABFiles* pair, std::atomic<int>* current,
                                  const MVXFileWriter& writer) {
  if (pair == nullptr || current == nullptr || !writer) return;
  // A pair whose active limit is zero records nothing and opens no file.
  if ((pair->limitBySize ? pair->maxSize : pair->maxEntries) == 0) return;
  const char* const function = __func__;  // the lambda below logs under this name
  onLoggingQueue([&] {
    MVXFile file;
    // An index of 0 selects file A and any other value selects file B.
    const char* path = current->load() == 0 ? pair->pathA : pair->pathB;
    if (!MVXFileInitWithPath(&file, path, true)) {
      MVXSDKLOG_IN(function, 3, "WARN  [%s:%d] Unable to open log file\n");
      return;
    }
    writer(&file);
    std::uint64_t size = 0;
    // The offset after closing is the file's size, which is passed to the swap check.
    MVXFileCloseWithOffset(&file, &size);
    // The entry counter is shared by both files of the pair and counts only in entry-limited mode.
    if (!pair->limitBySize && pair->counter != nullptr) pair->counter->fetch_add(1);
    // The check is queued rather than run here, and its lambda copies the pointers and size
    // because the enclosing references end with this call.
    laterOnLoggingQueue(
        [pair, current, size] { MVXUserLoggingCheckAndSwapABFiles(pair, current, size); });
  });
}

void MVXUserLoggingCheckAndSwapABFiles(const MVXABFiles* pair, std::atomic<int>* current,
                                       std::uint64_t size) {
  if (pair == nullptr || current == nullptr) return;
  if (!pair->limitBySize) {
    if (pair->counter == nullptr) {
      MVXSDKLOG(
          4,
          "ERROR [%s:%d] Error: storage has invalid pointer, but is restricted by entry count\n");
      return;
    }
    // In entry mode the counter is reset on a swap, so the next file starts from zero.
    if (pair->counter->load() < pair->maxEntries) return;
    pair->counter->store(0);
  } else if (size <= pair->maxSize) {
    return;
  }
  const int next = current->load() == 0 ? 1 : 0;
  const char* other = next == 0 ? pair->pathA : pair->pathB;
  // The file about to become current is deleted first, so writing starts fresh there while the
  // full file is kept. For example, with A current and full, B is unlinked and the index becomes
  // 1.
  if (other != nullptr && other[0] != 0) MVXUnlinkIfExists(other);
  current->store(next);
}

void MVXUserLoggingRecordError(const tw::Error& error, const tw::Dictionary& additionalUserInfo) {
  if (!MVXContextIsInitialized()) return;
  void* frames[128];
  // The backtrace is taken here on the caller's thread, before the hop to the queue, so it shows
  // the caller's frames; it is capped at 128.
  const int count = backtrace(frames, 128);
  timeval now{};
  gettimeofday(&now, nullptr);
  MVXUserLoggingWriteToABFiles(
      &gMVXContext.readonly->logging.errors, &gMVXContext.writable->currentError,
      [&](MVXFile* file) {
        MVXFileWriteSectionStart(file, "error");
        MVXFileWriteHashStart(file);
        MVXFileWriteHashEntryHexEncodedString(file, "domain", error.domain().c_str());
        MVXFileWriteHashEntryInt64(file, "code", error.code());
        // Error time is in whole seconds, while log lines use milliseconds.
        MVXFileWriteHashEntryUint64(file, "time", static_cast<std::uint64_t>(now.tv_sec));
        MVXFileWriteHashKey(file, "stacktrace");
        MVXFileWriteArrayStart(file);
        for (int i = 0; i < count; ++i) {
          MVXFileWriteArrayEntryUint64(file, reinterpret_cast<std::uintptr_t>(frames[i]));
        }
        MVXFileWriteArrayEnd(file);
        writePairs(file, "info", error.userInfo());
        writePairs(file, "extra_info", additionalUserInfo);
        MVXFileWriteHashEnd(file);
        MVXFileWriteSectionEnd(file);
      });
}

void MVXUserLoggingRecordLogMessage(const std::string& message) {
  if (!MVXContextIsInitialized()) {
    if (gUninitializedMessaging.load()) {
      tw::log(tw::LogLevel::Error,
              "[Morvex:Crash] WARNING: MVXLog has been used before (or concurrently with) Morvex "
              "initialization and cannot be recorded. The message was: \n" +
                  message);
    }
    return;
  }
  const MVXABFiles& logs = gMVXContext.readonly->logging.logs;
  std::string text = message;
  // For example, with maxSize 5 and the bytes "abcd" followed by C3 A9, text[5] is the
  // continuation byte A9. The cut moves back to 4 and the text becomes "abcd". text[cut] is always
  // in range because the text is longer than maxSize.
  if (text.size() > logs.maxSize) {
    tw::log(tw::LogLevel::Error, "WARNING: Attempted to write " + std::to_string(text.size()) +
                                     " bytes, but " + std::to_string(logs.maxSize) +
                                     " is the maximum size of the log. Truncating to " +
                                     std::to_string(logs.maxSize) + " bytes.\n");
    std::size_t cut = logs.maxSize;
    // Never cut inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  timeval now{};
  gettimeofday(&now, nullptr);
  // For example, 2 seconds and 345678 microseconds give 2345 milliseconds.
  const std::uint64_t millis = static_cast<std::uint64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
  MVXUserLoggingWriteToABFiles(&logs, &gMVXContext.writable->currentLog, [&](MVXFile* file) {
    MVXFileWriteSectionStart(file, "log");
    MVXFileWriteHashStart(file);
    MVXFileWriteHashEntryHexEncodedString(file, "msg", text.c_str());
    MVXFileWriteHashEntryUint64(file, "time", millis);
    MVXFileWriteHashEnd(file);
    MVXFileWriteSectionEnd(file);
  });
}

void MVXUserLoggingDisableUninitializedKitMessaging() { gUninitializedMessaging = false; }
