/*
 * Implements the Morvex facade, a single shared instance that is created lazily under gSharedMutex
 * and that the kit registry starts through initializeIfNeeded. start runs runStart at most once
 * per instance. runStart builds the report file manager, the beta controller when supported and
 * the crash reporting controller, stores them under mutex_, and defers the analytics kit's start
 * to the registry's launch network work. Static setters forward user identity and custom keys to
 * the user-logging layer. The instance is also the delegate of both controllers and turns their
 * questions into calls on the application's MorvexDelegate, sending a selector only when
 * implements() names it.
 */
#include "kits/crash/Morvex.h"

#include <sys/stat.h>

#include "kits/analytics/Oriseth.h"
#include "kits/crash/capture/MVXSetUp.h"
#include "kits/crash/capture/MVXUserLogging.h"
#include "kits/crash/reports/MVXFileManager.h"
#include "kits/crash/reports/MVXReport.h"
#include "kits/platform/TSYAppInfo.h"
#include "kits/platform/TSYKit.h"
#include "kits/platform/Tessaly.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

namespace {

// Guards *gShared.
std::mutex gSharedMutex;
// Never released: the kit's queues and the crashing thread may use it until the process ends.
auto* gShared = new std::shared_ptr<Morvex>();

// Reads the registry's flag on each call, so a later setDebugMode affects every later debug log.
bool debugEnabled() { return Tessaly::sharedSDK()->debug(); }

template <class... Args>
void debugLog(std::string_view format, const Args&... args) {
  // The message is formatted and logged only while debug mode is on.
  if (debugEnabled()) tw::log(tw::format(format, args...));
}

std::optional<std::string> textOf(const tw::Value& value) {
  // A null value becomes nullopt rather than its description, so the logging layer receives an
  // absent value.
  if (value.isNull()) return std::nullopt;
  return value.description();
}

}  // namespace

std::shared_ptr<Morvex> Morvex::sharedInstance() {
  std::lock_guard lock(gSharedMutex);
  // After resetSharedInstanceForTesting the next call creates a fresh instance, while holders of
  // the old pointer keep that one alive.
  if (!*gShared) *gShared = std::make_shared<Morvex>();
  return *gShared;
}

void Morvex::resetSharedInstanceForTesting() {
  std::lock_guard lock(gSharedMutex);
  // Drops only this reference: controllers and queued blocks that hold the old instance keep it
  // until they release it.
  gShared->reset();
}

// start itself checks data collection and the once-flag, so repeated registry calls are harmless.
void Morvex::initializeIfNeeded() { sharedInstance()->start(); }

void Morvex::disableUninitializedKitMessaging() {
  MVXUserLoggingDisableUninitializedKitMessaging();
}

std::shared_ptr<Morvex> Morvex::startWithAPIKey(const std::string& apiKey) {
  return startWithAPIKey(apiKey, nullptr);
}

std::shared_ptr<Morvex> Morvex::startWithAPIKey(const std::string& apiKey,
                                                std::shared_ptr<MorvexDelegate> delegate) {
  auto shared = sharedInstance();
  // A null delegate leaves any earlier delegate in place.
  if (delegate) shared->setDelegate(std::move(delegate));
  // The registry has no kit-initialising class message of its own; it always knows its mode.
  auto sdk = Tessaly::sharedSDK();
  // The mode is read before it is overwritten with 1, so the check below sees the value from
  // before this call, and the overwrite happens even on the early return.
  const long mode = sdk->installationMode();
  sdk->setInstallationMode(1);
  // With a prior mode of 2, the shared instance is returned without storing the key or registering
  // the kit.
  if (mode == 2) {
    tw::log(
        "[Morvex] Warning, calling startWithAPIKey:... after [EBNApp configure] or "
        "EmberlynApp.configure() is not supported");
    return shared;
  }
  sdk->setAPIKey(apiKey);
  // Registering the kit class is what leads the registry to call initializeIfNeeded and start the
  // shared instance.
  Tessaly::with({tw::kitClass<Morvex>()});
  return shared;
}

std::shared_ptr<Morvex> Morvex::startWithAPIKey(const std::string& apiKey, double) {
  // The delay is ignored and the start proceeds immediately.
  tw::log("[Morvex] Warning, startWithAPIKey:afterDelay: is deprecated.");
  return startWithAPIKey(apiKey);
}

std::shared_ptr<Morvex> Morvex::startWithAPIKey(const std::string& apiKey,
                                                std::shared_ptr<MorvexDelegate> delegate, double) {
  tw::log("[Morvex] Warning, startWithAPIKey:delegate:afterDelay: is deprecated.");
  return startWithAPIKey(apiKey, std::move(delegate));
}

void Morvex::setUserIdentifier(const std::optional<std::string>& identifier) {
  // Internal keys are recorded apart from user keys; nullopt is passed through unchanged.
  MVXUserLoggingRecordInternalKeyValue("com.morvex.user-id", identifier);
}

void Morvex::setUserName(const std::optional<std::string>& name) {
  MVXUserLoggingRecordInternalKeyValue("com.morvex.user-name", name);
}

void Morvex::setUserEmail(const std::optional<std::string>& email) {
  MVXUserLoggingRecordInternalKeyValue("com.morvex.user-email", email);
}

void Morvex::setObjectValue(const tw::Value& value, const std::string& key) {
  // Every typed setter funnels here, so setIntValue(42, "k") records the description text of
  // tw::Value(42) under "k", not a number.
  MVXUserLoggingRecordUserKeyValue(key.c_str(), textOf(value));
}

void Morvex::setIntValue(int value, const std::string& key) {
  setObjectValue(tw::Value(value), key);
}

void Morvex::setBoolValue(bool value, const std::string& key) {
  setObjectValue(tw::Value(value), key);
}

void Morvex::setFloatValue(float value, const std::string& key) {
  setObjectValue(tw::Value(value), key);
}

void Morvex::setDevelopmentPlatformName(const std::optional<std::string>& name) {
  MVXUserLoggingRecordInternalKeyValue("com.morvex.development-platform-name", name);
}

void Morvex::setDevelopmentPlatformVersion(const std::optional<std::string>& version) {
  MVXUserLoggingRecordInternalKeyValue("com.morvex.development-platform-version", version);
}

// Events go to the analytics kit rather than into the crash report.
void Morvex::logEvent(const std::string& name) { logEvent(name, std::nullopt); }

void Morvex::logEvent(const std::string& name, const std::optional<tw::Dictionary>& attributes) {
  Oriseth::logCustomEventWithName(name, attributes);
}

void Morvex::start() {
  // The collection check runs before the once-flag, so a call made while collection is off does
  // not consume startOnce_, and a later call can still start the kit.
  if (!Tessaly::isMorvexCollectionEnabled()) {
    tw::log("[Morvex] Not starting up because data collection is disabled");
    return;
  }
  std::call_once(startOnce_, [this] { runStart(); });
}

void Morvex::runStart() {
  // The mark is taken first and passed to the crash reporting controller's start.
  const std::uint64_t mark = MVXProfileMark();
  tw::log(tw::format("[Morvex] Version %@ (%@)", kitDisplayVersion(), kitBuildVersion()));
  debugLog("[Morvex] Running on %@, %@ (%@)", TSYGetHardwareModel(), TSYGetOSDisplayVersion(),
           TSYGetOSBuildVersion());
  // Queued work and the controllers get only a weak reference, so none of them keeps the facade
  // alive.
  std::weak_ptr<Morvex> weak = weak_from_this();
  // The warnings run later on the main queue and use whichever delegate is set by then.
  tw::OperationQueue::main()->addOperationWithBlock([weak] {
    if (auto self = weak.lock()) self->warnDelegateAboutMethods();
  });
  auto fileManager = std::make_shared<MVXFileManager>();
  std::shared_ptr<MVXBetaController> beta;
  // Without beta support, betaController_ stays null and the token below is nullopt.
  if (MVXBetaController::isBetaSupported()) {
    beta = MVXBetaController::initWithDelegate(weak);
    {
      std::lock_guard lock(mutex_);
      // The controller is stored before its start, so betaController() returns it even when start
      // fails.
      betaController_ = beta;
    }
    // A false start means no beta token was found, but the controller is still kept.
    if (!beta->start()) tw::log("[Morvex] Beta could not be initialized");
  }
  // The same token, or nullopt, goes to the crash controller and to the analytics kit.
  const std::optional<std::string> token = beta ? beta->betaToken() : std::nullopt;
  auto controller = MVXCrashReportingController::initWithFileManager(fileManager, weak);
  {
    std::lock_guard lock(mutex_);
    // The controller is stored before it starts, so isMorvexStarted becomes true here even if
    // startWithProfilingMark fails.
    crashReportingController_ = controller;
  }
  if (!controller->startWithProfilingMark(mark, token)) {
    tw::log("[Morvex] Crash reporting could not be initialized");
  }
  // The analytics kit's start reads and sends what earlier runs recorded.
  Tessaly::whenLaunchNetworkWorkMayStart([token] { Oriseth::startWithBetaToken(token); });
}

std::optional<std::string> Morvex::APIKey() const {
  try {
    return Tessaly::sharedSDK()->APIKey();
  } catch (const tw::Exception&) {
    // A broken configuration was reported when the registry started; no key then.
    return std::nullopt;
  }
}

std::string Morvex::installID() const {
  // A historic id from the legacy defaults file takes precedence over the registry's own id.
  if (auto historic = getHistoricInstallID()) return *historic;
  return Tessaly::sharedSDK()->installID();
}

bool Morvex::isFirstInstall() const { return Tessaly::sharedSDK()->isFirstInstall(); }

std::optional<std::string> Morvex::getHistoricInstallID() const {
  auto defaults = attemptToLoadMacHistoricDefaults();
  if (!defaults) return std::nullopt;
  // A key that is present but not a string is treated as missing.
  auto it = defaults->find("com.morvex.iuuid");
  if (it == defaults->end() || !it->second.isString()) return std::nullopt;
  return *it->second.string();
}

std::optional<tw::Dictionary> Morvex::attemptToLoadMacHistoricDefaults() const {
  const auto path = tw::paths::dataHome() / "com.morvex" / "MVXUserDefaults.plist";
  struct stat info {};
  // A missing path or a directory returns nullopt without a read; a read or parse failure, or a
  // root that is not a dictionary, also gives nullopt.
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  auto bytes = tw::paths::readFile(path);
  if (!bytes.ok()) return std::nullopt;
  auto plist = tw::PropertyList::read(*bytes);
  if (!plist.ok() || !plist->dictionary()) return std::nullopt;
  return *plist->dictionary();
}

bool Morvex::isMorvexStarted() const {
  std::lock_guard lock(mutex_);
  // Started means the crash reporting controller exists, whether or not its start succeeded.
  return crashReportingController_ != nullptr;
}

void Morvex::setDebugMode(bool) {
  Tessaly::sharedSDK()->setDebug(true);
  // Warns because debug logs written during start have already been skipped.
  if (isMorvexStarted())
    tw::log("[Morvex] Warning, consider enabling debug mode before starting Morvex");
}

bool Morvex::debugMode() const { return Tessaly::sharedSDK()->debug(); }

void Morvex::setDelegate(std::shared_ptr<MorvexDelegate> delegate) {
  {
    std::lock_guard lock(mutex_);
    // The crashing thread may read the old delegate at any moment: it is kept alive for the
    // process, as the application's delegate always was.
    static tw::NoDestructor<std::vector<std::shared_ptr<MorvexDelegate>>> retired;
    // Replaced delegates are appended and never removed, so a raw pointer the crashing thread has
    // already loaded stays valid; setting delegates repeatedly grows this list.
    if (delegate_) retired->push_back(delegate_);
    // The atomic is updated under the lock together with delegate_, so both always name the same
    // delegate once the lock is released.
    crashDelegate_.store(delegate.get());
    delegate_ = std::move(delegate);
  }
  if (isMorvexStarted()) {
    tw::log(
        "[Morvex] Warning, setting delegate after start. Make sure to set the Morvex delegate "
        "before calling startWithAPIKey:.., or +[Tessaly with...] to avoid missing some delegate "
        "callbacks.");
  }
}

std::shared_ptr<MorvexDelegate> Morvex::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void Morvex::crash() { __builtin_trap(); }

void Morvex::throwException() { MVXThrowObjCTestException(); }

std::optional<std::string> Morvex::developmentPlatformName() const {
  tw::log("[Morvex] developmentPlatformName is write-only");
  return std::nullopt;
}

std::optional<std::string> Morvex::developmentPlatformVersion() const {
  tw::log("[Morvex] developmentPlatformVersion is write-only");
  return std::nullopt;
}

void Morvex::recordError(const tw::Error& error) { recordError(error, std::nullopt); }

void Morvex::recordError(const tw::Error& error,
                         const std::optional<tw::Dictionary>& additionalUserInfo) {
  // A missing dictionary is sent as an empty one.
  MVXUserLoggingRecordError(error, additionalUserInfo.value_or(tw::Dictionary{}));
}

void Morvex::recordCustomExceptionName(
    const std::string& name, const std::string& reason,
    const std::vector<std::shared_ptr<MVXStackFrame>>& frameArray) {
  std::vector<MVXExceptionFrame> frames;
  for (const auto& frame : frameArray) {
    // Null frames are skipped, so the recorded list can be shorter than frameArray.
    if (!frame) continue;
    // Each field is copied into a plain record, so the recorded exception does not hold the
    // caller's frame objects.
    MVXExceptionFrame copy;
    copy.address = frame->address();
    copy.symbol = frame->symbol();
    copy.offset = frame->offset();
    copy.library = frame->library();
    copy.fileName = frame->fileName();
    copy.lineNumber = frame->lineNumber();
    frames.push_back(std::move(copy));
  }
  MVXExceptionRecord(kMVXExceptionCustom, name, reason, frames, false);
}

void Morvex::monitorErrorsForWKWebViewConfiguration(
    const std::shared_ptr<tw::Object>& configuration) {
  // A null configuration, or one that no registered adapter handles, leaves adapter null and falls
  // through to the log below.
  auto adapter =
      configuration ? tw::crash::webViewAdapterForConfiguration(*configuration) : nullptr;
  bool injected = false;
  if (adapter) {
    // The handler is added before the script so the script's posts have a receiver; only
    // addUserScript's result decides whether monitoring counts as set up.
    adapter->addScriptMessageHandler(*configuration, shared_from_this(),
                                     tw::crash::kWebViewMessageHandlerName);
    injected = adapter->addUserScript(*configuration, tw::crash::webViewErrorScriptSource());
  }
  if (!injected) {
    tw::log(tw::format("[Morvex] Unable to monitor %@",
                       configuration ? tw::Value(configuration->description()) : tw::Value()));
  }
}

void Morvex::userContentControllerDidReceiveScriptMessage(const tw::Value& body) {
  // The script posts an object; any other body is dropped with a log.
  if (body.dictionary() == nullptr) {
    tw::log("[Morvex] Unable to record exception from WKWebView");
    return;
  }
  // Only msg becomes the reason, and a null msg gives an empty reason; url, line and column are
  // not recorded.
  const std::string reason = textOf(body["msg"]).value_or(std::string());
  MVXExceptionRecord(kMVXExceptionJavaScript, "exception", reason, {}, false);
}

bool Morvex::delegateRespondsToLegacyMethods() const {
  // True if either of the two legacy selectors is implemented.
  auto d = delegate();
  return d && (d->implements("morvex:didDetectCrashDuringPreviousExecution:") ||
               d->implements("morvexDidDetectCrashDuringPreviousExecution:"));
}

void Morvex::warnDelegateAboutMethods() const {
  auto d = delegate();
  if (!d) return;
  if (delegateRespondsToLegacyMethods()) {
    tw::log(tw::format(
        "[Morvex] The Morvex delegate '%@' implements deprecated methods.  Please see Morvex "
        "for details.",
        d->description()));
  }
  // Warns only when the delegate asks for background sessions while running as an extension;
  // sharedInstance supplies the non-const Morvex& that this const method cannot pass.
  if (d->implements("morvexCanUseBackgroundSessions:") &&
      d->morvexCanUseBackgroundSessions(*sharedInstance()) && MVXApplicationIsExtension()) {
    tw::log(
        "[Morvex] Background sessions are not supported in extensions. Please see Morvex for "
        "details.");
  }
}

std::shared_ptr<MVXBetaController> Morvex::betaController() const {
  std::lock_guard lock(mutex_);
  return betaController_;
}

std::shared_ptr<MVXCrashReportingController> Morvex::crashReportingController() const {
  std::lock_guard lock(mutex_);
  return crashReportingController_;
}

MVXSettings Morvex::settingsForCrashReportingController(MVXCrashReportingController&) {
  // Built from the registry's current settings on each call, so the controllers see any update.
  return MVXSettings::withSettingsValue(Tessaly::sharedSDK()->settings());
}

std::shared_ptr<MVXSettings> Morvex::settingsForBetaController(const MVXBetaController&) {
  return std::make_shared<MVXSettings>(
      MVXSettings::withSettingsValue(Tessaly::sharedSDK()->settings()));
}

bool Morvex::shouldInstallCrashCallback() {
  auto d = delegate();
  // The crash callback is wanted only when the delegate names morvexDidDetectCrash:.
  return d && d->implements("morvexDidDetectCrash:");
}

void Morvex::detectedCrash() {
  // Runs on the crashing thread: it loads the atomic raw pointer with no lock and no reference
  // count, and the retired list in setDelegate keeps that object alive.
  if (MorvexDelegate* d = crashDelegate_.load()) d->morvexDidDetectCrash(*this);
}

bool Morvex::reportingControllerEnsureDeliveryOfUnixSignal(MVXCrashReportingController&,
                                                           int signal) {
  auto d = delegate();
  // Without a delegate or the selector, the answer is false.
  return d && d->implements("morvex:ensureDeliveryOfUnixSignal:") &&
         d->morvexEnsureDeliveryOfUnixSignal(*this, signal);
}

bool Morvex::reportingControllerMustInformDelegateOfReports(MVXCrashReportingController&) {
  auto d = delegate();
  // Legacy delegates also count, because they get their callbacks at the end of
  // reportingControllerDidDetectReportForLastExecution.
  return d && (d->implements("morvexDidDetectReportForLastExecution:completionHandler:") ||
               delegateRespondsToLegacyMethods());
}

bool Morvex::reportingControllerCanUseBackgroundSessions(MVXCrashReportingController&) {
  auto d = delegate();
  if (d && d->implements("morvexCanUseBackgroundSessions:")) {
    return d->morvexCanUseBackgroundSessions(*this);
  }
  // When the delegate gives no answer, background sessions are allowed except in extensions.
  return !MVXApplicationIsExtension();
}

void Morvex::reportingControllerInternalDidDetectReportForLastExecution(
    MVXCrashReportingController&, const std::shared_ptr<MVXInternalReport>& report) {
  auto wrapped = std::make_shared<MVXReport>(report);
  // Only crash reports reach analytics, logged as a previous-session crash with the report's
  // creation date on the main queue.
  if (!wrapped->isCrash()) return;
  auto date = wrapped->dateCreated();
  tw::DispatchQueue::main()->async([date] { Oriseth::logPreviousSessionCrashedOnDate(date); });
}

void Morvex::reportingControllerDidDetectReportForLastExecution(
    MVXCrashReportingController& controller, const std::shared_ptr<MVXInternalReport>& report,
    SubmitCompletion completion) {
  auto d = delegate();
  std::shared_ptr<MVXReport> prefetched;
  // The one-argument callback receives a report built with the extra true argument, delivered on
  // the main queue.
  if (d && d->implements("morvexDidDetectReportForLastExecution:")) {
    prefetched = std::make_shared<MVXReport>(report, true);
    tw::DispatchQueue::main()->async(
        [d, prefetched] { d->morvexDidDetectReportForLastExecution(prefetched); });
  }
  // A null delegate fails this check, so d is non-null below; when no delegate method needs the
  // report, submission is approved at once.
  if (!reportingControllerMustInformDelegateOfReports(controller)) {
    completion(true);
    return;
  }
  std::shared_ptr<MVXCrashReport> wrapped =
      prefetched ? prefetched : std::make_shared<MVXReport>(report);
  if (d->implements("morvexDidDetectReportForLastExecution:completionHandler:")) {
    // The delegate now owns the call to completion; without that selector, submission is approved
    // immediately.
    d->morvexDidDetectReportForLastExecution(wrapped, completion);
  } else {
    completion(true);
  }
  // Legacy callbacks run on the main queue after completion has been handed off, and the captured
  // self keeps the facade alive until they run.
  auto self = shared_from_this();
  tw::DispatchQueue::main()->async([self, d, wrapped] {
    if (d->implements("morvex:didDetectCrashDuringPreviousExecution:")) {
      d->morvexDidDetectCrashDuringPreviousExecution(*self, wrapped);
    }
    if (d->implements("morvexDidDetectCrashDuringPreviousExecution:")) {
      d->morvexDidDetectCrashDuringPreviousExecution(*self);
    }
  });
}

namespace {
// The class's load hook: make "Morvex" findable by name before main.
[[maybe_unused]] const bool kMorvexRegistered =
    (tw::runtime::registerClass(tw::kitClass<Morvex>()), true);
}  // namespace
