#include "core/Source/Settings/BTUserDefaultsSettingsService.h"

#include <algorithm>

#include "core/Source/Settings/BTSettingsNotification.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

namespace {

// Reads one bundle: absent leaves `bundle` as it is; present but not a dictionary gives null.
template <class T>
void loadBundle(tw::UserDefaults& defaults, const tw::Dictionary& persistent,
                std::shared_ptr<T>& bundle) {
  const auto found = persistent.find(T::kContainerKey);
  if (found == persistent.end()) return;
  const tw::Value& stored = found->second;
  if (const tw::Dictionary* dictionary = stored.dictionary()) {
    bundle = BTBaseSettingsContainer::modelWithDictionary<T>(*dictionary);
    // The next save writes only what could be read: the user's file is kept beside it first.
    if (!bundle || bundle->storedKeys().size() < dictionary->size())
      defaults.keepOriginalBeforeNextWrite();
    return;
  }
  defaults.keepOriginalBeforeNextWrite();
  tw::logf(
      "<BTUserDefaultsSettingsService> Ignoring stored settings under \"%@\": not a "
      "dictionary but %@",
      T::kContainerKey, stored.description());
  bundle = nullptr;
}

// Sets in `live` every setting whose stored value (else default) differs from what it holds; the
// names of those it set. A stored value that is no dictionary is no settings to take (the load
// said so).
template <class T>
std::vector<std::string> takeStoredValues(tw::UserDefaults& defaults, T* live) {
  if (!live) return {};
  const tw::Value stored = defaults.objectForKey(T::kContainerKey);
  const tw::Dictionary* dictionary = stored.dictionary();
  auto fresh = dictionary ? BTBaseSettingsContainer::modelWithDictionary<T>(*dictionary) : nullptr;
  if (!fresh) return {};
  fresh->registerDefaults();
  std::vector<std::string> taken;
  for (const auto& setting : live->settings()) {
    const tw::Value value = fresh->valueForKey(setting.name);
    if (live->valueForKey(setting.name) == value) continue;
    if (BTValidateAndSetValue(*live, setting.name, value, nullptr)) taken.push_back(setting.name);
  }
  return taken;
}

template <class T>
void takeAndAnnounce(tw::UserDefaults& defaults, const std::shared_ptr<T>& live,
                     const tw::Array& keys) {
  if (std::find(keys.begin(), keys.end(), tw::Value(T::kContainerKey)) == keys.end()) return;
  const std::vector<std::string> taken = takeStoredValues(defaults, live.get());
  if (taken.empty()) return;
  tw::logf("<BTUserDefaultsSettingsService> Taking stored settings under \"%@\": %@",
           T::kContainerKey, tw::Value(tw::Array(taken.begin(), taken.end())).description());
  live->notifySettingsChangedWithKeys(taken);
}

}  // namespace

BTUserDefaultsSettingsService::BTUserDefaultsSettingsService()
    : BTUserDefaultsSettingsService(tw::UserDefaults::standard()) {}

BTUserDefaultsSettingsService::BTUserDefaultsSettingsService(tw::UserDefaults& defaults)
    : defaults_(defaults) {
  // Delivered on the main queue, as is every destruction of the service: removing the token in
  // the destructor keeps a queued delivery from reaching a destroyed service.
  changeObserver_ = tw::NotificationCenter::defaultCenter()->addObserver(
      BTSettingsChangedNotification, nullptr, tw::DispatchQueue::main(),
      [this](const tw::Notification&) { save(); });
  reloadObserver_ = tw::NotificationCenter::defaultCenter()->addObserver(
      tw::UserDefaultsDidReloadNotification, nullptr, tw::DispatchQueue::main(),
      [this](const tw::Notification& n) {
        if (!n.userInfo) return;
        const auto file = n.userInfo->find(tw::UserDefaultsFileKey);
        const auto keys = n.userInfo->find(tw::UserDefaultsKeysKey);
        if (file == n.userInfo->end() || keys == n.userInfo->end() || !keys->second.array() ||
            file->second != tw::Value(defaults_.filePath().string()))
          return;
        takeStoredValues(*keys->second.array());
      });
}

void BTUserDefaultsSettingsService::takeStoredValues(const tw::Array& keys) {
  takeAndAnnounce(defaults_, general_, keys);
  takeAndAnnounce(defaults_, masterDetail_, keys);
  takeAndAnnounce(defaults_, timeObjects_, keys);
  takeAndAnnounce(defaults_, actionObjects_, keys);
}

BTUserDefaultsSettingsService::~BTUserDefaultsSettingsService() = default;

std::vector<BTBaseSettingsContainer*> BTUserDefaultsSettingsService::bundles() const {
  return {general_.get(), masterDetail_.get(), timeObjects_.get(), actionObjects_.get()};
}

void BTUserDefaultsSettingsService::createMissingBundles() {
  if (!general_) general_ = std::make_shared<BTGeneralBundleSettingsImpl>();
  if (!masterDetail_) masterDetail_ = std::make_shared<BTMasterDetailsBundleSettingsImpl>();
  if (!timeObjects_) timeObjects_ = std::make_shared<BTTimeObjectsBundleSettingsImpl>();
  if (!actionObjects_) actionObjects_ = std::make_shared<BTActionObjectsBundleSettingsImpl>();
}

void BTUserDefaultsSettingsService::load() {
  // Only what is stored: the registered bundles are no stored settings.
  const tw::Dictionary persistent = defaults_.persistentDomain();
  loadBundle(defaults_, persistent, general_);
  loadBundle(defaults_, persistent, masterDetail_);
  loadBundle(defaults_, persistent, timeObjects_);
  loadBundle(defaults_, persistent, actionObjects_);
}

void BTUserDefaultsSettingsService::registerDefaults() {
  createMissingBundles();
  for (auto* bundle : bundles()) {
    bundle->registerDefaults();
    // What the bundles start from when nothing is stored: preferences that could not be read
    // take from a saved bundle only the settings that differ from it.
    defaults_.registerDefaults(
        {{bundle->containerKey(), tw::Value(bundle->defaultDictionaryValue())}});
  }
}

void BTUserDefaultsSettingsService::restoreDefaults() {
  createMissingBundles();
  for (auto* bundle : bundles()) bundle->restoreDefaults();
}

void BTUserDefaultsSettingsService::save() {
  for (auto* bundle : bundles()) {
    if (!bundle) continue;
    defaults_.setObject(tw::Value(bundle->dictionaryValue()), bundle->containerKey());
  }
  // Straight to disk: the write replaces the file in one step, so a crash right after a change
  // leaves either the old preferences or the new ones, never half of a file.
  defaults_.synchronize();
}
