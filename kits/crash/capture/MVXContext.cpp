/*
 * Sets up the crash-capture context for one launch. It creates the three serial queues, then
 * carves the read-only half, an alternate signal stack and the writable half out of one allocator
 * and publishes them. The slower work goes to the global queue as five blocks in one dispatch
 * group: host info, user-logging files, binary images, signal and exception handlers, and the
 * metadata record. The settings are copied into a shared SettingsCopy so those blocks may outlive
 * the call. When every block has finished, the read-only half is marked initialized and protected,
 * either inline or through the group's notify if the 5-second wait runs out.
 */
#include "kits/crash/capture/MVXContext.h"

#include <errno.h>
#include <time.h>

#include <cstring>
#include <new>
#include <string>

#include "kits/crash/capture/MVXAllocator.h"
#include "kits/crash/capture/MVXBinaryImage.h"
#include "kits/crash/capture/MVXException.h"
#include "kits/crash/capture/MVXSetUp.h"
#include "kits/crash/capture/MVXSignalSetUp.h"
#include "kits/crash/capture/MVXStackWalkSetUp.h"
#include "kits/crash/capture/MVXUserLogging.h"
#include "kits/crash/crashtime/MVXSDKLog.h"
#include "kits/crash/crashtime/MVXSignal.h"
#include "kits/crash/crashtime/MVXStackWalk.h"
#include "kits/crash/crashtime/MVXUtilities.h"
#include "kits/platform/TSYAppInfo.h"
#include "kits/platform/TSYKitQueues.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/machine/Machine.h"

namespace {

// Linux has no exception-port server, so the writable region holds one alternate stack (for the
// initialising thread) and the writable half.
constexpr std::size_t kReadOnlyRegion = 0x42A8;

// These stay empty until MVXContextInitialize assigns them. NoDestructor keeps them alive through
// static destruction, so late crash-path callers still find them.
tw::NoDestructor<std::shared_ptr<tw::DispatchQueue>> gLoggingQueue;
tw::NoDestructor<std::shared_ptr<tw::DispatchQueue>> gBinaryImagesQueue;
tw::NoDestructor<std::shared_ptr<tw::DispatchQueue>> gExceptionQueue;

// The settings outlive the call: set-up blocks still pending after the 5-second wait read this
// copy.
struct SettingsCopy {
  // For each non-null string field, the text is copied into the matching owned std::string and the
  // raw field is repointed at that copy's buffer, so raw no longer points into the caller's
  // memory. Null fields stay null.
  explicit SettingsCopy(const MVXContextSettings& s) : raw(s) {
    auto keep = [](std::string& store, const char*& field) {
      if (field == nullptr) return;
      store = field;
      field = store.c_str();
    };
    keep(apiKey, raw.apiKey);
    keep(customBundleIdentifier, raw.customBundleIdentifier);
    keep(reportDirectory, raw.reportDirectory);
    keep(reportIdentifier, raw.reportIdentifier);
    keep(installIdentifier, raw.installIdentifier);
    keep(betaToken, raw.betaToken);
  }
  // raw's string pointers aim into this object's own members, so a copy of the object would point
  // into the original's strings. Below it is only ever shared through make_shared.
  MVXContextSettings raw;
  std::string apiKey, customBundleIdentifier, reportDirectory, reportIdentifier, installIdentifier,
      betaToken;
};

// Rebuilds metadata.mvxrecord from scratch: the old file is unlinked, then the identity, host,
// application and executable parts are written. A failed host or executable part is only logged
// and the rest is still written; failing to open the file drops the whole record.
void recordMetadata(const MVXContextSettings& settings) {
  const char* path = MVXContextAppendPathComponent(settings.reportDirectory, "metadata.mvxrecord");
  if (!MVXUnlinkIfExists(path)) {
    MVXSDKLOG(3, "WARN  [%s:%d] Unable to unlink existing metadata file %s\n", path);
  }
  MVXFile file;
  // Written at set-up, not in the handler: buffered, in a few writes instead of one a token.
  if (!MVXFileInitWithPath(&file, path, true)) {
    MVXSDKLOG(3, "WARN  [%s:%d] Unable to open metadata file %s\n", path);
    MVXSDKLOG(3, "WARN  [%s:%d] Unable to record context metadata\n");
    return;
  }
  MVXFileWriteSectionStart(&file, "identity");
  MVXFileWriteHashStart(&file);
  MVXFileWriteHashEntryString(&file, "generator", "Morvex Mac SDK/3.12.0");
  MVXFileWriteHashEntryString(&file, "build_version", "136");
  MVXFileWriteHashEntryString(&file, "display_version", "3.12.0");
  MVXFileWriteHashEntryString(&file, "api_key", settings.apiKey);
  // started_at is wall-clock seconds since the epoch, not a monotonic mark.
  MVXFileWriteHashEntryUint64(&file, "started_at", static_cast<std::uint64_t>(time(nullptr)));
  MVXFileWriteHashEntryString(&file, "session_id", settings.reportIdentifier);
  MVXFileWriteHashEntryString(&file, "install_id", settings.installIdentifier);
  MVXFileWriteHashEntryString(&file, "beta_token", settings.betaToken);
  MVXFileWriteHashEntryBoolean(&file, "absolute_log_timestamps", true);
  MVXFileWriteHashEnd(&file);
  MVXFileWriteSectionEnd(&file);
  if (!MVXHostRecordMetadata(&file)) {
    MVXSDKLOG(3, "WARN  [%s:%d] Unable to write out host metadata\n");
  }
  // Empty bundle strings are passed as nullopt rather than as an empty string.
  auto orNull = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional(s); };
  MVXFileWriteSectionStart(&file, "application");
  MVXFileWriteHashStart(&file);
  MVXFileWriteHashEntryNSString(&file, "bundle_id", orNull(TSYGetEscapedBundleIdentifier()));
  MVXFileWriteHashEntryString(&file, "custom_bundle_id", settings.customBundleIdentifier);
  MVXFileWriteHashEntryNSString(&file, "build_version", orNull(TSYGetBundleVersion()));
  MVXFileWriteHashEntryNSString(&file, "display_version", orNull(TSYGetBundleShortVersionString()));
  // This value is already optional: nullopt when Info.plist lacks a well-formed NSExtension point
  // identifier.
  MVXFileWriteHashEntryNSString(&file, "extension_id", MVXApplicationExtensionPointIdentifier());
  MVXFileWriteHashEnd(&file);
  MVXFileWriteSectionEnd(&file);
  if (!MVXBinaryImageRecordExecutable(&file)) {
    MVXSDKLOG(3, "WARN  [%s:%d] Unable to write out executable metadata\n");
  }
  MVXFileClose(&file);
}

}  // namespace

// Each accessor returns a copy of the stored shared_ptr, which is null before set-up.
std::shared_ptr<tw::DispatchQueue> MVXContextLoggingQueue() { return *gLoggingQueue; }
std::shared_ptr<tw::DispatchQueue> MVXContextBinaryImagesQueue() { return *gBinaryImagesQueue; }
std::shared_ptr<tw::DispatchQueue> MVXContextExceptionQueue() { return *gExceptionQueue; }

// Inserts a slash only when the directory lacks one. For example, "/r" + "sdk.log" and "/r/" +
// "sdk.log" both give "/r/sdk.log", and an empty directory gives "sdk.log". The result is
// duplicated into the context allocator so it outlives the local string; it is null if either
// input is null or the copy fails.
const char* MVXContextAppendPathComponent(const char* directory, const char* name) {
  if (directory == nullptr || name == nullptr) return nullptr;
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return MVXDuplicateString(path.c_str());
}

// Returns false for null settings, a failed allocation or an empty report directory. Otherwise it
// returns true, even when the set-up blocks are still running after the wait.
bool MVXContextInitialize(const MVXContextSettings* settings) {
  if (settings == nullptr) return false;
  *gLoggingQueue = TSYCreateSerialQueue("com.pelworth.morvex.mac.logging");
  *gBinaryImagesQueue = TSYCreateSerialQueue("com.pelworth.morvex.mac.binary-images");
  *gExceptionQueue = TSYCreateSerialQueue("com.pelworth.morvex.mac.exception");
  tw::machine::machineInit();
  // The writable region must hold the alternate stack and the writable half, plus 64 bytes more;
  // the read-only region size is fixed by kReadOnlyRegion.
  MVXAllocator* allocator =
      MVXAllocatorCreate(kMVXAlternateStackSize + sizeof(MVXWritableContext) + 64, kReadOnlyRegion);
  gMVXContext.allocator = allocator;
  void* ro =
      MVXAllocatorSafeAllocate(allocator, sizeof(MVXReadOnlyContext), kMVXAllocationReadOnly);
  void* stack = MVXAllocatorSafeAllocate(allocator, kMVXAlternateStackSize, kMVXAllocationWritable);
  void* rw =
      MVXAllocatorSafeAllocate(allocator, sizeof(MVXWritableContext), kMVXAllocationWritable);
  // On this failure gMVXContext.allocator is already set, but neither half has been published.
  if (ro == nullptr || stack == nullptr || rw == nullptr) return false;
  // The stack lies in a fresh anonymous mapping, zero already; left untouched its pages cost no
  // memory until a signal handler runs on them.
  auto* readonly = new (ro) MVXReadOnlyContext();
  readonly->alternateStack = stack;
  // The gate exists from here on: the writable half is published before any handler can run.
  gMVXContext.writable = new (rw) MVXWritableContext();
  gMVXContext.readonly = readonly;
  // Orders the construction and publication above before everything that follows, including
  // handler installation.
  std::atomic_thread_fence(std::memory_order_seq_cst);

  // The directory is checked only after publication. An empty one leaves both halves in place, but
  // unsealed and with no handlers installed.
  if (settings->reportDirectory == nullptr || settings->reportDirectory[0] == 0) return false;
  readonly->logPath = MVXContextAppendPathComponent(settings->reportDirectory, "sdk.log");
  if (!MVXUnlinkIfExists(readonly->logPath)) {
    tw::log(tw::LogLevel::Error,
            std::string("[Morvex:Crash] Unable to write initialize SDK write paths ") +
                std::strerror(errno));
  }
  // The debugger check is made once. The alternate-stack install below and the handler block both
  // use this stored answer.
  readonly->debuggerAttached = tw::machine::tracerAttached();
  readonly->immediateDelegate = settings->immediateDeliveryDelegate;
  readonly->crashCallbackTarget = settings->crashCallbackTarget;
  // The alternate stack belongs to this thread, so it is installed here and now.
  if (!readonly->debuggerAttached) {
    MVXSignalInstallAlternateStack(&readonly->signal, stack, kMVXAlternateStackSize);
  }
  // Before any handler exists: the walks it runs use the kit's reads, images and log.
  MVXStackWalkConnect();
  MVXStackWalkRecordThreadStack();

  // Four blocks capture the copy, and the last one to finish releases it.
  auto copy = std::make_shared<SettingsCopy>(*settings);
  auto group = std::make_shared<tw::DispatchGroup>();
  auto global = tw::DispatchQueue::global();
  // The blocks run concurrently in no fixed order. Each one fills only its own part of the
  // read-only half, which is why they need no lock between them.
  group->async(global, [readonly] { MVXHostInit(&readonly->host); });
  group->async(global, [readonly, copy] {
    const MVXContextSettings& s = copy->raw;
    MVXUserLoggingContext& logging = readonly->logging;
    MVXWritableContext* w = gMVXContext.writable;
    const char* dir = s.reportDirectory;
    // Errors and custom exceptions get a zero third field. Their fourth field is
    // maxCustomExceptions when the matching switch is on and 0 otherwise, and each points at its
    // own writable counter. Logs instead take logBufferSize, a zero fourth field, true and no
    // counter.
    logging.errors = {MVXContextAppendPathComponent(dir, "errors_a.mvxrecord"),
                      MVXContextAppendPathComponent(dir, "errors_b.mvxrecord"),
                      0,
                      s.errorReportingEnabled ? s.maxCustomExceptions : 0,
                      false,
                      &w->errorCount};
    logging.logs = {MVXContextAppendPathComponent(dir, "log_a.mvxrecord"),
                    MVXContextAppendPathComponent(dir, "log_b.mvxrecord"),
                    s.logBufferSize,
                    0,
                    true,
                    nullptr};
    logging.customExceptions = {MVXContextAppendPathComponent(dir, "custom_exception_a.mvxrecord"),
                                MVXContextAppendPathComponent(dir, "custom_exception_b.mvxrecord"),
                                0,
                                s.customExceptionsEnabled ? s.maxCustomExceptions : 0,
                                false,
                                &w->customExceptionCount};
    // User and internal key-value stores pair an incremental file with a compacted one; the
    // internal store uses a fixed 32 where the user store takes maxCustomKeys.
    logging.user = {MVXContextAppendPathComponent(dir, "user_incremental_kv.mvxrecord"),
                    MVXContextAppendPathComponent(dir, "user_compacted_kv.mvxrecord"), 64,
                    s.maxCustomKeys};
    logging.internal = {MVXContextAppendPathComponent(dir, "internal_incremental_kv.mvxrecord"),
                        MVXContextAppendPathComponent(dir, "internal_compacted_kv.mvxrecord"), 64,
                        32};
    MVXUserLoggingInitialize(&logging, w);
  });
  group->async(global, [readonly, copy] {
    readonly->binaryImagesPath =
        MVXContextAppendPathComponent(copy->raw.reportDirectory, "binary_images.mvxrecord");
    MVXBinaryImageInit();
  });
  const char* const function = __func__;  // the lambdas below log under this name
  group->async(global, [readonly, copy, function] {
    const MVXContextSettings& s = copy->raw;
    // With a debugger attached, neither the signal nor the exception handler is installed, and no
    // alternate stack was installed earlier either.
    if (readonly->debuggerAttached) {
      MVXSDKLOG_IN(function, 3, "WARN  [%s:%d] Debugger present - not installing handlers\n");
      return;
    }
    readonly->signal.path = MVXContextAppendPathComponent(s.reportDirectory, "signal.mvxrecord");
    MVXSignalInitialize(&readonly->signal);
    readonly->exception.path =
        MVXContextAppendPathComponent(s.reportDirectory, "exception.mvxrecord");
    // This is 0 when custom exceptions are disabled, whatever maxCustomExceptions holds.
    readonly->exception.maxCustomExceptions = s.customExceptionsEnabled ? s.maxCustomExceptions : 0;
    // MVXExceptionInitialize resets this counter to 0.
    MVXExceptionInitialize(&readonly->exception, &gMVXContext.writable->customExceptionCount);
  });
  group->async(global, [copy] { recordMetadata(copy->raw); });
  // Once every part is in place the read-only half is sealed. Done here when the parts finish in
  // time (the launch waits for them anyway); otherwise by whichever worker finishes last.
  auto seal = [readonly, allocator, function] {
    // The flag is stored while the read-only half is still writable, before MVXAllocatorProtect
    // seals it. MVXContextIsInitialized stays false until this runs.
    readonly->initialized.store(true, std::memory_order_seq_cst);
    if (!MVXAllocatorProtect(allocator)) {
      MVXSDKLOG_IN(function, 3, "WARN  [%s:%d] Error: Memory protection failed\n");
    }
  };
  // The wait is in seconds. On timeout, notify runs seal on the global queue once the last block
  // finishes, and the call still returns true; until then, capture paths that check
  // MVXContextIsInitialized do nothing.
  if (!group->wait(5.0)) {
    MVXSDKLOG(3, "WARN  [%s:%d] Error: Delayed initialization\n");
    group->notify(global, std::move(seal));
    return true;
  }
  seal();
  return true;
}
