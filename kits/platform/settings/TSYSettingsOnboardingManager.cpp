/*
 * Runs one run's settings flow: beginSettingsAndOnboardingOperations stores the key and kit
 * versions under mutex_ and starts a download, and the download callback then posts the
 * availability notification, starts onboarding (create or update), or closes the network session.
 * A successful create starts the download again, and hasAttemptedAppConfigure_ makes that second
 * pass stop instead of onboarding again. The model and network client are built lazily, once, by
 * prepareNetworking(), which every path calls before using them. A static initializer installs a
 * factory so that registries build this flow through createForRunningExecutable().
 */
#include "kits/platform/settings/TSYSettingsOnboardingManager.h"

#include <cstdlib>

#include "kits/platform/KitServiceEndpoints.h"
#include "kits/platform/TSYAppInfo.h"
#include "kits/platform/Tessaly.h"
#include "kits/platform/net/TSYCertificatePinner.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"

namespace {
// Every registry made while this library is loaded holds a settings flow of this kind.
[[maybe_unused]] const bool gFactoryInstalled = [] {
  // Runs once, when this library's static objects are initialized; each later call of the factory
  // builds a new manager for the install ID it is given.
  Tessaly::setSettingsFlowFactory([](const std::string& installID) {
    return TSYSettingsOnboardingManager::createForRunningExecutable(installID);
  });
  return true;
}();
}  // namespace

std::shared_ptr<TSYSettingsOnboardingManager> TSYSettingsOnboardingManager::create(
    std::shared_ptr<const TSYApplicationIdentiferModel> model, std::string installID) {
  // Uses new rather than make_shared because the constructor is private; the result must be owned
  // by a shared_ptr because the operations later receive weak_from_this().
  std::shared_ptr<TSYSettingsOnboardingManager> manager(new TSYSettingsOnboardingManager());
  // Returns the given model unchanged, so a null model stays null and settingsURL() then passes no
  // instance identifier.
  manager->makeModel_ = [model = std::move(model)] { return model; };
  manager->installID_ = std::move(installID);
  // The settings model is built at once from the fixed path, so settingsDictionary() can answer
  // before any networking is prepared.
  manager->settingsModel_ = std::make_shared<TSYSettings>(manager->settingsPath());
  return manager;
}

std::shared_ptr<TSYSettingsOnboardingManager>
TSYSettingsOnboardingManager::createForRunningExecutable(const std::string& installID) {
  auto manager = create(nullptr, installID);
  // Replaces the factory set by create(), so the model is computed from installID only when
  // prepareNetworking() first runs, not when the manager is made.
  manager->makeModel_ = [installID] { return TSYApplicationIdentiferModel::create(installID); };
  return manager;
}

void TSYSettingsOnboardingManager::prepareNetworking() const {
  // std::call_once lets the first caller build both objects and blocks concurrent callers until it
  // is done, so the mutable fields are written once and only read afterward. If makeModel_ or the
  // client factory throws, the flag stays unset and the next call tries again.
  std::call_once(networkingPrepared_, [this] {
    appIdentifierModel_ = makeModel_();
    networkClient_ =
        TSYNetworkClient::createWithQueue(nullptr, TSYCertificatePinner::withPinnedRoots());
  });
}

const std::shared_ptr<TSYNetworkClient>& TSYSettingsOnboardingManager::networkClient() const {
  // Prepares first, so the returned reference never points at a client that has not been built
  // yet.
  prepareNetworking();
  return networkClient_;
}

std::filesystem::path TSYSettingsOnboardingManager::settingsDirectoryPath() {
  return tw::paths::cacheHome() / (std::string(TSYSDKBundleIdentifier) + ".data") /
         tw::kitMainBundle()->bundleIdentifier();
}

void TSYSettingsOnboardingManager::debugLog(const std::string& message) {
  if (Tessaly::sharedSDK()->debug()) tw::log(message);
}

// Lookup order: a non-empty environment variable named key, then a string under key in the
// bundle's "Morvex" dictionary, then built-in defaults for the two endpoint keys. An empty
// environment value falls through, and any other key with no source gives an empty string.
std::string TSYSettingsOnboardingManager::valueForConfigurationKey(const std::string& key) {
  if (const char* value = std::getenv(key.c_str()); value && *value) return value;
  const tw::Value& morvex = tw::kitMainBundle()->objectForInfoDictionaryKey("Morvex");
  if (const auto* text = morvex[key].string()) return *text;
  if (key == "SettingsEndpoint") return tw::kitservice::kDefaultSettingsEndpoint;
  if (key == "ConfigureEndpoint") return tw::kitservice::kDefaultConfigureEndpoint;
  return {};
}

std::optional<std::string> TSYSettingsOnboardingManager::settingsURL() const {
  prepareNetworking();
  std::optional<std::string> instance;
  // With a null model (see create()), instance stays nullopt and the URL is built without an
  // instance identifier.
  if (appIdentifierModel_) instance = appIdentifierModel_->instanceIdentifier();
  return TSYSettings::settingsURLForEndpoint(valueForConfigurationKey("SettingsEndpoint"),
                                             instance);
}

tw::Value TSYSettingsOnboardingManager::settingsDictionary() const {
  return settingsModel_->settingsDictionary();
}

void TSYSettingsOnboardingManager::beginSettingsAndOnboardingOperations(
    const std::string& apiKey, const tw::Dictionary& kitVersionsByBundleId) {
  {
    // Stored under mutex_ because beginSettingsDownload() and beginOnboarding() read these fields
    // again, including from callbacks on the client's queues.
    std::lock_guard<std::mutex> lock(mutex_);
    APIKey_ = apiKey;
    kitVersionsByKitBundleIdentifier_ = kitVersionsByBundleId;
  }
  beginSettingsDownload();
}

void TSYSettingsOnboardingManager::beginSettingsDownload() {
  // Called before the lock is taken, because settingsURL() runs prepareNetworking(), which sets
  // networkClient_ before it is passed below.
  auto url = settingsURL();  // prepares the networking
  std::shared_ptr<TSYDownloadAndSaveSettingsOperation> operation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A missing URL becomes an empty string here. The operation gets only a weak pointer back, so
    // it does not keep the manager alive.
    operation = std::make_shared<TSYDownloadAndSaveSettingsOperation>(
        APIKey_, weak_from_this(), url.value_or(""), settingsDirectoryPath(), settingsPath(),
        installID_, networkClient_);
    downloadOperation_ = operation;
  }
  // start() is called after the lock is released, because the delegate callbacks lock mutex_
  // themselves and std::mutex is not recursive.
  operation->start();
}

void TSYSettingsOnboardingManager::beginOnboarding(bool create, const std::string& endpoint) {
  prepareNetworking();
  std::shared_ptr<TSYOnboardingOperation> operation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A running onboarding is cancelled before it is replaced, so at most one onboarding operation
    // is held at a time.
    if (onboardingOperation_) onboardingOperation_->cancel();
    operation = std::make_shared<TSYOnboardingOperation>(
        weak_from_this(), create, APIKey_, kitVersionsByKitBundleIdentifier_, appIdentifierModel_,
        endpoint, networkClient_);
    onboardingOperation_ = operation;
  }
  operation->start();
}

void TSYSettingsOnboardingManager::finishNetworkingSession() {
  // Goes through networkClient(), which prepares networking if needed; a null client is skipped.
  if (const auto& client = networkClient()) client->invalidateAndCancel();
}

void TSYSettingsOnboardingManager::postSettingsDownloadCompletedNotification() {
  debugLog("[Tessaly] Settings are available for consumption");
  tw::NotificationCenter::defaultCenter()->post(TSYSettingsAvailableNotification);
}

void TSYSettingsOnboardingManager::operationDidDownloadAndSaveSettingsWithError(
    const std::shared_ptr<TSYDownloadAndSaveSettingsOperation>&, const tw::ErrorPtr& error) {
  // On a failed download no notification is posted, and the session is closed.
  if (error) {
    tw::log("[Tessaly] failed to download settings " + error->localizedDescription());
    finishNetworkingSession();
    return;
  }
  debugLog("[Tessaly] settings downloaded successfully");
  settingsModel_->clearSettingsDictionary();
  bool attempted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    attempted = hasAttemptedAppConfigure_;
  }
  // Second pass: after a create, the creation callback starts the download again, and the flag set
  // on the first pass makes this pass post the notification and stop instead of onboarding again.
  if (attempted) {
    debugLog("[Tessaly] App already onboarded in this run of the app");
    postSettingsDownloadCompletedNotification();
    finishNetworkingSession();
    return;
  }
  // No notification is posted here; it comes from the second download that follows a successful
  // create.
  if (settingsModel_->appNeedsOnboarding()) {
    debugLog("[Tessaly] Starting onboarding with app create");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hasAttemptedAppConfigure_ = true;
    }
    beginOnboarding(true, valueForConfigurationKey("ConfigureEndpoint"));
    return;
  }
  // On the update path the settings are announced before the update starts, so readers do not wait
  // for it.
  postSettingsDownloadCompletedNotification();
  if (settingsModel_->appUpdateRequired()) {
    debugLog("[Tessaly] Starting onboarding with app update");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hasAttemptedAppConfigure_ = true;
    }
    beginOnboarding(false, valueForConfigurationKey("ConfigureEndpoint"));
  } else {
    finishNetworkingSession();
  }
}

void TSYSettingsOnboardingManager::onboardingOperationDidCompleteAppCreationWithError(
    const std::shared_ptr<TSYOnboardingOperation>&, const tw::ErrorPtr& error) {
  if (error) {
    tw::log("[Tessaly] unable to complete application configure: " + error->localizedDescription());
    finishNetworkingSession();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clearing the finished operation means the next beginOnboarding() has nothing to cancel.
    onboardingOperation_.reset();
  }
  debugLog("[Tessaly] completed configure");
  beginSettingsDownload();
}

void TSYSettingsOnboardingManager::onboardingOperationDidCompleteAppUpdateWithError(
    const std::shared_ptr<TSYOnboardingOperation>&, const tw::ErrorPtr& error) {
  // The session is closed whatever the outcome, unlike the create path, which keeps it open for
  // the second download.
  finishNetworkingSession();
  if (error) {
    tw::log("[Tessaly] unable to complete application update: " + error->localizedDescription());
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    onboardingOperation_.reset();
  }
  debugLog("[Tessaly] completed application update");
}
