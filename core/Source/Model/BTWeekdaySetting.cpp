/*
 * A stored set of seven per-weekday flags belonging to an alarm. weekdayKeys fixes the order
 * Sunday through Saturday. setAll, flags and weekdayMask all walk that one array, so index i names
 * the same day in each. weekdayMask is a computed key for key-value reads, with the seven day keys
 * as its dependencies, so it is heard whenever any day changes.
 */
#include "core/Source/Model/BTWeekdaySetting.h"

#include "core/Source/Model/BTAlarm.h"
#include "core/Source/Model/BTModelKeys.h"

const std::array<const char*, 7>& BTWeekdaySetting::weekdayKeys() {
  // A function-local static, built on the first call and shared after that; index 0 is Sunday and
  // index 6 is Saturday.
  static const std::array<const char*, 7> keys = {
      BTModelKey::kSunday.c_str(),    BTModelKey::kMonday.c_str(),   BTModelKey::kTuesday.c_str(),
      BTModelKey::kWednesday.c_str(), BTModelKey::kThursday.c_str(), BTModelKey::kFriday.c_str(),
      BTModelKey::kSaturday.c_str()};
  return keys;
}

void BTWeekdaySetting::setSunday(bool on) { setValueForKey(on, BTModelKey::kSunday); }
void BTWeekdaySetting::setMonday(bool on) { setValueForKey(on, BTModelKey::kMonday); }
void BTWeekdaySetting::setTuesday(bool on) { setValueForKey(on, BTModelKey::kTuesday); }
void BTWeekdaySetting::setWednesday(bool on) { setValueForKey(on, BTModelKey::kWednesday); }
void BTWeekdaySetting::setThursday(bool on) { setValueForKey(on, BTModelKey::kThursday); }
void BTWeekdaySetting::setFriday(bool on) { setValueForKey(on, BTModelKey::kFriday); }
void BTWeekdaySetting::setSaturday(bool on) { setValueForKey(on, BTModelKey::kSaturday); }

void BTWeekdaySetting::setAllWeekdays() { setAll(true); }
void BTWeekdaySetting::unsetAllWeekdays() { setAll(false); }

void BTWeekdaySetting::setAll(bool on) {
  // Each day is set on its own key, so observers hear seven changes, even for days already on; the
  // alarm test counts seven.
  for (const char* key : weekdayKeys()) setValueForKey(on, key);
}

std::array<bool, 7> BTWeekdaySetting::flags() const {
  // Value-initialised to all false, then filled in weekdayKeys order.
  std::array<bool, 7> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = boolForKey(weekdayKeys()[i]);
  return out;
}

std::shared_ptr<BTAlarm> BTWeekdaySetting::alarm() const {
  return objectForKey<BTAlarm>(BTModelKey::kAlarm);
}

// Bit i stands for day i of weekdayKeys: Sunday is 1 and Saturday is 64. Example: Monday and
// Friday give 2 + 32 = 34, and all seven give 127.
int BTWeekdaySetting::weekdayMask() const {
  int mask = 0;
  for (std::size_t i = 0; i < weekdayKeys().size(); ++i)
    if (boolForKey(weekdayKeys()[i])) mask |= 1 << i;
  return mask;
}

// The mask is computed, not stored, so it is answered here. Every other key goes to the base.
bool BTWeekdaySetting::getValueForKey(std::string_view key, tw::Value& out) const {
  if (key == "weekdayMask") {
    out = tw::Value(weekdayMask());
    return true;
  }
  return tw::store::ManagedObject::getValueForKey(key, out);
}

std::vector<std::string> BTWeekdaySetting::keyPathsForValuesAffectingKey(
    std::string_view key) const {
  // Every day key affects the mask, so a change to any single day notifies mask observers.
  if (key == "weekdayMask") return {weekdayKeys().begin(), weekdayKeys().end()};
  return tw::store::ManagedObject::keyPathsForValuesAffectingKey(key);
}
