/*
 * A process-wide analytics front end that turns static log calls into events and hands them to one
 * controller. `start` runs once: it sets the logger's debug mode, builds metadata from the SDK and
 * an optional beta token, and creates the controller under `rootDirectory()` with the SDK's
 * settings dictionary, if any. Each log method builds an event and passes it to `record`, along
 * with its selector name. `record` refuses every event while the SDK's `emberlynMode` is on.
 * Before `start`, events are built and then dropped without a message.
 */
#include "kits/analytics/Oriseth.h"

#include "kits/analytics/ORVLogger.h"
#include "kits/platform/TSYAppInfo.h"
#include "kits/platform/TSYKit.h"
#include "kits/platform/Tessaly.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Paths.h"

std::shared_ptr<Oriseth> Oriseth::sharedInstance() {
  // Never destroyed: the analytics workers may still use it while the exit handlers run.
  static const tw::NoDestructor<std::shared_ptr<Oriseth>> shared(std::make_shared<Oriseth>());
  // Every call returns a copy of the same shared pointer, so all callers reach one object and one
  // controller.
  return *shared;
}

std::filesystem::path Oriseth::rootDirectory() {
  // For example, the path ends in `analytics/v2` under the escaped bundle identifier, so each
  // bundle keeps its own folder.
  return tw::paths::dataHome() / "com.morvex.data" / TSYGetEscapedBundleIdentifier() / "analytics" /
         "v2";
}

void Oriseth::startWithBetaToken(const std::optional<std::string>& betaToken) {
  sharedInstance()->start(betaToken);
}

void Oriseth::configureLogging() {
  ORVLogger::sharedLogger().setDebugMode(Tessaly::sharedSDK()->debug());
}

void Oriseth::start(const std::optional<std::string>& betaToken) {
  // `exchange` returns the old value, so only the first caller goes on. A later call, even one
  // with a different beta token, changes nothing.
  if (started_.exchange(true)) return;
  // This comes before the first log line, so the debug mode already applies to "Initialized".
  configureLogging();
  ORVLogger::sharedLogger().log("Initialized");
  auto sdk = Tessaly::sharedSDK();
  auto metadata = std::make_shared<ORVMetadata>(*sdk, betaToken, std::nullopt);
  const auto& settings = sdk->settings();
  std::optional<tw::Dictionary> dictionary;
  // The dictionary is copied only when the settings hold one. Otherwise the controller starts
  // without settings.
  if (settings.dictionary()) dictionary = *settings.dictionary();
  // This is the only place the controller is set. Until it runs, `orisethController()` is empty
  // and log calls are dropped.
  setOrisethController(ORVOrisethController::create(std::move(metadata), rootDirectory(),
                                                    sdk->isFirstInstall(), std::move(dictionary)));
}

void Oriseth::logPreviousSessionCrashedOnDate(const std::optional<tw::Date>& date) {
  // A missing date records nothing, and so does a call made before `start`.
  if (!date) return;
  if (auto c = sharedInstance()->orisethController())
    c->logCrashEvent(std::make_shared<ORVCrashEvent>(*date, 0));
}

void Oriseth::printMethodUnavailableWithSelector(const std::string& selector) {
  ORVLogger::sharedLogger().log("%@ is not supported when using Morvex through Emberlyn.",
                                selector);
}

void Oriseth::record(const char* selector, const std::shared_ptr<ORVEvent>& event) {
  // The mode is checked before the controller, so in this mode every call only logs its selector,
  // even after `start`.
  if (Tessaly::sharedSDK()->emberlynMode()) {
    printMethodUnavailableWithSelector(selector);
    return;
  }
  // When there is no controller yet, the event built by the caller is simply discarded.
  if (auto c = sharedInstance()->orisethController()) c->logEvent(event);
}

// The selector string is used only for the unsupported-mode message. The event itself is built
// before `record` checks the mode.
void Oriseth::logInviteWithMethod(const Str& m, const Attrs& a) {
  record("logInviteWithMethod:customAttributes:", ORVPredefinedEvent::inviteEvent(m, a));
}
void Oriseth::logSignUpWithMethod(const Str& m, const Num& s, const Attrs& a) {
  record("logSignUpWithMethod:success:customAttributes:", ORVPredefinedEvent::signUpEvent(m, s, a));
}
void Oriseth::logLoginWithMethod(const Str& m, const Num& s, const Attrs& a) {
  record("logLoginWithMethod:success:customAttributes:", ORVPredefinedEvent::loginEvent(m, s, a));
}
void Oriseth::logShareWithMethod(const Str& m, const Str& n, const Str& t, const Str& i,
                                 const Attrs& a) {
  record("logShareWithMethod:contentName:contentType:contentId:customAttributes:",
         ORVPredefinedEvent::shareEvent(m, n, t, i, a));
}
void Oriseth::logPurchaseWithPrice(const std::optional<tw::Decimal>& p, const Str& c, const Num& s,
                                   const Str& n, const Str& t, const Str& i, const Attrs& a) {
  record("logPurchaseWithPrice:currency:success:itemName:itemType:itemId:customAttributes:",
         ORVPredefinedEvent::purchaseEvent(p, c, s, n, t, i, a));
}
void Oriseth::logLevelStart(const Str& n, const Attrs& a) {
  record("logLevelStart:customAttributes:", ORVPredefinedEvent::levelStartEvent(n, a));
}
void Oriseth::logLevelEnd(const Str& n, const Num& sc, const Num& s, const Attrs& a) {
  record("logLevelEnd:score:success:customAttributes:",
         ORVPredefinedEvent::levelEndEvent(n, sc, s, a));
}
void Oriseth::logAddToCartWithPrice(const std::optional<tw::Decimal>& p, const Str& c, const Str& n,
                                    const Str& t, const Str& i, const Attrs& a) {
  record("logAddToCartWithPrice:currency:itemName:itemType:itemId:customAttributes:",
         ORVPredefinedEvent::addToCartEvent(p, c, n, t, i, a));
}
void Oriseth::logStartCheckoutWithPrice(const std::optional<tw::Decimal>& p, const Str& c,
                                        const Num& n, const Attrs& a) {
  record("logStartCheckoutWithPrice:currency:itemCount:customAttributes:",
         ORVPredefinedEvent::startCheckoutEvent(p, c, n, a));
}
void Oriseth::logRating(const Num& r, const Str& n, const Str& t, const Str& i, const Attrs& a) {
  record("logRating:contentName:contentType:contentId:customAttributes:",
         ORVPredefinedEvent::ratingEvent(r, n, t, i, a));
}
void Oriseth::logContentViewWithName(const Str& n, const Str& t, const Str& i, const Attrs& a) {
  record("logContentViewWithName:contentType:contentId:customAttributes:",
         ORVPredefinedEvent::contentViewEvent(n, t, i, a));
}
void Oriseth::logSearchWithQuery(const Str& q, const Attrs& a) {
  record("logSearchWithQuery:customAttributes:", ORVPredefinedEvent::searchEvent(q, a));
}
void Oriseth::logCustomEventWithName(const std::string& name, const Attrs& a) {
  // Custom events are constructed directly rather than through `ORVPredefinedEvent`.
  record("logCustomEventWithName:customAttributes:", std::make_shared<ORVCustomEvent>(name, a));
}

void Oriseth::initializeIfNeeded() {
  auto morvex = tw::runtime::classNamed("Morvex");
  // If the registered "Morvex" class is a `TSYKit`, its own initialization is used and this kit is
  // not started here.
  if (auto kit = std::dynamic_pointer_cast<TSYKit>(morvex)) {
    kit->initializeIfNeeded();
    return;
  }
  // This may be called repeatedly, because `start` ignores every call after the first.
  startWithBetaToken(std::nullopt);
}

namespace {
// The class's load hook: make "Oriseth" findable by name before main.
[[maybe_unused]] const bool kOrisethRegistered =
    (tw::runtime::registerClass(tw::kitClass<Oriseth>()), true);
}  // namespace
