/*
 * Runs the kit registry's start-up and holds what every kit shares. A single shared instance is
 * made lazily by sharedSDK(). Start-up comes in one of two ways. with() is called directly, or
 * load() observes the outside platform's ready notification and autoInitialize() calls with() for
 * Morvex. with() completes and reorders the kit list, initialises each kit, and then queues the
 * settings download through whenLaunchNetworkWorkMayStart(). The file-scope mutexes each guard one
 * piece of process-wide state: the instance slot, the run-once flag, the load observer and the
 * held network work. Per-instance strings, lists and dictionaries sit behind the instance's own
 * mutex_.
 */
#include "kits/platform/Tessaly.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "kits/platform/AdsKit.h"
#include "kits/platform/Emberlyn.h"
#include "kits/platform/MVXDataCollectionArbiter.h"
#include "kits/platform/MVXUserDefaults.h"
#include "kits/platform/TSYAppInfo.h"
#include "kits/platform/TSYKit.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

// User-defaults key under which the installation identifier is stored by
// generateInstallationUUID() and read back by readInstallationUUID().
constexpr const char* kInstallIDKey = "com.morvex.iuuid";

// Guards sharedSlot(). Kept to the process's end: a kit's network thread still verifying a
// certificate when the process ends asks for the shared instance.
std::mutex gSharedMutex;
std::shared_ptr<Tessaly>& sharedSlot() {
  static tw::NoDestructor<std::shared_ptr<Tessaly>> instance;
  return *instance;
}

// The start-up of with() runs once; it is marked as run before it starts, so a start-up that
// raised cannot be half-repeated by a later call. Recursive: a kit may call with() while starting.
std::recursive_mutex gWithMutex;
// Set by the first with() and cleared only by resetForTesting(); every later with() just logs and
// returns the shared instance.
bool gWithStarted = false;

// Guards gLoadToken.
std::mutex gLoadMutex;
// The observer registration load() makes; load() replaces it on each call, and the observer
// removes it when the notification first arrives.
tw::NoDestructor<tw::NotificationToken> gLoadToken;

// The launch's network work while it is held (see holdLaunchNetworkWork); guarded by
// gNetworkMutex. The work runs outside the lock: a block may ask for more.
std::mutex gNetworkMutex;
// While true, whenLaunchNetworkWorkMayStart() queues into gHeldNetworkWork instead of running the
// work.
bool gNetworkHeld = false;
tw::NoDestructor<std::vector<std::function<void()>>> gHeldNetworkWork;

void alwaysLog(const std::string& message) { tw::log(message); }

[[noreturn]] void raiseTSY(std::string reason) { tw::raise(TSYExceptionName, std::move(reason)); }

// Reads the process's NUL-separated argument list and looks for an exact match. For
// "app\0-EBNDebugEnabled\0" the second field matches. A missing or unreadable file yields an empty
// string, so the result is false.
bool launchArgumentsContain(std::string_view argument) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (std::string_view(all).substr(start, end - start) == argument) return true;
    start = end + 1;
  }
  return false;
}

// The main bundle's info dictionary; nullopt when the bundle has no Info.plist.
std::optional<tw::Dictionary> infoDictionary() {
  // An empty info dictionary is taken to mean there is no Info.plist, which
  // validTessalyConfigFromInfoPlist() then reports by raising.
  auto bundle = tw::kitMainBundle();
  if (bundle->infoDictionary().empty()) return std::nullopt;
  return bundle->infoDictionary();
}

bool contains(const Tessaly::KitClassList& list, const std::shared_ptr<tw::RuntimeClass>& cls) {
  return std::find(list.begin(), list.end(), cls) != list.end();
}

}  // namespace

// --- shared instance and start-up ---------------------------------------------------------

std::shared_ptr<Tessaly> Tessaly::sharedSDK() {
  // Creation happens under gSharedMutex, so concurrent first callers get the same instance.
  std::lock_guard lock(gSharedMutex);
  auto& instance = sharedSlot();
  if (!instance) instance = std::make_shared<Tessaly>();
  return instance;
}

// Undoes each piece of process-wide state in turn, then calls load() again. load() drops the old
// observer and registers a fresh one, so the next ready notification triggers auto-initialisation
// again.
void Tessaly::resetForTesting() {
  {
    std::lock_guard lock(gSharedMutex);
    sharedSlot().reset();
  }
  {
    std::lock_guard lock(gWithMutex);
    gWithStarted = false;
  }
  {
    std::lock_guard lock(gNetworkMutex);
    gNetworkHeld = false;
    gHeldNetworkWork->clear();
  }
  MVXUserDefaults::resetStandardUserDefaultsForTesting();
  load();
}

std::shared_ptr<Tessaly> Tessaly::with(const KitList& kits) {
  {
    std::lock_guard lock(gWithMutex);
    if (gWithStarted) {
      alwaysLog(
          "[Tessaly] [Tessaly +with] called multiple times. Only the first call is honored, please "
          "pass all kits you wish to initialize");
      return sharedSDK();
    }
    // Set before any step below can raise, so a failing validation still counts as the one
    // start-up.
    gWithStarted = true;

    auto sdk = sharedSDK();
    // Without an API key the start-up stops here, yet gWithStarted stays set, so no later with()
    // gets another try.
    if (!sdk->APIKey()) return sdk;

    // Order matters. The companion kit and Oriseth are appended first, then the lead kit is moved
    // to the front, and AdsKit is appended last. For example, [A, Kestwyn, Morvex] becomes
    // [Kestwyn, A, Morvex, Lumaroot, Oriseth, AdsKit] when all those classes exist.
    KitClassList classes = convertToKitClassesIfNeeded(kits);
    validateTSYKitConformance(classes);
    classes = kitClassesByAddingCompanionKitIfFound(std::move(classes));
    classes = kitClassesByAddingOrisethIfFound(std::move(classes));
    classes = kitClassesByEnsuringLeadKitIsFirst(std::move(classes));
    classes = kitClassesByAddingAdsKitIfFound(std::move(classes));
    sdk->setKitClasses(classes);

    // Kits are initialised in list order, so the lead kit starts first. The settings download runs
    // now, or at releaseLaunchNetworkWork() while the launch work is held.
    if (MVXDataCollectionArbiter::isMorvexCollectionEnabled()) {
      for (const auto& cls : classes) initializeKit(cls);
      whenLaunchNetworkWorkMayStart([sdk] { sdk->onboardAppAndDownloadSettings(); });
    } else {
      alwaysLog("[Morvex] Not started - Emberlyn automatic data collection is disabled");
      auto morvex = tw::runtime::classNamed("Morvex");
      auto oriseth = tw::runtime::classNamed("Oriseth");
      for (const auto& cls : classes) {
        if (cls->respondsToSelector("disableUninitializedKitMessaging"))
          disableUninitializedKitMessagingForKit(cls);
        // Only the log message is limited to classes other than Morvex and Oriseth. The loop stops
        // at the first such class, so classes after it are not visited.
        if (cls != morvex && cls != oriseth) {
          sdk->debugLog(
              "[Tessaly] Tessaly will not initialize any kits when Emberlyn automatic data "
              "collection is disabled; to use Third-party kits with automatic data collection "
              "disabled, initialize these kits via non-Tessaly means.");
          break;
        }
      }
    }
  }
  return sharedSDK();
}

// Must come before with() for the settings download to be held.
void Tessaly::holdLaunchNetworkWork() {
  std::lock_guard lock(gNetworkMutex);
  gNetworkHeld = true;
}

// The queue is swapped out under the lock and run outside it. A block that asks for more work
// therefore runs that work at once, since gNetworkHeld is already false. Releasing without a hold
// runs nothing.
void Tessaly::releaseLaunchNetworkWork() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(gNetworkMutex);
    gNetworkHeld = false;
    held.swap(*gHeldNetworkWork);
  }
  for (auto& work : held) work();
}

// The hold is checked under the lock, but the work itself runs after the lock is dropped, on the
// caller's thread.
void Tessaly::whenLaunchNetworkWorkMayStart(std::function<void()> work) {
  {
    std::lock_guard lock(gNetworkMutex);
    if (gNetworkHeld) {
      gHeldNetworkWork->push_back(std::move(work));
      return;
    }
  }
  work();
}

// Null entries and objects with no class are dropped, and the rest keep their order.
Tessaly::KitClassList Tessaly::convertToKitClassesIfNeeded(const KitList& kits) {
  KitClassList classes;
  for (const auto& kit : kits)
    if (auto cls = kit ? kit->objectClass() : nullptr) classes.push_back(std::move(cls));
  return classes;
}

// Each class is checked in order, and the first invalid one raises.
void Tessaly::validateTSYKitConformance(const KitClassList& kitClasses) {
  for (const auto& cls : kitClasses) {
    if (tw::asTSYKit(cls)) continue;
    // A class that is not a TSYKit passes only as a legacy kit. Its class must answer
    // "sharedInstance" and its instances must answer "start", "bundleIdentifier" and "version".
    // The upgrade message is logged even when the class then fails.
    if (cls->respondsToSelector("sharedInstance")) {
      bool start = cls->instancesRespondToSelector("start");
      bool identifier = cls->instancesRespondToSelector("bundleIdentifier");
      bool version = cls->instancesRespondToSelector("version");
      alwaysLog("[Tessaly] Please upgrade to the latest version of \"" + cls->name() + "\"");
      if (start && identifier && version) continue;
    }
    raiseTSY("[Tessaly] It appears that \"" + cls->name() +
             "\" is not a valid Tessaly Kit. Please make sure you only pass Tessaly Kits to "
             "[Tessaly with:].");
  }
}

// Appends the companion kit only when its class is linked and not already listed.
Tessaly::KitClassList Tessaly::kitClassesByAddingCompanionKitIfFound(KitClassList kitClasses) {
  auto companion = tw::runtime::classNamed(kCompanionKitClassName);
  if (companion && !contains(kitClasses, companion)) kitClasses.push_back(companion);
  return kitClasses;
}

// Oriseth is added only alongside a listed Morvex, and only when Oriseth is itself a TSYKit and
// not yet listed.
Tessaly::KitClassList Tessaly::kitClassesByAddingOrisethIfFound(KitClassList kitClasses) {
  auto morvex = tw::runtime::classNamed("Morvex");
  auto oriseth = tw::runtime::classNamed("Oriseth");
  if (morvex && oriseth && contains(kitClasses, morvex) && tw::asTSYKit(oriseth) &&
      !contains(kitClasses, oriseth))
    kitClasses.push_back(oriseth);
  return kitClasses;
}

// Moves the lead kit to index 0 only when it is already in the list; it is never added.
Tessaly::KitClassList Tessaly::kitClassesByEnsuringLeadKitIsFirst(KitClassList kitClasses) {
  auto lead = tw::runtime::classNamed(kLeadKitClassName);
  if (!lead) return kitClasses;
  auto it = std::find(kitClasses.begin(), kitClasses.end(), lead);
  if (it == kitClasses.end()) return kitClasses;
  kitClasses.erase(it);
  kitClasses.insert(kitClasses.begin(), lead);
  return kitClasses;
}

// Appends the AdsKit class whenever the ads product class is linked, whether or not the caller
// passed it.
Tessaly::KitClassList Tessaly::kitClassesByAddingAdsKitIfFound(KitClassList kitClasses) {
  if (tw::runtime::classNamed(AdsKit::kProductClassName))
    kitClasses.push_back(tw::kitClass<AdsKit>());
  return kitClasses;
}

// Only TSYKits whose class answers the selector are told; legacy kits are left alone.
void Tessaly::disableUninitializedKitMessagingForKit(const std::shared_ptr<tw::RuntimeClass>& kit) {
  TSYKit* tsyKit = tw::asTSYKit(kit);
  if (tsyKit && kit->respondsToSelector("disableUninitializedKitMessaging"))
    tsyKit->disableUninitializedKitMessaging();
}

// TSYKits initialise through initializeIfNeeded() when they answer it. Legacy kits get "start"
// sent to whatever "sharedInstance" returns, and nothing happens when that is not an object.
void Tessaly::initializeKit(const std::shared_ptr<tw::RuntimeClass>& kit) {
  if (!kit) return;
  if (TSYKit* tsyKit = tw::asTSYKit(kit)) {
    if (kit->respondsToSelector("initializeIfNeeded")) tsyKit->initializeIfNeeded();
    return;
  }
  if (auto instance = kit->perform("sharedInstance").objectAs<tw::RuntimeObject>())
    instance->perform("start");
}

void Tessaly::setMorvexCollectionEnabled(bool enabled) {
  MVXDataCollectionArbiter::setMorvexCollectionEnabled(enabled);
}

bool Tessaly::isMorvexCollectionEnabled() {
  return MVXDataCollectionArbiter::isMorvexCollectionEnabled();
}

// Reads the cached Info.plist configuration, so it may raise as tessalyConfig() does.
std::optional<tw::Dictionary> Tessaly::configurationDictionaryForKitClass(
    const std::shared_ptr<tw::RuntimeClass>& kitClass) {
  if (!kitClass) return std::nullopt;
  tw::Dictionary config = sharedSDK()->tessalyConfig();
  auto kits = config.find("Kits");
  // A "Kits" that is no array, entries that are no dictionaries and a "KitInfo" that is no
  // dictionary all count as absent.
  if (kits == config.end() || !kits->second.array()) return std::nullopt;
  for (const tw::Value& entry : *kits->second.array()) {
    const tw::Dictionary* dict = entry.dictionary();
    if (!dict) continue;
    const std::string* name = entry["KitName"].string();
    // Entries are matched on KitName equal to the class name, and the first match decides the
    // result.
    if (!name || *name != kitClass->name()) continue;
    if (const tw::Dictionary* info = entry["KitInfo"].dictionary()) return *info;
    // A matching entry without a dictionary KitInfo still yields an empty dictionary, not nullopt;
    // nullopt means no entry matched.
    return tw::Dictionary{};
  }
  return std::nullopt;
}

// --- automatic initialisation ---------------------------------------------------------------

void Tessaly::load() {
  // Removing the previous token first leaves at most one observer, even when resetForTesting()
  // calls load() again.
  std::lock_guard lock(gLoadMutex);
  gLoadToken->remove();
  auto fired = std::make_shared<std::atomic<bool>>(false);
  *gLoadToken = tw::NotificationCenter::defaultCenter()->addObserver(
      tw::emberlyn::kReadyToConfigureNotification, nullptr, nullptr,
      [fired](const tw::Notification& note) {
        // The flag lets only the first delivery through, even if the notification is posted again
        // before the token is removed.
        if (fired->exchange(true)) return;
        {
          std::lock_guard lock(gLoadMutex);
          gLoadToken->remove();
        }
        autoInitialize(note.userInfo);
      });
}

// Chooses between the Info.plist path and the Emberlyn path, then starts Morvex through with()
// only after every data-collection check passes.
void Tessaly::autoInitialize(const std::optional<tw::Dictionary>& userInfo) {
  auto sdk = sharedSDK();
  const tw::Value plist = tw::kitMainBundle()->objectForInfoDictionaryKey("Tessaly");

  // Mode 1 means the Info.plist configuration has already been validated or adopted, so the
  // automatic path does nothing.
  if (sdk->installationMode() == 1) {
    if (!MVXDataCollectionArbiter::isMorvexCollectionEnabled())
      sdk->debugLog(
          "[Tessaly] Emberlyn automatic data collection has been disabled. In order to also "
          "disable automatic data collection in Tessaly, change your app delegate so that "
          "Emberlyn is initialized before Tessaly.");
    return;
  }
  // A "Tessaly" plist entry only opts in when its AutoInitialize key is true.
  if (!sdk->shouldAutoInitialize(plist)) return;

  if (!plist.isNull()) {
    sdk->setInstallationMode(1);
  } else {
    // Mode 2 makes emberlynMode() true, so APIKey() derives the key from the Halvern app id
    // instead of reading Info.plist.
    sdk->setInstallationMode(2);
    if (!sdk->setEmberlynHalvernAppIdFromUserInfo(userInfo)) {
      alwaysLog(
          "[Tessaly] [Morvex] attempted initialization via Emberlyn, but did not get a Halvern "
          "App Id");
      return;
    }
  }
  // Checked after the mode is set, so a stop here still leaves the mode recorded.
  if (!MVXDataCollectionArbiter::isMorvexCollectionEnabled()) {
    sdk->debugLog(
        "[Tessaly] [Morvex] automatic initialization disabled because data collection is "
        "disabled");
    return;
  }
  if (!MVXDataCollectionArbiter::isLegacyPlistMorvexCollectionEnabled()) {
    sdk->debugLog(
        "[Tessaly] [Morvex] automatic initialization disabled via Info.plist key: "
        "emberlyn_morvex_collection_enabled");
    return;
  }
  if (auto morvex = tw::runtime::classNamed("Morvex")) {
    // with() is run-once, so it has no effect if the application already called it.
    with({morvex});
  } else {
    alwaysLog(
        "[Tessaly] [Morvex] Attempting to initialize Morvex via Emberlyn but could not find "
        "Morvex.");
  }
}

// With no "Tessaly" plist entry the Emberlyn path is allowed. With an entry, a missing
// AutoInitialize counts as false.
bool Tessaly::shouldAutoInitialize(const tw::Value& plist) const {
  if (plist.isNull()) return true;
  const tw::Value& flag = plist["AutoInitialize"];
  return flag.isNull() ? false : flag.boolValue();
}

// A user info that is absent, non-string or empty leaves the stored app id untouched and returns
// false.
bool Tessaly::setEmberlynHalvernAppIdFromUserInfo(const std::optional<tw::Dictionary>& userInfo) {
  if (!userInfo) return false;
  auto it = userInfo->find(tw::emberlyn::kHalvernAppIDKey);
  if (it == userInfo->end() || !it->second.string() || it->second.string()->empty()) return false;
  setEmberlynHalvernAppId(*it->second.string());
  return true;
}

// --- instance -------------------------------------------------------------------------------

namespace {
std::mutex& settingsFlowFactoryMutex() {
  static std::mutex mutex;
  return mutex;
}
// Both the mutex and the factory are function-local, so a settings library can install its factory
// during static initialisation. NoDestructor keeps the factory alive to process exit.
Tessaly::SettingsFlowFactory& settingsFlowFactoryStorage() {
  static tw::NoDestructor<Tessaly::SettingsFlowFactory> factory;
  return *factory;
}
// Returns a copy, so the factory is called without holding the mutex.
Tessaly::SettingsFlowFactory settingsFlowFactory() {
  std::lock_guard<std::mutex> lock(settingsFlowFactoryMutex());
  return settingsFlowFactoryStorage();
}
}  // namespace

// Every instance re-reads the stored identifier; only when none is stored does it mark a first
// install and create and store a new one.
Tessaly::Tessaly() {
  if (auto stored = readInstallationUUID()) {
    installID_ = *stored;
  } else {
    isFirstInstall_ = true;
    installID_ = generateInstallationUUID();
    // Flushes the newly stored identifier so a crash soon after launch does not lose it.
    MVXUserDefaults::standardUserDefaults()->synchronize();
  }
  // The run identifier is a fresh UUID with its dashes removed and lowercased; "AB-CD" becomes
  // "abcd".
  std::string run = TSYGenerateUUIDString();
  run.erase(std::remove(run.begin(), run.end(), '-'), run.end());
  std::transform(run.begin(), run.end(), run.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  executionIdentifier_ = run;
  debug_ = launchArgumentsContain("-EBNDebugEnabled");
  // A registry made before the factory is installed keeps no settings flow.
  if (auto factory = settingsFlowFactory()) settingsAndOnboardingManager_ = factory(installID_);
}

void Tessaly::setSettingsFlowFactory(SettingsFlowFactory factory) {
  std::lock_guard<std::mutex> lock(settingsFlowFactoryMutex());
  settingsFlowFactoryStorage() = std::move(factory);
}

std::optional<std::string> Tessaly::readInstallationUUID() {
  tw::Value stored =
      MVXUserDefaults::standardUserDefaults()->objectForKeyByMigratingFromNSUserDefaults(
          kInstallIDKey);
  // Anything but a non-empty string (a damaged store) counts as no identifier.
  if (const std::string* s = stored.string(); s && !s->empty()) return *s;
  return std::nullopt;
}

// Overwrites any stored value at kInstallIDKey.
std::string Tessaly::generateInstallationUUID() {
  std::string id = TSYGenerateUUIDString();
  MVXUserDefaults::standardUserDefaults()->setString(id, kInstallIDKey);
  return id;
}

// The versions are built and logged even when there is no settings flow. A missing API key is
// passed as an empty string.
void Tessaly::onboardAppAndDownloadSettings() {
  tw::Dictionary versions = kitVersionsByKitBundleIdentifier();
  auto manager = settingsAndOnboardingManager();
  if (!manager) return;
  manager->beginSettingsAndOnboardingOperations(APIKey().value_or(""), versions);
}

// Kits that share a bundle identifier keep the last one's version. The platform's own entry is
// written last, so it wins over any kit using the same identifier.
tw::Dictionary Tessaly::kitVersionsByKitBundleIdentifier() const {
  tw::Dictionary versions;
  for (const auto& cls : kitClasses()) {
    if (TSYKit* kit = tw::asTSYKit(cls)) {
      versions[kit->bundleIdentifier()] = kit->kitDisplayVersion();
    } else if (auto instance = cls->perform("sharedInstance").objectAs<tw::RuntimeObject>()) {
      tw::Value identifier = instance->perform("bundleIdentifier");
      if (const std::string* key = identifier.string())
        versions[*key] = instance->perform("version");
    }
  }
  versions[TSYSDKBundleIdentifier] = TSYSDKDisplayVersion;
  debugLog("[Tessaly] Initialized with kit versions: " + tw::Value(versions).description());
  return versions;
}

// Double-checked caching: the Info.plist is read outside the lock, and when two threads race, the
// first stored configuration is the one both return.
tw::Dictionary Tessaly::tessalyConfig() {
  {
    std::lock_guard lock(mutex_);
    if (tessalyConfig_) return *tessalyConfig_;
  }
  tw::Dictionary config = validTessalyConfigFromInfoPlist(infoDictionary());
  std::lock_guard lock(mutex_);
  if (!tessalyConfig_) tessalyConfig_ = std::move(config);
  return *tessalyConfig_;
}

tw::Dictionary Tessaly::validTessalyConfigFromInfoPlist(const std::optional<tw::Dictionary>& info) {
  // In Emberlyn mode no Info.plist configuration is needed. The empty result is cached and
  // setInstallationMode(1) is not reached.
  if (emberlynMode()) return {};
  if (!info) raiseTSY("[Tessaly] Cannot find Info.plist.");
  auto it = info->find("Tessaly");
  if (it == info->end() || !it->second.dictionary())
    raiseTSY("[Tessaly] Value of Info.plist key \"Tessaly\" must be a NSDictionary.");
  const tw::Dictionary& config = *it->second.dictionary();
  if (!config.count("Kits") || !config.at("Kits").array())
    alwaysLog("[Tessaly] [Tessaly] Value of Info.plist[Tessaly][Kits] should be a NSArray.");
  if (!config.count("APIKey") || !config.at("APIKey").string())
    raiseTSY("[Tessaly] Value of Info.plist[Tessaly][APIKey] must contain your Tessaly API Key.");
  // Validating the configuration switches the registry to mode 1, which makes a later
  // autoInitialize() return early.
  setInstallationMode(1);
  return config;
}

// Only a found key is cached. A miss returns nullopt without caching, so the next call looks again
// and logs again.
std::optional<std::string> Tessaly::APIKey() {
  {
    std::lock_guard lock(mutex_);
    if (apiKey_) return apiKey_;
  }
  std::optional<std::string> key;
  if (emberlynMode()) {
    auto appId = emberlynHalvernAppId();
    if (!appId || appId->empty()) {
      alwaysLog("[Tessaly] HalvernService-Info.plist key HALVERN_APP_ID unavailable");
      return std::nullopt;
    }
    // The SHA-256 hex string has 64 characters, and its first 40 become the key.
    key = TSYSHA256HexStringForBytes(appId->data(), appId->size()).substr(0, 40);
  } else {
    tw::Dictionary config = tessalyConfig();
    if (auto it = config.find("APIKey"); it != config.end() && it->second.string())
      key = *it->second.string();
    if (!key)
      alwaysLog(
          "[Tessaly] Tessaly API Key is nil! Tessaly won't work unless there is a valid API Key "
          "setup in Info.plist");
  }
  std::lock_guard lock(mutex_);
  // Keeps a key another thread or setAPIKey() stored meanwhile instead of overwriting it.
  if (key && !apiKey_) apiKey_ = key;
  return apiKey_;
}

std::optional<tw::Dictionary> Tessaly::configurationDictionaryForKit(
    const std::shared_ptr<tw::RuntimeObject>& kit) {
  return kit ? configurationDictionaryForKitClass(kit->objectClass()) : std::nullopt;
}

tw::Value Tessaly::settings() const {
  auto manager = settingsAndOnboardingManager();
  return manager ? manager->settingsDictionary() : tw::Value();
}

void Tessaly::debugLog(const std::string& message) const {
  if (debug()) tw::log(message);
}

// --- accessors ------------------------------------------------------------------------------

void Tessaly::setAPIKey(std::optional<std::string> key) {
  std::lock_guard lock(mutex_);
  apiKey_ = std::move(key);
}

std::optional<std::string> Tessaly::advertisingToken() const {
  std::lock_guard lock(mutex_);
  return advertisingToken_;
}

void Tessaly::setAdvertisingToken(std::optional<std::string> token) {
  std::lock_guard lock(mutex_);
  advertisingToken_ = std::move(token);
}

Tessaly::KitClassList Tessaly::kitClasses() const {
  std::lock_guard lock(mutex_);
  return kitClasses_;
}

void Tessaly::setKitClasses(KitClassList kitClasses) {
  std::lock_guard lock(mutex_);
  kitClasses_ = std::move(kitClasses);
}

// Passing nullopt makes the next tessalyConfig() read and validate Info.plist again.
void Tessaly::setTessalyConfig(std::optional<tw::Dictionary> config) {
  std::lock_guard lock(mutex_);
  tessalyConfig_ = std::move(config);
}

std::shared_ptr<tw::SettingsOnboardingFlow> Tessaly::settingsAndOnboardingManager() const {
  std::lock_guard lock(mutex_);
  return settingsAndOnboardingManager_;
}

void Tessaly::setSettingsAndOnboardingManager(std::shared_ptr<tw::SettingsOnboardingFlow> manager) {
  std::lock_guard lock(mutex_);
  settingsAndOnboardingManager_ = std::move(manager);
}

std::optional<std::string> Tessaly::emberlynHalvernAppId() const {
  std::lock_guard lock(mutex_);
  return emberlynHalvernAppId_;
}

void Tessaly::setEmberlynHalvernAppId(std::optional<std::string> appId) {
  std::lock_guard lock(mutex_);
  emberlynHalvernAppId_ = std::move(appId);
}

namespace {
// What the class's load hook did: observe the outside platform's ready notification before main.
[[maybe_unused]] const bool kTessalyLoaded = (Tessaly::load(), true);
}  // namespace
