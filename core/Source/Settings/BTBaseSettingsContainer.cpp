/*
 * Implements the shared settings base: a fixed list of named settings, each boolean or signed
 * 64-bit, whose values live in a name-keyed map seeded with false or 0. Values set by key are
 * coerced to the setting's type; validation does the same but reports refusal as an error instead
 * of raising. A container built from a stored dictionary sends each entry through
 * BTValidateAndSetValue and records the accepted keys, which registerDefaults later skips. Change
 * announcements go to the default notification center with the container itself as sender.
 */
#include "core/Source/Settings/BTBaseSettingsContainer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Source/Settings/BTSettingsNotification.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

constexpr const char* kModelErrorDomain = "TickwellModelErrorDomain";
constexpr std::int64_t kModelErrorExceptionThrown = 1;
constexpr const char* kValidationErrorDomain = "NSCocoaErrorDomain";
constexpr std::int64_t kValidationErrorCode = 1024;

tw::ErrorPtr modelErrorWithException(const std::exception& e) {
  // The description starts as what(); a tw::Exception replaces it with its reason and also adds
  // its reason and name.
  tw::Dictionary info{{tw::kLocalizedDescriptionKey, tw::Value(e.what())}};
  if (auto* ex = dynamic_cast<const tw::Exception*>(&e)) {
    info[tw::kLocalizedDescriptionKey] = tw::Value(ex->reason());
    info["NSLocalizedFailureReason"] = tw::Value(ex->reason());
    info["TickwellModelThrownExceptionName"] = tw::Value(ex->name());
  }
  return tw::Error::make(kModelErrorDomain, kModelErrorExceptionThrown, std::move(info));
}

// The value as the setting's type, or null when it cannot be one. Numbers and booleans convert
// into each other (a stored 1 reads as on, a switch as 1), since settings files written by hand
// or by older builds mix them; text, dates, data and collections do not.
tw::Value coerce(const tw::Value& value, BTBaseSettingsContainer::SettingType type) {
  using Type = tw::Value::Type;
  if (type == BTBaseSettingsContainer::SettingType::Bool) {
    switch (value.type()) {
      case Type::Bool:
        return value;
      case Type::Int:
      case Type::UInt:
        return tw::Value(value.boolValue());
      case Type::Double:
        // Without this check, NaN != 0 would be true and a NaN would read as on.
        if (std::isnan(*value.doubleIfDouble())) return {};
        return tw::Value(*value.doubleIfDouble() != 0);
      default:
        return {};
    }
  }
  switch (value.type()) {
    case Type::Int:
      return value;
    case Type::Bool:
      return tw::Value(std::int64_t{*value.boolIfBool() ? 1 : 0});
    case Type::UInt:
      // Refused rather than wrapped: 2^63 as unsigned would otherwise become a negative number.
      if (*value.uintIfUInt() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return {};
      return tw::Value(static_cast<std::int64_t>(*value.uintIfUInt()));
    case Type::Double: {
      // Truncation goes toward zero, so 2.9 becomes 2 and -2.9 becomes -2.
      const double d = std::trunc(*value.doubleIfDouble());
      // The bounds are -2^63 and 2^63, so every accepted value fits the cast. The negated form
      // also refuses NaN, since every comparison with NaN is false, and both infinities fail the
      // range.
      if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) return {};
      return tw::Value(static_cast<std::int64_t>(d));
    }
    default:
      return {};
  }
}

tw::Value zeroOf(BTBaseSettingsContainer::SettingType type) {
  // Every declared setting gets an entry before anything is stored, so the lookups in
  // setValueForKeyImpl and the typed accessors find it.
  return type == BTBaseSettingsContainer::SettingType::Bool ? tw::Value(false)
                                                            : tw::Value(std::int64_t{0});
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  // For {"a", "b"} this gives "a, b"; an empty list gives an empty string.
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

BTBaseSettingsContainer::BTBaseSettingsContainer(std::vector<Setting> settings)
    : settings_(std::move(settings)) {
  // emplace keeps the first entry when two settings share a name.
  for (const Setting& s : settings_) values_.emplace(s.name, zeroOf(s.type));
}

std::string BTBaseSettingsContainer::containerKey() const {
  // The base has no key of its own and raises; subclasses override it.
  tw::raiseUnrecognizedSelector(className(), "containerKey");
}

tw::Dictionary BTBaseSettingsContainer::defaultValues() const {
  tw::raiseUnrecognizedSelector(className(), "defaultValues");
}

const BTBaseSettingsContainer::Setting* BTBaseSettingsContainer::findSetting(
    std::string_view name) const {
  auto it = std::find_if(settings_.begin(), settings_.end(),
                         [&](const Setting& s) { return s.name == name; });
  return it == settings_.end() ? nullptr : &*it;
}

void BTBaseSettingsContainer::setValuesFromDictionary(const tw::Dictionary& dictionary) {
  std::vector<std::string> readable, unreadable;
  for (const auto& [key, value] : dictionary) {
    tw::ErrorPtr error;
    // An entry counts as readable only when both validation and setting succeed.
    if (BTValidateAndSetValue(*this, key, value, &error)) {
      readable.push_back(key);
    } else {
      unreadable.push_back(key);
      // Only validation refusals get a per-key line here; an exception was already logged by
      // BTValidateAndSetValue.
      if (error && error->domain() == kValidationErrorDomain)
        tw::logf("<%@> Stored setting \"%@\" is unreadable: %@", className(), key,
                 error->localizedDescription());
    }
  }
  if (!unreadable.empty())
    tw::logf(
        "<%@> Rebuilt settings from a stored dictionary with unreadable entries (%@); kept "
        "the readable keys (%@), the others take their defaults",
        className(), joined(unreadable), joined(readable));
  // Replaces any earlier list: only the most recent dictionary counts as stored.
  storedKeys_ = std::move(readable);
}

void BTBaseSettingsContainer::logBuildFailure(const tw::Dictionary& dictionary) {
  tw::logf("*** Caught exception initialing model with dictionary: %@", tw::Value(dictionary));
}

bool BTBaseSettingsContainer::validateValueForKey(tw::Value& value, std::string_view key,
                                                  tw::ErrorPtr* error) const {
  const Setting* setting = findSetting(key);
  // Unknown keys are left for setValueForKeyImpl to handle.
  if (!setting) return true;
  tw::Value coerced = coerce(value, setting->type);
  if (coerced.isNull()) {
    if (error) {
      *error = tw::Error::make(
          kValidationErrorDomain, kValidationErrorCode,
          {{tw::kLocalizedDescriptionKey,
            tw::Value(tw::format("The value %@ is not a valid %@ for \"%@\".", value.description(),
                                 setting->type == SettingType::Bool ? "boolean" : "integer",
                                 std::string(key)))}});
    }
    return false;
  }
  // The caller receives the normalised form, e.g. an Int 1 for a boolean setting becomes true.
  value = std::move(coerced);
  return true;
}

bool BTBaseSettingsContainer::getValueForKey(std::string_view key, tw::Value& out) const {
  auto it = values_.find(key);
  // Names that are not settings fall through to tw::Object.
  if (it == values_.end()) return tw::Object::getValueForKey(key, out);
  out = it->second;
  return true;
}

bool BTBaseSettingsContainer::setValueForKeyImpl(std::string_view key, const tw::Value& value) {
  const Setting* setting = findSetting(key);
  if (!setting) return tw::Object::setValueForKeyImpl(key, value);
  tw::Value coerced = coerce(value, setting->type);
  if (coerced.isNull())
    tw::raise(tw::NSInvalidArgumentException,
              tw::format("[%@ setValue:forKey:]: value %@ of the wrong type for key %@",
                         description(), value.description(), std::string(key)));
  // This lookup always succeeds: findSetting found the name and the constructor seeded an entry
  // for every setting.
  values_.find(key)->second = std::move(coerced);
  return true;
}

bool BTBaseSettingsContainer::boolSetting(std::string_view name) const {
  auto it = values_.find(name);
  // An unknown name reads as false.
  return it != values_.end() && it->second.boolValue();
}

std::int64_t BTBaseSettingsContainer::integerSetting(std::string_view name) const {
  auto it = values_.find(name);
  // An unknown name reads as 0.
  return it == values_.end() ? 0 : it->second.integerValue();
}

void BTBaseSettingsContainer::setBoolSetting(std::string_view name, bool value) {
  auto it = values_.find(name);
  // An unknown name is ignored, and no change is reported for it.
  if (it == values_.end()) return;
  // The scope is opened before the assignment so that it covers the change to this key.
  tw::ChangeScope change(*this, name);
  it->second = tw::Value(value);
}

void BTBaseSettingsContainer::setIntegerSetting(std::string_view name, std::int64_t value) {
  auto it = values_.find(name);
  if (it == values_.end()) return;
  tw::ChangeScope change(*this, name);
  it->second = tw::Value(value);
}

void BTBaseSettingsContainer::applyDefaults(bool onlyUnstored) {
  for (const auto& [key, value] : defaultValues()) {
    // With stored keys {"a"} and defaults for a and b, registerDefaults sets only b, while
    // restoreDefaults sets both.
    if (onlyUnstored && std::find(storedKeys_.begin(), storedKeys_.end(), key) != storedKeys_.end())
      continue;
    // Application stops at the first default that fails; defaults after it in the dictionary's
    // order are left unapplied.
    if (!BTValidateAndSetValue(*this, key, value, nullptr)) break;
  }
}

void BTBaseSettingsContainer::registerDefaults() { applyDefaults(true); }

void BTBaseSettingsContainer::restoreDefaults() { applyDefaults(false); }

void BTBaseSettingsContainer::notifySettingsChanged() {
  tw::NotificationCenter::defaultCenter()->post(BTSettingsChangedNotification,
                                                weak_from_this().lock());
}

void BTBaseSettingsContainer::notifySettingsChangedWithKeys(const std::vector<std::string>& keys) {
  // Every key is checked before posting, so one unknown key raises and nothing is announced.
  for (const std::string& key : keys) {
    if (!hasSetting(key))
      tw::raise(tw::NSInvalidArgumentException,
                tw::format("[%@] Unrecognized setting key `%@`", description(), key));
  }
  tw::Array names(keys.begin(), keys.end());
  tw::NotificationCenter::defaultCenter()->post(
      BTSettingsChangedNotification, weak_from_this().lock(),
      tw::Dictionary{{BTSettingKeysUserInfoKey, tw::Value(std::move(names))}});
}

tw::Dictionary BTBaseSettingsContainer::dictionaryValue() const {
  tw::Dictionary out;
  // Gives a plain copy of every value, ordered by name.
  for (const auto& [name, value] : values_) out.emplace(name, value);
  return out;
}

tw::Dictionary BTBaseSettingsContainer::defaultDictionaryValue() const {
  tw::Dictionary out;
  for (const auto& [name, value] : defaultValues()) {
    const Setting* setting = findSetting(name);
    // A default whose name is not a setting, or whose value cannot be coerced, is left out.
    if (tw::Value coerced = setting ? coerce(value, setting->type) : tw::Value(); !coerced.isNull())
      out.emplace(name, std::move(coerced));
  }
  return out;
}

bool BTValidateAndSetValue(BTBaseSettingsContainer& container, std::string_view name,
                           const tw::Value& value, tw::ErrorPtr* error) {
  try {
    // Copied because validation may rewrite the value in place.
    tw::Value validated = value;
    if (!container.validateValueForKey(validated, name, error)) return false;
    container.setValueForKey(validated, name);
    return true;
  } catch (const std::exception& e) {
    tw::logf("*** Caught exception setting key \"%@\" : %@", std::string(name),
             dynamic_cast<const tw::Exception*>(&e) ? static_cast<const tw::Exception&>(e).reason()
                                                    : std::string(e.what()));
    // The caller's error is filled only when an exception was caught; a validation refusal has
    // already set its own error.
    if (error) *error = modelErrorWithException(e);
    return false;
  }
}
