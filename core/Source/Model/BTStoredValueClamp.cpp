/*
 * Clamps numbers read from stored objects to what can be shown, and logs each clamped object and
 * key once per process. field clamps an integer to [low, high]. seconds turns NaN into 0 and
 * clamps anything else to plus or minus kBTTimeLargestSeconds. Each calls noteClamped only when
 * the read value differs from the raw one. The stored value is never rewritten; only the value
 * handed back is clamped.
 */
#include "core/Source/Model/BTStoredValueClamp.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "core/Source/Library/BTTime.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"

namespace {

void noteClamped(const tw::store::ManagedObject& object, std::string_view key,
                 const std::string& raw, const std::string& shown) {
  static std::mutex mutex;
  static tw::NoDestructor<std::set<std::pair<const void*, std::string>>> logged;
  {
    std::lock_guard lock(mutex);
    // The set is keyed by the object's address and the key, so a second clamped read of the same
    // pair returns here without logging. The lock guards only the set, not the logging below.
    if (!logged->emplace(&object, std::string(key)).second) return;
  }
  std::string entity = "object";
  try {
    entity = object.entity().name();
  } catch (...) {
    // Not made by a context: the plain word will do.
  }
  tw::logf(
      "<BTStoredValueClamp> The stored %@ of %@ %@ is %@, beyond what can be shown: it is "
      "read as %@",
      std::string(key), entity, std::to_string(object.objectID()), raw, shown);
}

std::string text(double d) {
  char buffer[32];
  // %.17g prints enough significant digits to tell any two doubles apart, so the logged raw and
  // shown numbers are not rounded into one another.
  std::snprintf(buffer, sizeof buffer, "%.17g", d);
  return buffer;
}

}  // namespace

std::int64_t BTStoredValueClamp::field(const tw::store::ManagedObject& object, std::string_view key,
                                       std::int64_t raw, std::int64_t low, std::int64_t high) {
  const std::int64_t held = std::clamp(raw, low, high);
  if (held != raw) noteClamped(object, key, std::to_string(raw), std::to_string(held));
  return held;
}

double BTStoredValueClamp::seconds(const tw::store::ManagedObject& object, std::string_view key,
                                   double raw) {
  const double held =
      std::isnan(raw) ? 0.0 : std::clamp(raw, -kBTTimeLargestSeconds, kBTTimeLargestSeconds);
  // A NaN never compares equal, so a NaN raw is always reported, as read as 0.
  if (!(held == raw)) noteClamped(object, key, text(raw), text(held));
  return held;
}
