#include "core/Source/Settings/BTUserDefaultsSettingsService.h"

#include <algorithm>

#include "core/Source/Settings/BTSettingsNotification.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

namespace {

// Each setting of `model`, built from `stored` (or holding nothing stored), as the user defaults
// hold it: a readable stored value as the model took it, the default for one not stored, and
// null for one stored but unreadable, or under a bundle stored as no dictionary: no value of
// the setting equals null, so the next save replaces it, and the file is kept aside before that.
// Entries of names the bundle does not have are no settings of this version and stay in the
// file as they are.
tw::Dictionary storedSettings(tw::UserDefaults& defaults, const BTBaseSettingsContainer& model,
                              const tw::Value& stored) {
  tw::Dictionary values = model.defaultDictionaryValue();
  const tw::Dictionary* dictionary = stored.dictionary();
  const bool noDictionary = !stored.isNull() && !dictionary;
  const auto& readable = model.storedKeys();
  bool unreadable = noDictionary;
  for (const auto& setting : model.settings()) {
    if (!noDictionary && (!dictionary || !dictionary->contains(setting.name))) continue;
    if (dictionary && std::find(readable.begin(), readable.end(), setting.name) != readable.end()) {
      values.insert_or_assign(setting.name, model.valueForKey(setting.name));
      continue;
    }
    values.insert_or_assign(setting.name, tw::Value());
    unreadable = true;
  }
  if (unreadable) defaults.keepOriginalBeforeNextWrite();
  return values;
}

bool sameValue(const tw::Value& a, const tw::Value& b) { return a.type() == b.type() && a == b; }

using Records = std::map<std::string, tw::Dictionary, std::less<>>;

// The record of bundles of type T; one not yet taken holds the defaults.
template <class T>
tw::Dictionary& recordOf(Records& records) {
  auto [it, added] = records.try_emplace(T::kContainerKey);
  if (added) it->second = T().defaultDictionaryValue();
  return it->second;
}

// Reads one bundle: absent leaves `bundle` as it is; present but not a dictionary gives null.
// Its record takes its settings as stored.
template <class T>
void loadBundle(tw::UserDefaults& defaults, const tw::Dictionary& persistent,
                std::shared_ptr<T>& bundle, Records& records) {
  tw::Dictionary& record = recordOf<T>(records);
  const auto found = persistent.find(T::kContainerKey);
  if (found == persistent.end()) {
    record = T().defaultDictionaryValue();
    return;
  }
  const tw::Value& stored = found->second;
  if (const tw::Dictionary* dictionary = stored.dictionary()) {
    bundle = BTBaseSettingsContainer::modelWithDictionary<T>(*dictionary);
    const T blank;
    record = storedSettings(
        defaults, bundle ? static_cast<const BTBaseSettingsContainer&>(*bundle) : blank, stored);
    return;
  }
  record = storedSettings(defaults, T(), stored);
  tw::logf(
      "<BTUserDefaultsSettingsService> Ignoring stored settings under \"%@\": not a "
      "dictionary but %@",
      T::kContainerKey, stored.description());
  bundle = nullptr;
}

// Sets in `live` every setting whose stored value (else default, also for a bundle no longer
// stored) differs from what it holds, but those the session changed since its record was taken,
// which the next save lays over the file; the names of those it set. The record takes the
// settings as stored now. A stored value that is no dictionary is no settings to take (the load
// said so).
template <class T>
std::vector<std::string> takeStoredValues(tw::UserDefaults& defaults, T* live, Records& records) {
  if (!live) return {};
  tw::Dictionary& record = recordOf<T>(records);
  const tw::Value stored = defaults.objectForKey(T::kContainerKey);
  const tw::Dictionary* dictionary = stored.dictionary();
  auto fresh = dictionary        ? BTBaseSettingsContainer::modelWithDictionary<T>(*dictionary)
               : stored.isNull() ? std::make_shared<T>()
                                 : nullptr;
  const T blank;
  tw::Dictionary now = storedSettings(
      defaults, fresh ? static_cast<const BTBaseSettingsContainer&>(*fresh) : blank, stored);
  std::vector<std::string> taken;
  if (fresh) {
    fresh->registerDefaults();
    for (const auto& setting : live->settings()) {
      const tw::Value mine = live->valueForKey(setting.name);
      const auto known = record.find(setting.name);
      if (known != record.end() && !sameValue(known->second, mine)) continue;
      const tw::Value value = fresh->valueForKey(setting.name);
      if (mine == value) continue;
      if (BTValidateAndSetValue(*live, setting.name, value, nullptr)) taken.push_back(setting.name);
    }
  }
  record = std::move(now);
  return taken;
}

template <class T>
void takeAndAnnounce(tw::UserDefaults& defaults, const std::shared_ptr<T>& live, Records& records,
                     const tw::Array& keys) {
  if (std::find(keys.begin(), keys.end(), tw::Value(T::kContainerKey)) == keys.end()) return;
  const std::vector<std::string> taken = takeStoredValues(defaults, live.get(), records);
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
        if (const tw::Array* keys = defaults_.reloadedKeysIn(n)) takeStoredValues(*keys);
      });
}

void BTUserDefaultsSettingsService::takeStoredValues(const tw::Array& keys) {
  takeAndAnnounce(defaults_, general_, stored_, keys);
  takeAndAnnounce(defaults_, masterDetail_, stored_, keys);
  takeAndAnnounce(defaults_, timeObjects_, stored_, keys);
  takeAndAnnounce(defaults_, actionObjects_, stored_, keys);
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
  loadBundle(defaults_, persistent, general_, stored_);
  loadBundle(defaults_, persistent, masterDetail_, stored_);
  loadBundle(defaults_, persistent, timeObjects_, stored_);
  loadBundle(defaults_, persistent, actionObjects_, stored_);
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
    const std::string key = bundle->containerKey();
    const tw::Dictionary live = bundle->dictionaryValue();
    const auto known = stored_.find(key);
    const tw::Dictionary was =
        known != stored_.end() ? known->second : bundle->defaultDictionaryValue();
    tw::Dictionary changed;
    for (const auto& [name, value] : live)
      if (const auto it = was.find(name); it == was.end() || !sameValue(it->second, value))
        changed.insert_or_assign(name, value);
    if (changed.empty()) continue;
    // Read first, so that only these settings change: the others, and entries of other
    // versions, stay as the file has them.
    const tw::Value now = defaults_.objectForKey(key);
    tw::Dictionary merged = now.dictionary() ? *now.dictionary() : tw::Dictionary();
    for (auto& [name, value] : changed) merged.insert_or_assign(name, std::move(value));
    defaults_.setObject(tw::Value(std::move(merged)), key);
    stored_.insert_or_assign(key, live);
  }
  // Straight to disk: the write replaces the file in one step, so a crash right after a change
  // leaves either the old preferences or the new ones, never half of a file.
  defaults_.synchronize();
}
