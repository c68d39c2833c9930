/*
 * Runs the crash kit's launch sequence and then deals with the reports earlier runs left.
 * startWithProfilingMark checks the bundle identifier and settings, readies the store, and uses a
 * marker file to notice a launch that never reached its first main-queue turn. It then opens this
 * run's report and installs the capture handlers. The leftovers go either at once or when launch
 * network work may start: active reports pass through the delegate and the optional permission
 * alert and end submitted or removed on the work queue. Processing entries are submitted again,
 * and prepared package files are checked and uploaded once the network client reconnects; failed
 * uploads may be retried after a delay. Settings and the reports controller are made lazily under
 * mutex_, and the alert presenter and the test initializer live in file-level hooks under
 * gHooksMutex.
 */
#include "kits/crash/controller/MVXCrashReportingController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "kits/crash/bridge/MVXEBVAnalytics.h"
#include "kits/crash/capture/MVXException.h"
#include "kits/crash/capture/MVXSetUp.h"
#include "kits/crash/capture/MVXSignalSetUp.h"
#include "kits/crash/capture/MVXUserLogging.h"
#include "kits/crash/crashtime/MVXSDKLog.h"
#include "kits/crash/crashtime/MVXSignal.h"
#include "kits/crash/symbols/MVXProcessReportOperation.h"
#include "kits/crash/symbols/MVXSymbolResolver.h"
#include "kits/platform/TSYAppInfo.h"
#include "kits/platform/TSYKitQueues.h"
#include "kits/platform/Tessaly.h"
#include "kits/platform/net/TSYMultipartMimeStreamEncoder.h"
#include "kits/platform/settings/TSYSettingsOnboardingManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Paths.h"

namespace {

// Guards gPresenter and gContextInitializer.
std::mutex gHooksMutex;
// Empty until setPermissionAlertPresenter is called; an empty presenter makes
// setupAndDisplayAlertWithTitle treat the prompt as a plain send.
tw::NoDestructor<tw::crash::PermissionAlertPresenter> gPresenter;
// Empty means installCrashReportingHandlers calls MVXContextInitialize itself.
tw::NoDestructor<std::function<bool(const MVXContextSettings*)>> gContextInitializer;

bool debugMode() { return Tessaly::sharedSDK()->debug(); }

template <class... Args>
void debugLog(std::string_view format, const Args&... args) {
  // The text is formatted only when the SDK's debug flag is on.
  if (debugMode()) tw::log(tw::format(format, args...));
}

std::string millisecondsText(std::uint64_t mark) {
  // Elapsed milliseconds since the facade's profiling mark, rendered as text for an internal key.
  return tw::Value(MVXProfileElapsedMilliseconds(mark)).description();
}

// Internal keys are written on the capture core's logging queue; without a context (crash
// capture did not start) there is nowhere to write them.
void recordInternalKeyLater(const char* key, std::string value) {
  auto queue = MVXContextLoggingQueue();
  if (!queue) return;
  // key is captured as a raw pointer, so it must outlive the queued call; both callers pass string
  // literals, and value is moved into the closure.
  queue->async(
      [key, value = std::move(value)] { MVXUserLoggingRecordInternalKeyValue(key, value); });
}

}  // namespace

void tw::crash::setPermissionAlertPresenter(PermissionAlertPresenter presenter) {
  // Each alert copies the presenter out under this lock, so a change reaches only alerts that
  // start afterwards.
  std::lock_guard lock(gHooksMutex);
  *gPresenter = std::move(presenter);
}

void tw::crash::setContextInitializerForTesting(
    std::function<bool(const MVXContextSettings*)> initializer) {
  std::lock_guard lock(gHooksMutex);
  *gContextInitializer = std::move(initializer);
}

// A factory instead of a public constructor, so the controller always lives in a shared_ptr;
// shared_from_this and weak_from_this in the later methods depend on that.
std::shared_ptr<MVXCrashReportingController> MVXCrashReportingController::initWithFileManager(
    std::shared_ptr<MVXFileManager> fileManager,
    const std::weak_ptr<MVXCrashReportingControllerDelegate>& delegate) {
  std::shared_ptr<MVXCrashReportingController> controller(new MVXCrashReportingController());
  controller->fileManager_ = std::move(fileManager);
  controller->delegate_ = delegate;
  controller->operationQueue_ = TSYCreateOperationQueue(kWorkQueueName);
  controller->networkClient_ =
      MVXNetworkClient::create(controller->operationQueue_, controller->fileManager_, controller);
  // Every launch starts with no prompt answer, so the first report that needs a prompt in this run
  // shows the alert.
  controller->promptChoice_.store(kNotAsked);
  return controller;
}

MVXCrashReportingController::~MVXCrashReportingController() {
  // Ends the three observations so that no notification is delivered to this controller once it is
  // gone.
  settingsObservation_.remove();
  becomeActiveObservation_.remove();
  resignActiveObservation_.remove();
}

void MVXCrashReportingController::onWorkQueue(std::function<void()> block) {
  // Removals, delegate results, prompt results and uploads all reach the work queue through this
  // method.
  operationQueue_->addOperationWithBlock(std::move(block));
}

// Order matters: the store is readied and the leftovers are listed before setupCurrentReport
// creates this run's directory, so this run's own report is never among them. Returns false when
// preconditions fail, reporting is off, the store cannot be readied or capture does not start; in
// the last case the leftovers are still handled.
bool MVXCrashReportingController::startWithProfilingMark(
    std::uint64_t mark, const std::optional<std::string>& betaToken) {
  if (!checkPreconditions()) return false;
  if (!settings().crashReportingEnabled()) {
    tw::log("[Morvex:Crash] Reporting is disabled");
    // With reporting off, every stored path is cleared, so nothing from earlier runs is sent.
    fileManager_->removeContentsOfAllPaths();
    return false;
  }
  if (!prepareForNewLaunch()) return false;
  // True when the previous launch's marker is still there, meaning that launch never reached
  // removeLaunchFailureMarker on the main queue.
  const bool urgent = checkForAndCreateLaunchMarker();
  // The earlier runs' directories, listed before this run's exists and before any queued work
  // can move one of them.
  const std::vector<std::string> leftovers = fileManager_->activePathContents();
  auto report = setupCurrentReport();
  auto delegate = this->delegate();
  // With no delegate or no key, capture still starts, with a null apiKey.
  const auto apiKey = delegate ? delegate->APIKeyForCrashReportingController(*this) : std::nullopt;
  if (!startCrashReporterWithAPIKey(apiKey, betaToken, mark, report)) {
    tw::log("[Morvex:Crash] Unable to start crash reporter");
    report = nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    // Published under mutex_ because currentReport() may be read on other threads; it stays null
    // when capture did not start.
    currentReport_ = report;
  }
  // What earlier runs left is read and sent with the kits' network work. After a launch that
  // ended early it is at once: this one may end as early.
  auto handleLeftovers = [self = shared_from_this(), leftovers, urgent] {
    self->processExistingReportPaths(leftovers, urgent);
    self->handleContentsInOtherReportingDirectories();
  };
  if (urgent)
    handleLeftovers();
  else
    Tessaly::whenLaunchNetworkWorkMayStart(std::move(handleLeftovers));
  if (!report) return false;
  recordInternalKeyLater("com.morvex.kit-start-time", millisecondsText(mark));
  return true;
}

bool MVXCrashReportingController::checkPreconditions() {
  // An empty escaped bundle identifier stops the whole start before anything touches the store.
  if (!TSYGetEscapedBundleIdentifier().empty()) return true;
  tw::log("[Morvex] An application must have a valid bundle idenifier in its Info.plist");
  return false;
}

bool MVXCrashReportingController::prepareForNewLaunch() {
  // Before the store is readied and synchronously: a queued removal could otherwise run while
  // this launch already works in the tree.
  fileManager_->removeLegacyDirectories();
  return fileManager_->prepareForNewLaunch();
}

// Returns true when the previous launch left its marker, and otherwise writes this launch's
// marker. Example: launch A crashes before its first main-queue turn, so its marker survives;
// launch B sees it, returns true, and handles its leftovers at once.
bool MVXCrashReportingController::checkForAndCreateLaunchMarker() {
  if (launchFailureMarkerPresent()) {
    debugLog(
        "[Morvex:Crash] Last launch failed: this may indicate a crash shortly after app launch.");
    return true;
  }
  createLaunchFailureMarker();
  return false;
}

std::shared_ptr<MVXInternalReport> MVXCrashReportingController::setupCurrentReport() {
  createLaunchFailureMarker();
  const std::string identifier = Tessaly::sharedSDK()->executionIdentifier();
  std::shared_ptr<MVXInternalReport> report;
  // Null when the file manager gives no directory for this execution identifier or no report can
  // be made there.
  if (auto path = fileManager_->setupNewPathForExecutionIdentifier(identifier)) {
    report = MVXInternalReport::create(*path, identifier);
  }
  if (!report) tw::log("[Morvex:Crash] Unable to setup a new report");
  return report;
}

bool MVXCrashReportingController::startCrashReporterWithAPIKey(
    const std::optional<std::string>& apiKey, const std::optional<std::string>& betaToken,
    std::uint64_t mark, const std::shared_ptr<MVXInternalReport>& report) {
  if (!report) return false;
  auto delegate = this->delegate();
  // Settings are read once into s, so every context field comes from the same snapshot.
  const MVXSettings s = settings();
  const std::string path = report->path();
  const std::string installID =
      delegate ? delegate->installIDForCrashReportingController(*this) : std::string();
  // path and installID are locals, so the context's c_str pointers to them are valid only during
  // this call.
  MVXContextSettings context;
  context.apiKey = apiKey ? apiKey->c_str() : nullptr;
  context.immediateDeliveryDelegate = nullptr;
  context.firstInstall = delegate && delegate->isFirstInstallForCrashReportingController(*this);
  context.crashCallbackTarget =
      (delegate && delegate->shouldInstallCrashCallback()) ? this : nullptr;
  context.customBundleIdentifier = nullptr;
  context.reportDirectory = path.c_str();
  context.reportIdentifier = report->identifier().c_str();
  context.installIdentifier = installID.c_str();
  context.betaToken = betaToken ? betaToken->c_str() : nullptr;
  context.machExceptionMask = machExceptionMask();
  context.errorReportingEnabled = s.errorReportingEnabled();
  context.customExceptionsEnabled = s.customExceptionsEnabled();
  context.maxCustomExceptions = s.maxCustomExceptions();
  context.errorLogBufferSize = s.errorLogBufferSize();
  context.logBufferSize = s.logBufferSize();
  context.maxCustomKeys = s.maxCustomKeys();
  // On failure no observers are added and no marker removal is scheduled, so the marker stays and
  // the next launch handles its leftovers as urgent.
  if (!installCrashReportingHandlers(context)) return false;
  if (s.emberlynMorvexEnabled()) registerAnalyticsEventListener();
  std::weak_ptr<MVXCrashReportingController> weak = weak_from_this();
  // Fires at most once in effect: tessalySettingsDownloaded removes this observation on its first
  // call.
  settingsObservation_ = tw::NotificationCenter::defaultCenter()->addObserver(
      TSYSettingsAvailableNotification, nullptr, nullptr,
      [weak](const tw::Notification&) {
        if (auto self = weak.lock()) self->tessalySettingsDownloaded();
      },
      weak);
  crashReportingSetupCompleted(mark);
  return true;
}

bool MVXCrashReportingController::installCrashReportingHandlers(const MVXContextSettings& context) {
  std::function<bool(const MVXContextSettings*)> initializer;
  {
    std::lock_guard lock(gHooksMutex);
    // The hook is copied under the lock and called outside it, so the initializer does not run
    // while gHooksMutex is held.
    initializer = *gContextInitializer;
  }
  const bool ok = initializer ? initializer(&context) : MVXContextInitialize(&context);
  if (!ok) return false;
  // State notifications are set up only after the handlers are installed.
  setupStateNotifications();
  return true;
}

std::uint32_t MVXCrashReportingController::machExceptionMask() {
  // No exception ports on this system: the mask keeps one bit per signal number whose delivery
  // the delegate asks for, for whoever reads the context.
  std::uint32_t mask = 0;
  auto delegate = this->delegate();
  if (!delegate) return mask;
  MVXSignalEnumerateHandledSignals([&](int, int signal) {
    if (delegate->reportingControllerEnsureDeliveryOfUnixSignal(*this, signal)) {
      // Example: if the delegate asks for signals 6 and 11, the mask is (1<<6)|(1<<11) = 0x40 +
      // 0x800 = 0x840.
      mask |= 1u << signal;
    }
  });
  return mask;
}

void MVXCrashReportingController::crashReportingSetupCompleted(std::uint64_t mark) {
  std::weak_ptr<MVXCrashReportingController> weak = weak_from_this();
  // Both blocks hold the controller weakly. This one checks again, after
  // kHandlerCheckDelaySeconds, that the exception and signal handlers are still installed.
  tw::DispatchQueue::main()->after(kHandlerCheckDelaySeconds, [weak] {
    auto self = weak.lock();
    if (!self) return;
    MVXExceptionCheckHandlers();
    MVXSignalCheckHandlers();
    self->checkForUserPromptSetting();
  });
  tw::DispatchQueue::main()->async([weak, mark] {
    // Runs on the first main-queue turn, which shows the launch got past startup, so the marker is
    // removed here.
    if (auto self = weak.lock()) self->removeLaunchFailureMarker();
    // Recorded even when the controller is gone, since it needs only the capture core's logging
    // queue.
    recordInternalKeyLater("com.morvex.first-run-loop-time", millisecondsText(mark));
  });
}

void MVXCrashReportingController::checkForUserPromptSetting() {
  // Warns only when prompting is on and the delegate is not one that must be told of reports.
  if (!settings().userPromptEnabled() || delegateNeedsToBeInformedOfReports()) return;
  tw::log(
      "[Morvex:Crash] WARNING: the user prompt feature is enabled. As of Morvex 3.0.0, "
      "implementing a user prompt is the application's responsibility. See Morvex's notes about "
      "-morvexDidDetectReportForLastExecution:completionHandler:");
}

void MVXCrashReportingController::processExistingReportPaths(const std::vector<std::string>& paths,
                                                             bool urgent) {
  for (const std::string& path : paths) processExistingActiveReportPath(path, urgent);
}

// Each earlier report takes one of these paths: skipped when locked, disposed of when unreadable,
// removed when it has nothing to send, submitted at once when urgent, or otherwise offered to the
// delegate.
void MVXCrashReportingController::processExistingActiveReportPath(const std::string& path,
                                                                  bool urgent) {
  // A directory a live process holds belongs to that process's run.
  if (MVXFileManager::isReportDirectoryLocked(path)) return;
  auto report = MVXInternalReport::reportWithPath(path);
  if (!report) {
    auto self = shared_from_this();
    // Disposal changes the file system, so it is queued on the work queue like the other removals.
    onWorkQueue([self, path] { self->disposeOfUnreadableReport(path); });
    return;
  }
  if (!report->needsToBeSubmitted()) {
    // Nothing worth sending: it goes.
    auto fileManager = fileManager_;
    onWorkQueue([fileManager, path] { fileManager->removeItemAtPath(path); });
    return;
  }
  auto delegate = this->delegate();
  // The internal notice reaches the delegate first, even for urgent reports.
  if (delegate) delegate->reportingControllerInternalDidDetectReportForLastExecution(*this, report);
  // Urgent reports skip the delegate's choice and the prompt only when canProcessUrgentReports
  // allows it; they are submitted on the calling thread, not the work queue.
  if (urgent && canProcessUrgentReports()) {
    reportsController()->prepareAndSubmitReport(report, true, true);
    return;
  }
  std::weak_ptr<MVXCrashReportingController> weak = weak_from_this();
  // Held weakly because the delegate may answer on any thread, long after this call.
  auto completion = [weak, report](bool submit) {
    if (auto self = weak.lock()) self->handleDelegateCompletionForReport(report, submit);
  };
  if (delegate) {
    delegate->reportingControllerDidDetectReportForLastExecution(*this, report, completion);
  } else {
    // With no delegate, the report counts as accepted.
    completion(true);
  }
}

void MVXCrashReportingController::handleDelegateCompletionForReport(
    const std::shared_ptr<MVXInternalReport>& report, bool submit) {
  auto self = shared_from_this();
  // Whichever thread the delegate answers on, the decision moves to the work queue: a refusal
  // removes the report, and otherwise needsToPrompt chooses between the alert and submission.
  onWorkQueue([self, report, submit] {
    if (!submit) {
      debugLog("[Morvex:Crash] Removing report at request of delegate");
      self->removeReport(report);
    } else if (self->needsToPrompt()) {
      self->displayPermissionAlertForReport(report);
    } else {
      self->submit(report);
    }
  });
}

void MVXCrashReportingController::submit(const std::shared_ptr<MVXInternalReport>& report) {
  reportsController()->prepareAndSubmitReport(report, false, true);
}

void MVXCrashReportingController::removeReport(const std::shared_ptr<MVXInternalReport>& report) {
  fileManager_->removeItemAtPath(report->path());
}

void MVXCrashReportingController::disposeOfUnreadableReport(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow a link named like the metadata file; any error, not only
  // absence, gives a status that exists() rejects, so the directory is removed.
  const auto metadata =
      std::filesystem::symlink_status(path + "/" + MVXInternalReport::kMetadataFile, ec);
  if (!std::filesystem::exists(metadata)) {
    debugLog("[Morvex:Crash] Removing report without metadata at '%@'", path);
    fileManager_->removeItemAtPath(path);
    return;
  }
  fileManager_->moveDamagedItemAtPath(path, "its metadata cannot be read");
}

// Order: an absent path gives false without logging, a non-file is moved aside, and then the first
// header.size() bytes are compared with the encoder's header.
bool MVXCrashReportingController::isUploadablePackage(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (!std::filesystem::exists(status)) return false;
  if (!std::filesystem::is_regular_file(status)) {
    fileManager_->moveDamagedItemAtPath(path, "it is not a package file");
    return false;
  }
  const std::string header = TSYMultipartMimeStreamEncoder::headerData();
  const int fd = tw::paths::openRegularFile(path.c_str(), O_RDONLY);
  if (fd < 0) {
    // A file gone since it was listed is not logged.
    if (errno != ENOENT)
      tw::log(tw::format("[Morvex:Crash] Unable to read the package %@: %@", path,
                         std::error_code(errno, std::generic_category()).message()));
    return false;
  }
  std::string start(header.size(), '\0');
  const ssize_t n = ::read(fd, start.data(), start.size());
  // errno is saved before close, which may change it.
  const int readError = errno;
  ::close(fd);
  if (n < 0) {
    tw::log(tw::format("[Morvex:Crash] Unable to read the package %@: %@", path,
                       std::error_code(readError, std::generic_category()).message()));
    return false;
  }
  // An empty file is a package already sent (see the reports controller).
  if (n == 0) return true;
  // Only a full-length match passes; a shorter read or any differing byte sends the file aside.
  if (static_cast<std::size_t>(n) == header.size() && start == header) return true;
  fileManager_->moveDamagedItemAtPath(path, "it is not a package the kit wrote");
  return false;
}

void MVXCrashReportingController::handleContentsInOtherReportingDirectories() {
  handleExistingFilesInProcessing();
  handleExistingFilesInPrepared();
}

void MVXCrashReportingController::handleExistingFilesInProcessing() {
  // Listed now on the caller's thread, then each entry is checked again on the work queue.
  const std::vector<std::string> paths = fileManager_->processingPathContents();
  auto self = shared_from_this();
  onWorkQueue([self, paths] {
    for (const std::string& path : paths) {
      // Listed before this launch's queued work ran: a report this launch already submitted has
      // since gone from here.
      std::error_code ec;
      if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) continue;
      if (MVXFileManager::isReportDirectoryLocked(path)) continue;
      auto report = MVXInternalReport::reportWithPath(path);
      if (!report) {
        self->disposeOfUnreadableReport(path);
        continue;
      }
      self->reportsController()->prepareAndSubmitReport(report, false, false);
    }
  });
}

void MVXCrashReportingController::handleExistingFilesInPrepared() {
  // The prepared list is taken before waiting for the network client's background-session
  // reconnection, and the upload starts only after that.
  const std::vector<std::string> paths = fileManager_->preparedPathContents();
  std::weak_ptr<MVXCrashReportingController> weak = weak_from_this();
  networkClient_->attemptToReconnectBackgroundSessionWithCompletionBlock([weak, paths] {
    auto self = weak.lock();
    if (!self) return;
    // The controller is locked again on the work queue, since it may go away between the two hops.
    self->onWorkQueue([weak, paths] {
      if (auto owner = weak.lock()) owner->uploadPreexistingFiles(paths);
    });
  });
}

void MVXCrashReportingController::uploadPreexistingFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (!isUploadablePackage(path)) continue;
    reportsController()->uploadPackagedReportAtPath(path, false);
  }
}

void MVXCrashReportingController::retryUploadForReportAtPath(const std::string& path) {
  std::weak_ptr<MVXCrashReportingController> weak = weak_from_this();
  // Waits kRetryDelaySeconds (600 s) on the global queue, then uploads on the work queue.
  tw::DispatchQueue::global()->after(kRetryDelaySeconds, [weak, path] {
    auto self = weak.lock();
    if (!self) return;
    self->onWorkQueue([weak, path] {
      auto owner = weak.lock();
      if (!owner) return;
      debugLog("[Morvex:Crash] re-attempting report submission");
      owner->reportsController()->uploadPackagedReportAtPath(path, false);
    });
  });
}

void MVXCrashReportingController::displayPermissionAlertForReport(
    const std::shared_ptr<MVXInternalReport>& report) {
  // In an application extension no alert is shown, and the report is submitted without asking.
  if (MVXApplicationIsExtension()) {
    auto self = shared_from_this();
    onWorkQueue([self, report] { self->submit(report); });
    return;
  }
  // The prompt texts are read here, off the main queue, and copied into the main-queue block.
  const MVXSettings s = settings();
  const std::string title = s.interactivePromptTitle();
  const std::string message = s.interactivePromptMessage();
  const std::string cancel = s.interactivePromptCancelTitle();
  const std::string send = s.interactivePromptSendTitle();
  const std::string always = s.interactivePromptAlwaysSendTitle();
  debugLog("[Morvex:Crash] Displaying permission alert");
  auto self = shared_from_this();
  tw::DispatchQueue::main()->async([self, title, message, cancel, send, always, report] {
    self->setupAndDisplayAlertWithTitle(title, message, cancel, send, always, report);
  });
}

void MVXCrashReportingController::setupAndDisplayAlertWithTitle(
    const std::string& title, const std::string& message, const std::string& cancel,
    const std::string& send, const std::optional<std::string>& alwaysSend,
    const std::shared_ptr<MVXInternalReport>& report) {
  // An answer given to an earlier alert in this run settles every later report without showing the
  // alert again; kSend and kAlwaysSend both submit.
  const int choice = promptChoice_.load();
  if (choice == kSend || choice == kAlwaysSend) {
    handlePromptCompleteForReport(report, true, false);
    return;
  }
  if (choice == kDoNotSend) {
    handlePromptCompleteForReport(report, false, false);
    return;
  }
  // Buttons run send, always send (when given), cancel; the presenter returns 1000 plus the chosen
  // index.
  tw::crash::PermissionAlert alert{title, message, {send}};
  if (alwaysSend) alert.buttons.push_back(*alwaysSend);
  alert.buttons.push_back(cancel);
  tw::crash::PermissionAlertPresenter presenter;
  {
    std::lock_guard lock(gHooksMutex);
    presenter = *gPresenter;
  }
  // Without a presenter no alert can run; the result is then none of the buttons' and counts as
  // a plain send.
  const long result = presenter ? presenter(alert) : 0;
  const bool three = alert.buttons.size() == 3;
  // Example with three buttons: 1000 is send, 1001 always send, 1002 cancel. With two: 1000 send,
  // 1001 cancel. With no presenter the result 0 matches neither cancel value, so shouldSubmit is
  // true and always is false.
  const long cancelResult = three ? 1002 : 1001;
  const bool shouldSubmit = result != cancelResult;
  const bool always = three && result == 1001;
  // Recorded here, on the main queue, before the next waiting alert reads it.
  promptChoice_.store(!shouldSubmit ? kDoNotSend : (always ? kAlwaysSend : kSend));
  handlePromptCompleteForReport(report, shouldSubmit, always);
}

void MVXCrashReportingController::handlePromptCompleteForReport(
    const std::shared_ptr<MVXInternalReport>& report, bool shouldSubmit,
    bool shouldMarkAlwaysSubmit) {
  auto self = shared_from_this();
  // Runs on the work queue like the delegate path; a refusal removes the report from disk.
  onWorkQueue([self, report, shouldSubmit, shouldMarkAlwaysSubmit] {
    if (!shouldSubmit) {
      debugLog("[Morvex:Crash] Removing report at request of user");
      self->removeReport(report);
      return;
    }
    self->submit(report);
    if (shouldMarkAlwaysSubmit) debugLog("should set always submit here");
  });
}

std::string MVXCrashReportingController::launchFailureMarkerPath() const {
  // The marker sits in the store's structure directory, outside any report directory.
  return fileManager_->structurePath() + "/" + kLaunchMarkerName;
}

bool MVXCrashReportingController::createLaunchFailureMarker() const {
  // O_TRUNC rewrites an existing marker instead of failing; the result is true only when the file
  // is both opened and closed.
  const int fd = tw::paths::openRegularFile(launchFailureMarkerPath().c_str(),
                                            O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

bool MVXCrashReportingController::launchFailureMarkerPresent() const {
  return ::access(launchFailureMarkerPath().c_str(), F_OK) == 0;
}

bool MVXCrashReportingController::removeLaunchFailureMarker() const {
  // Removing an absent marker is up to the file manager's removeItemAtPath.
  return fileManager_->removeItemAtPath(launchFailureMarkerPath());
}

bool MVXCrashReportingController::packagingEnabled() { return settings().shouldPackageReports(); }

bool MVXCrashReportingController::delegateNeedsToBeInformedOfReports() {
  auto delegate = this->delegate();
  return delegate && delegate->reportingControllerMustInformDelegateOfReports(*this);
}

bool MVXCrashReportingController::canProcessUrgentReports() {
  // Urgent submission needs settings that allow it, no pending prompt, and no delegate that must
  // be told of reports.
  return settings().canProcessUrgentReports() && !needsToPrompt() &&
         !delegateNeedsToBeInformedOfReports();
}

bool MVXCrashReportingController::needsToPrompt() {
  const int choice = promptChoice_.load();
  // An earlier send or always-send answer turns prompting off; a do-not-send answer does not, so
  // the alert path then removes reports using the stored choice.
  if (choice == kSend || choice == kAlwaysSend) return false;
  return settings().userPromptEnabled();
}

void MVXCrashReportingController::registerAnalyticsEventListener() {
  // exchange makes registration happen once, whether start or the settings download gets here
  // first.
  if (listenerRegistered_.exchange(true)) return;
  MVXEBVAnalytics::registerAnalyticsEventListener(tw::MVXEmberlynUserLogListener());
}

void MVXCrashReportingController::setupStateNotifications() {
  captureInitialNotificationStates();
  auto center = tw::NotificationCenter::defaultCenter();
  std::weak_ptr<MVXCrashReportingController> weak = weak_from_this();
  becomeActiveObservation_ = center->addObserver(
      "NSApplicationWillBecomeActiveNotification", nullptr, nullptr,
      [weak](const tw::Notification&) {
        if (auto self = weak.lock()) self->willBecomeActive();
      },
      weak);
  resignActiveObservation_ = center->addObserver(
      "NSApplicationDidResignActiveNotification", nullptr, nullptr,
      [weak](const tw::Notification&) {
        if (auto self = weak.lock()) self->didBecomeInactive();
      },
      weak);
}

void MVXCrashReportingController::captureInitialNotificationStates() {
  auto queue = MVXContextLoggingQueue();
  if (!queue) return;
  // Each run starts recorded as in the foreground; nothing is recorded when capture has no logging
  // queue.
  queue->async([] { MVXUserLoggingRecordInternalKeyValueDirect("com.morvex.in-background", "0"); });
}

void MVXCrashReportingController::willBecomeActive() {
  MVXUserLoggingRecordInternalKeyValue("com.morvex.in-background", "0");
}

void MVXCrashReportingController::didBecomeInactive() {
  // Resigning active records the background key as "1"; becoming active sets it back to "0".
  MVXUserLoggingRecordInternalKeyValue("com.morvex.in-background", "1");
}

void MVXCrashReportingController::tessalySettingsDownloaded() {
  auto delegate = this->delegate();
  // Uses the delegate's current settings rather than the cached settings_, which keep their first
  // value.
  if (delegate && delegate->settingsForCrashReportingController(*this).emberlynMorvexEnabled()) {
    registerAnalyticsEventListener();
  }
  settingsObservation_.remove();
}

MVXSettings MVXCrashReportingController::settings() {
  std::lock_guard lock(mutex_);
  // Cached on the first call and never refreshed; with no delegate at that moment, default
  // settings stay for the rest of the process.
  if (!settings_) {
    auto delegate = delegate_.lock();
    settings_ = delegate ? delegate->settingsForCrashReportingController(*this) : MVXSettings();
  }
  return *settings_;
}

std::shared_ptr<MVXReportsController> MVXCrashReportingController::reportsController() {
  std::lock_guard lock(mutex_);
  if (!reportsController_) {
    // Made on first use and given shared_from_this() as its delegate, along with the shared work
    // queue, network client and file manager.
    reportsController_ = std::make_shared<MVXReportsController>(operationQueue_, shared_from_this(),
                                                                networkClient_, fileManager_);
  }
  return reportsController_;
}

std::shared_ptr<MVXInternalReport> MVXCrashReportingController::currentReport() const {
  std::lock_guard lock(mutex_);
  return currentReport_;
}

void MVXCrashReportingController::deliverCrashDelegateCallback() {
  // The crashing thread: the delegate pointer is read without locking anything new.
  if (auto delegate = delegate_.lock()) delegate->detectedCrash();
}

bool MVXCrashReportingController::networkClientCanUseBackgroundSessions(MVXNetworkClient&) {
  auto delegate = this->delegate();
  return delegate && delegate->reportingControllerCanUseBackgroundSessions(*this);
}

void MVXCrashReportingController::networkClientDidFinishUploadWithPath(MVXNetworkClient&,
                                                                       const std::string& path,
                                                                       const tw::ErrorPtr& error) {
  // Upload results pass to the reports controller, which may then call
  // reportsControllerDidCompletePackageSubmission.
  reportsController()->reportUploadAtPath(path, error);
}

MVXSettings MVXCrashReportingController::settingsForReportsController(MVXReportsController&) {
  return settings();
}

std::optional<std::string> MVXCrashReportingController::APIKeyForReportsController(
    MVXReportsController&) {
  auto delegate = this->delegate();
  return delegate ? delegate->APIKeyForCrashReportingController(*this) : std::nullopt;
}

std::string MVXCrashReportingController::bundleIdentifierForReportsController(
    MVXReportsController&) {
  return TSYGetEscapedBundleIdentifier();
}

void MVXCrashReportingController::reportsControllerDidCompletePackageSubmission(
    MVXReportsController&, const std::string& packagePath, const tw::ErrorPtr& error) {
  if (!error) {
    debugLog("[Morvex:Crash] report submission successful");
    return;
  }
  debugLog("[Morvex:Crash] report submission failed with error %@", error->localizedDescription());
  const std::string description = error->localizedDescription();
  MVXSDKLOG(3, "WARN  [%s:%d] Error: failed to submit report '%s'\n", description.c_str());
  // A success only logs; a failure the reports controller judges retryable schedules another
  // upload through retryUploadForReportAtPath.
  if (MVXReportsController::shouldRetrySubmissionAfterError(error)) {
    retryUploadForReportAtPath(packagePath);
  }
}
