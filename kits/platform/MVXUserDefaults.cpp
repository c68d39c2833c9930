/*
 * A per-application key-value store held in memory and persisted as an XML property list under the
 * user's data home. The constructor builds the directory from the data home, the escaped bundle
 * identifier and a fixed last component, then loads the file into both `persisted_` and `data_`.
 * Getters and setters work only on `data_` under `accessMutex_`. `synchronize` compares `data_`
 * with `persisted_` under `ioMutex_` and writes only when they differ. The migration methods copy
 * keys from the system-wide `tw::UserDefaults`, write this store, and only then remove the keys
 * from the source.
 */
#include "kits/platform/MVXUserDefaults.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "kits/platform/TSYAppInfo.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

namespace fs = std::filesystem;

namespace {

// Guards sharedSlot(). Kept to the process's end: a kit's network thread may still ask for it
// while the process ends.
std::mutex gSharedMutex;
// Starts empty; `standardUserDefaults` fills it and the testing reset empties it. Callers must
// hold `gSharedMutex`.
std::shared_ptr<MVXUserDefaults>& sharedSlot() {
  static tw::NoDestructor<std::shared_ptr<MVXUserDefaults>> instance;
  return *instance;
}

void logLine(const std::string& message) { tw::log(message); }

}  // namespace

// The instance is built on first use. After a testing reset, the next call builds a fresh instance
// that reloads the file. Holders of the old pointer keep their own copy alive.
std::shared_ptr<MVXUserDefaults> MVXUserDefaults::standardUserDefaults() {
  std::lock_guard lock(gSharedMutex);
  auto& instance = sharedSlot();
  if (!instance) instance = std::make_shared<MVXUserDefaults>();
  return instance;
}

void MVXUserDefaults::resetStandardUserDefaultsForTesting() {
  std::lock_guard lock(gSharedMutex);
  sharedSlot().reset();
}

// `loadDefaults` takes `ioMutex_` itself, so it runs before `accessMutex_` is taken. Both
// dictionaries start equal, so a `synchronize` with no sets writes nothing. A missing or
// unreadable file gives an empty store.
MVXUserDefaults::MVXUserDefaults() {
  directoryURL_ = generateDirectoryURL();
  fileURL_ = directoryURL_ / "MVXUserDefaults.plist";
  auto loaded = loadDefaults();
  std::lock_guard lock(accessMutex_);
  persisted_ = loaded.value_or(tw::Dictionary{});
  data_ = persisted_;
}

// For example, base `/h/.local/share` with identifier `a.b` gives `/h/.local/share/a.b/` plus the
// fixed component. An empty identifier drops that level.
fs::path MVXUserDefaults::generateDirectoryURLForBaseURL(const fs::path& base,
                                                         const std::string& identifier) {
  fs::path dir = base;
  if (!identifier.empty()) dir /= identifier;
  return dir / "com.morvex";
}

fs::path MVXUserDefaults::generateDirectoryURL() const {
  // The user's application-support folder is the XDG data home on Linux.
  return generateDirectoryURLForBaseURL(tw::paths::dataHome(), getEscapedAppBundleIdentifier());
}

std::string MVXUserDefaults::getEscapedAppBundleIdentifier() const {
  return TSYGetEscapedBundleIdentifier();
}

// Returns a copy. A missing key gives a null `Value`, which the typed getters turn into their
// defaults.
tw::Value MVXUserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(accessMutex_);
  auto it = data_.find(key);
  return it == data_.end() ? tw::Value() : it->second;
}

std::optional<std::string> MVXUserDefaults::stringForKey(std::string_view key) const {
  tw::Value v = objectForKey(key);
  if (const std::string* s = v.string()) return *s;
  return std::nullopt;
}

// Only numbers and booleans are coerced, so a stored string such as "YES" reads as false here.
bool MVXUserDefaults::boolForKey(std::string_view key) const {
  tw::Value v = objectForKey(key);
  return v.isNumber() || v.isBool() ? v.boolValue() : false;
}

std::int64_t MVXUserDefaults::integerForKey(std::string_view key) const {
  tw::Value v = objectForKey(key);
  return v.isNumber() || v.isBool() ? v.integerValue() : 0;
}

// A null value removes the key, which makes `setString(nullopt)` and `removeObjectForKey` removals
// too. Every change stays in memory until `synchronize`.
void MVXUserDefaults::setObject(const tw::Value& value, std::string_view key) {
  std::lock_guard lock(accessMutex_);
  if (value.isNull()) {
    if (auto it = data_.find(key); it != data_.end()) data_.erase(it);
  } else {
    data_.insert_or_assign(std::string(key), value);
  }
}

void MVXUserDefaults::setString(std::optional<std::string> value, std::string_view key) {
  setObject(value ? tw::Value(std::move(*value)) : tw::Value(), key);
}

void MVXUserDefaults::setBool(bool value, std::string_view key) {
  setObject(tw::Value(value), key);
}

void MVXUserDefaults::setInteger(std::int64_t value, std::string_view key) {
  setObject(tw::Value(static_cast<long long>(value)), key);
}

void MVXUserDefaults::removeObjectForKey(std::string_view key) { setObject(tw::Value(), key); }

// Clears memory only. `persisted_` keeps the old contents, so the next `synchronize` sees a change
// and writes an empty dictionary.
void MVXUserDefaults::removeAllObjects() {
  std::lock_guard lock(accessMutex_);
  data_.clear();
}

tw::Dictionary MVXUserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(accessMutex_);
  return data_;
}

// What was last loaded or last reached the file; `synchronize` compares against this.
tw::Dictionary MVXUserDefaults::persistedDataDictionary() const {
  std::lock_guard lock(accessMutex_);
  return persisted_;
}

// True when the latest `synchronize` found a difference to write. It is set before the write,
// whatever the write's outcome.
bool MVXUserDefaults::synchronizeWroteToDisk() const {
  std::lock_guard lock(accessMutex_);
  return synchronizeWroteToDisk_;
}

void MVXUserDefaults::synchronize() {
  // The file lock spans snapshot, write and bookkeeping: two threads synchronising at once can
  // then never land an older snapshot after a newer one. The access lock is only taken inside.
  std::lock_guard io(ioMutex_);
  tw::Dictionary snapshot;
  {
    std::lock_guard lock(accessMutex_);
    // Both dictionaries are wrapped so that `Value` equality compares them.
    bool changed = !(tw::Value(persisted_) == tw::Value(data_));
    synchronizeWroteToDisk_ = changed;
    if (!changed) return;
    snapshot = data_;
  }

  std::error_code ec;
  // A failure to create the directory is only logged. The write is still tried, and its own
  // failure is logged below.
  if (!fs::exists(directoryURL_, ec)) {
    if (auto made = tw::paths::createDirectories(directoryURL_); !made)
      logLine(fmt::format("[Tessaly:UserDefaults] failed to create directory with error:{}",
                          made.error()));
  }
  bool written = false;
  // A serialisation failure also leaves `written` false.
  auto xml = tw::PropertyList::writeXML(tw::Value(snapshot));
  if (xml) written = static_cast<bool>(tw::paths::writeFileAtomically(fileURL_, *xml));
  if (!written)
    logLine(fmt::format("[Tessaly:UserDefaults] Unable to open file for writing at path {}",
                        fileURL_.string()));

  // Only what reached the file counts as persisted: a value set during the write, or a write
  // that failed, leaves the store changed, so the next synchronize writes it.
  if (written) {
    std::lock_guard lock(accessMutex_);
    persisted_ = std::move(snapshot);
  }
}

// Gives nullopt for a missing path, a directory at the path, or a file that cannot be read or
// parsed. In the last two cases the path is moved aside.
std::optional<tw::Dictionary> MVXUserDefaults::loadDefaults() {
  std::lock_guard io(ioMutex_);
  std::error_code ec;
  // Uses `symlink_status`, so a symlink is judged itself rather than through its target.
  auto status = fs::symlink_status(fileURL_, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  if (fs::is_directory(status)) {
    // Moved out of the way rather than deleted: whatever it holds is not ours to destroy.
    if (auto moved = tw::paths::moveAside(fileURL_); moved)
      logLine(fmt::format(
          "[Tessaly:UserDefaults] found directory where file expected; moved it aside to {}",
          moved->string()));
    else
      logLine(fmt::format(
          "[Tessaly:UserDefaults] found directory where file expected; cannot move it aside: "
          "{{error = {}}}",
          moved.error()));
    return std::nullopt;
  }
  std::optional<tw::Dictionary> result;
  int error = 0;
  auto bytes = tw::paths::readFile(fileURL_, &error);
  // The file vanished between the status check and the read; that counts as no file, with no log
  // and no move.
  if (!bytes && error == ENOENT) return std::nullopt;  // gone since the look above
  if (bytes) {
    auto value = tw::PropertyList::read(*bytes);
    // A top-level value that is not a dictionary counts as unreadable.
    if (value && value->dictionary()) result = *value->dictionary();
  }
  if (!result) {
    logLine("[Tessaly:UserDefaults] failed to read existing UserDefaults file" +
            (bytes ? std::string() : ": " + bytes.error()));
    // Kept for inspection; the next changed synchronize writes a fresh file in its place.
    if (auto moved = tw::paths::moveAside(fileURL_); !moved)
      logLine(fmt::format("[Tessaly:UserDefaults] {}", moved.error()));
  }
  return result;
}

// Keys absent from the source are skipped. When nothing was copied, neither store is touched.
// Otherwise this store is written first, then every listed key is removed from the source and the
// source is synchronised.
void MVXUserDefaults::migrateFromNSUserDefaults(const std::vector<std::string>& keys) {
  tw::UserDefaults& standard = tw::UserDefaults::standard();
  bool copied = false;
  for (const auto& key : keys) {
    tw::Value v = standard.objectForKey(key);
    if (v.isNull()) continue;
    setObject(v, key);
    copied = true;
  }
  if (!copied) return;
  synchronize();
  for (const auto& key : keys) standard.removeObjectForKey(key);
  standard.synchronize();
}

// An empty key gives null. A key already present here is returned without touching the source.
// Otherwise a single key is moved in the same write-then-remove order as
// `migrateFromNSUserDefaults`.
tw::Value MVXUserDefaults::objectForKeyByMigratingFromNSUserDefaults(std::string_view key) {
  if (key.empty()) return {};
  if (tw::Value v = objectForKey(key); !v.isNull()) return v;
  tw::UserDefaults& standard = tw::UserDefaults::standard();
  tw::Value v = standard.objectForKey(key);
  if (v.isNull()) return {};
  setObject(v, key);
  synchronize();
  standard.removeObjectForKey(key);
  standard.synchronize();
  return v;
}
