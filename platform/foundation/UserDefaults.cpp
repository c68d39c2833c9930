#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Thread.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileTrouble.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"

namespace tw {

namespace {

// The dictionary a preferences file holds; false, with why in `problem`, when it holds none.
bool readDictionary(const Data& bytes, Dictionary& into, std::string& problem) {
  auto value = PropertyList::read(bytes);
  if (!value)
    problem = value.error();
  else if (!value->dictionary())
    problem = "the property list is not a dictionary";
  else
    into = *value->dictionary();
  return problem.empty();
}

// What a property list can hold; the first offending place is reported.
bool isPropertyListValue(const Value& v) {
  auto holdsNul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
  switch (v.type()) {
    case Value::Type::Null:
    case Value::Type::Object:
      return false;
    case Value::Type::String:
      return !holdsNul(*v.string());
    case Value::Type::Array:
      for (const Value& e : *v.array())
        if (!isPropertyListValue(e)) return false;
      return true;
    case Value::Type::Dictionary:
      for (const auto& [k, e] : *v.dictionary())
        if (holdsNul(k) || !isPropertyListValue(e)) return false;
      return true;
    default:
      return true;
  }
}

constexpr double kStandardAutosaveDelay = 1.0;

Dictionary troubleInfo(const std::filesystem::path& file, const FileTrouble& trouble,
                       const std::string& reason) {
  Dictionary info{{UserDefaultsFileKey, Value(file.string())},
                  {UserDefaultsFolderKey, Value(trouble.place.string())},
                  {UserDefaultsProblemKey, Value(trouble.problem)},
                  {UserDefaultsReasonKey, Value(reason)},
                  {UserDefaultsUserKey, Value(userName(::geteuid()))}};
  if (!trouble.owner.empty()) info.insert_or_assign(UserDefaultsOwnerKey, Value(trouble.owner));
  return info;
}

// Whether a failed read found something at the path that is no preferences file of ours to use
// (a folder, a FIFO, a device, a file beyond any sane size), rather than being kept from it.
bool foundNoFile(int readError) {
  return readError == EISDIR || readError == paths::kNotARegularFile || readError == EFBIG;
}

bool sameValue(const Value& a, const Value& b) { return a.type() == b.type() && a == b; }

}  // namespace

UserDefaults& UserDefaults::standard() {
  // Never destroyed: other static destructors may still read preferences during exit.
  static NoDestructor<UserDefaults> shared(paths::applicationConfigDirectory() /
                                           (Bundle::main().bundleIdentifier() + ".plist"));
  [[maybe_unused]] static const bool setUp = [] {
    shared->setAutosaveDelay(kStandardAutosaveDelay);
    std::atexit([] { UserDefaults::standard().synchronize(); });
    return true;
  }();
  return *shared;
}

UserDefaults::UserDefaults(std::filesystem::path file, PropertyList::Format format)
    : file_(std::move(file)), format_(format) {}

UserDefaults::~UserDefaults() {
  {
    std::lock_guard lock(mutex_);
    stopAutosave_ = true;
  }
  autosaveWake_.notify_all();
  if (autosaveThread_.joinable()) autosaveThread_.join();
  synchronize();
}

void UserDefaults::loadLocked() const {
  if (loaded_) return;
  loaded_ = true;
  int err = 0;
  auto bytes = paths::readFile(file_, &err);
  if (!bytes && err == ENOENT) return;  // no preferences stored yet
  std::string problem;
  if (!bytes) {
    problem = bytes.error();
  } else if (readDictionary(*bytes, persistent_, problem)) {
    return;
  }
  // Kept from a file that may hold every setting the user made: leave it be and try again later.
  auto blockWrites = [&](const FileTrouble& trouble) {
    writeBlocked_ = merging_ = unreadSpell_ = saveFailing_ = true;
    readTrouble_ = troubleInfo(file_, trouble, problem);
  };
  if (!bytes && !foundNoFile(err)) {
    const FileTrouble trouble = readTroubleOf(file_);
    log(LogLevel::Error,
        fmt::format("UserDefaults: cannot read {} ({}); going on with defaults, leaving the file "
                    "untouched and reading it again before saving ({}: {})",
                    file_.string(), problem, trouble.problem, trouble.place.string()));
    blockWrites(trouble);
    return;
  }
  auto moved = paths::moveAside(file_);
  if (moved) {
    log(LogLevel::Error,
        fmt::format("UserDefaults: cannot read {} ({}); moved it to {} and going on with defaults",
                    file_.string(), problem, moved->string()));
    readTrouble_ = Dictionary{{UserDefaultsFileKey, Value(file_.string())},
                              {UserDefaultsReasonKey, Value(problem)},
                              {UserDefaultsKeptAsKey, Value(moved->string())}};
  } else {
    log(LogLevel::Error,
        fmt::format("UserDefaults: cannot read {} ({}) nor move it aside ({}); going on with "
                    "defaults and leaving the file untouched",
                    file_.string(), problem, moved.error()));
    problem = fmt::format("{}; nor can it be moved aside: {}", problem, moved.error());
    blockWrites(folderTroubleOf(file_));
  }
}

namespace {

// What changed from `before` to `after` (null: absent): the changed entries when both are
// dictionaries, else the whole value.
detail::UserDefaultsKeyChange changeBetween(const Value& before, const Value& after) {
  detail::UserDefaultsKeyChange change;
  const Dictionary* was = before.dictionary();
  const Dictionary* now = after.dictionary();
  if (!was || !now) {
    change.value = after;
    return change;
  }
  change.whole = false;
  for (const auto& [key, value] : *now)
    if (auto it = was->find(key); it == was->end() || !sameValue(it->second, value))
      change.entries.insert_or_assign(key, value);
  for (const auto& [key, value] : *was)
    if (!now->contains(key)) change.entries.insert_or_assign(key, Value());
  return change;
}

// Lays `change` over `key` of `into`. True when that replaced a value of another kind than the
// one changed inside (not a dictionary), which only the whole file kept aside still holds.
bool applyChange(Dictionary& into, const std::string& key,
                 const detail::UserDefaultsKeyChange& change) {
  if (change.whole) {
    if (change.value.isNull())
      into.erase(key);
    else
      into.insert_or_assign(key, change.value);
    return false;
  }
  auto it = into.find(key);
  const bool replaced = it != into.end() && !it->second.dictionary();
  Dictionary entries;
  if (it != into.end() && !replaced) entries = *it->second.dictionary();
  for (const auto& [name, value] : change.entries) {
    if (value.isNull())
      entries.erase(name);
    else
      entries.insert_or_assign(name, value);
  }
  into.insert_or_assign(key, Value(std::move(entries)));
  return replaced;
}

}  // namespace

bool UserDefaults::reloadBlockedLocked(std::string& problem) {
  int err = 0;
  auto bytes = paths::readFile(file_, &err);
  if (!bytes && err != ENOENT && !foundNoFile(err)) {
    problem = bytes.error();
    return false;
  }
  Dictionary stored;
  if (bytes ? !readDictionary(*bytes, stored, problem) : err != ENOENT) {
    if (problem.empty()) problem = bytes.error();
    auto moved = paths::moveAside(file_);
    if (!moved) {
      problem = fmt::format("{}; nor can it be moved aside: {}", problem, moved.error());
      return false;
    }
    log(LogLevel::Error, fmt::format("UserDefaults: cannot read {} ({}); moved it to {}",
                                     file_.string(), problem, moved->string()));
    problem.clear();
    stored.clear();
  }
  for (const auto& [key, change] : pending_)
    if (applyChange(stored, key, change)) keepOriginal_ = true;
  persistent_ = std::move(stored);
  pending_.clear();
  writeBlocked_ = false;
  log(LogLevel::Notice,
      fmt::format("UserDefaults: {} can be read now; the settings changed meanwhile go over what "
                  "it holds",
                  file_.string()));
  return true;
}

bool UserDefaults::mergeLocked(std::string_view key, const Value& value) {
  Value before;
  if (auto it = sessionView_.find(key); it != sessionView_.end())
    before = it->second;
  else if (auto registered = registered_.find(key); registered != registered_.end())
    before = registered->second;
  if (value.isNull())
    sessionView_.erase(std::string(key));
  else
    sessionView_.insert_or_assign(std::string(key), value);
  KeyChange change = changeBetween(before, value);
  if (!change.whole && change.entries.empty()) return false;
  if (!writeBlocked_) {
    if (applyChange(persistent_, std::string(key), change)) keepOriginal_ = true;
    return true;
  }
  // Until the file is read, what is in effect is the session's own.
  if (value.isNull())
    persistent_.erase(std::string(key));
  else
    persistent_.insert_or_assign(std::string(key), value);
  auto [pending, added] = pending_.try_emplace(std::string(key), change);
  if (added) return true;
  if (change.whole || pending->second.whole) {
    pending->second = KeyChange{true, value, {}};
  } else {
    for (auto& [name, entry] : change.entries)
      pending->second.entries.insert_or_assign(name, std::move(entry));
  }
  return true;
}

void UserDefaults::markChangedLocked() {
  ++generation_;
  if (autosaveDelay_ >= 0) autosaveWake_.notify_all();
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
  std::lock_guard lock(mutex_);
  for (const auto& [k, v] : defaults) registered_.insert_or_assign(k, v);
}

Value UserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  loadLocked();
  if (auto it = persistent_.find(key); it != persistent_.end()) return it->second;
  if (auto it = registered_.find(key); it != registered_.end()) return it->second;
  return Value();
}

void UserDefaults::setObject(const Value& value, std::string_view key) {
  if (value.isNull()) {
    removeObjectForKey(key);
    return;
  }
  if (!isPropertyListValue(value) || key.find('\0') != std::string_view::npos)
    raise(NSInvalidArgumentException,
          fmt::format("Attempt to insert non-property list object {} for key {}",
                      value.description(), key));
  std::lock_guard lock(mutex_);
  loadLocked();
  if (merging_) {
    if (mergeLocked(key, value)) markChangedLocked();
    return;
  }
  // The same value again changes nothing: no rewrite of the file (and its sync to disk) for it.
  if (auto it = persistent_.find(key); it != persistent_.end() && sameValue(it->second, value))
    return;
  persistent_.insert_or_assign(std::string(key), value);
  markChangedLocked();
}

void UserDefaults::removeObjectForKey(std::string_view key) {
  std::lock_guard lock(mutex_);
  loadLocked();
  if (merging_) {
    // Absent as the session sees it: nothing to remove.
    if (sessionView_.contains(key) && mergeLocked(key, Value())) markChangedLocked();
    return;
  }
  auto it = persistent_.find(key);
  if (it == persistent_.end()) return;
  persistent_.erase(it);
  markChangedLocked();
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  Value v = objectForKey(key);
  if (const std::string* s = v.string()) return *s;
  if (v.isNumber() || v.isBool()) return v.description();
  return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
  Value v = objectForKey(key);
  if (const Dictionary* d = v.dictionary()) return *d;
  return std::nullopt;
}

std::optional<Array> UserDefaults::arrayForKey(std::string_view key) const {
  Value v = objectForKey(key);
  if (const Array* a = v.array()) return *a;
  return std::nullopt;
}

Dictionary UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  loadLocked();
  Dictionary merged = registered_;
  for (const auto& [k, v] : persistent_) merged.insert_or_assign(k, v);
  return merged;
}

Dictionary UserDefaults::persistentDomain() const {
  std::lock_guard lock(mutex_);
  loadLocked();
  return persistent_;
}

bool UserDefaults::synchronize() {
  // One writer at a time; readers and setters are held up only for the snapshot, not the I/O.
  std::lock_guard io(ioMutex_);
  auto fail = [this](const std::string& logged, const std::string& reason) {
    log(LogLevel::Error, logged);
    noteWrite(false, reason);
    return false;
  };
  Dictionary snapshot;
  std::uint64_t generation;
  bool keepOriginal = false;
  {
    std::unique_lock lock(mutex_);
    if (!loaded_ || generation_ == savedGeneration_) return true;
    if (std::string problem; writeBlocked_ && !reloadBlockedLocked(problem)) {
      lock.unlock();
      return fail(fmt::format("UserDefaults: not writing {}: it still cannot be read ({})",
                              file_.string(), problem),
                  problem);
    }
    snapshot = persistent_;
    generation = generation_;
    keepOriginal = keepOriginal_ && !keptOriginal_;
  }
  if (keepOriginal) {
    auto kept = paths::keepAside(file_);
    int err = 0;
    if (!kept && !paths::readFile(file_, &err) && err == ENOENT) {
      // Nothing left to keep.
    } else if (!kept) {
      return fail(fmt::format("UserDefaults: not rewriting {}: {}", file_.string(), kept.error()),
                  kept.error());
    } else {
      log(LogLevel::Notice, fmt::format("UserDefaults: kept a copy of {} as {} before rewriting it",
                                        file_.string(), kept->string()));
    }
    std::lock_guard lock(mutex_);
    keptOriginal_ = true;
  }
  auto bytes = PropertyList::write(Value(std::move(snapshot)), format_);
  Status written =
      bytes ? paths::writeFileAtomically(file_, *bytes) : Status::failure(bytes.error());
  if (!written)
    return fail(fmt::format("UserDefaults: cannot write {}: {}", file_.string(), written.error()),
                written.error());
  {
    std::lock_guard lock(mutex_);
    if (generation > savedGeneration_) savedGeneration_ = generation;
  }
  noteWrite(true, {});
  return true;
}

void UserDefaults::noteWrite(bool written, const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    // A spell begun by a file that could not be read is told by whoever asked readTrouble(); a
    // write that fails once the file is read again is news of its own.
    const bool newTrouble = !written && unreadSpell_ && !writeBlocked_;
    if (!writeBlocked_) unreadSpell_ = false;
    if (saveFailing_ != written && !newTrouble) return;  // no spell starts or ends
    saveFailing_ = !written;
    retryDelay_ = kFirstRetryDelay;
  }
  auto center = NotificationCenter::defaultCenter();
  if (written) {
    log(LogLevel::Notice, fmt::format("UserDefaults: {} is saved again", file_.string()));
    center->post(UserDefaultsSavesAgainNotification, nullptr,
                 Dictionary{{UserDefaultsFileKey, Value(file_.string())}});
    return;
  }
  const FileTrouble trouble = folderTroubleOf(file_);
  log(LogLevel::Notice,
      fmt::format("UserDefaults: changes are kept in memory and saved once {} can be written "
                  "({}: {})",
                  file_.string(), trouble.problem, trouble.place.string()));
  center->post(UserDefaultsCannotSaveNotification, nullptr, troubleInfo(file_, trouble, reason));
}

bool UserDefaults::isFailingToSave() const {
  std::lock_guard lock(mutex_);
  loadLocked();
  return saveFailing_;
}

std::optional<Dictionary> UserDefaults::readTrouble() const {
  std::lock_guard lock(mutex_);
  loadLocked();
  return readTrouble_;
}

void UserDefaults::keepOriginalBeforeNextWrite() {
  std::lock_guard lock(mutex_);
  keepOriginal_ = true;
}

void UserDefaults::setAutosaveDelay(double seconds) {
  std::lock_guard lock(mutex_);
  autosaveDelay_ = seconds;
  if (seconds >= 0 && !autosaveThread_.joinable())
    autosaveThread_ = startThread("tw.autosave", [this] { autosaveLoop(); });
  autosaveWake_.notify_all();
}

void UserDefaults::autosaveLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    autosaveWake_.wait(lock, [this] {
      return stopAutosave_ || (autosaveDelay_ >= 0 && generation_ != savedGeneration_);
    });
    if (stopAutosave_) return;
    // Let a burst of changes settle, then write them together; after a failed write, wait longer
    // each time before the next try, so as not to spin on a disk that keeps failing.
    double seconds = autosaveDelay_;
    if (saveFailing_) {
      seconds = retryDelay_;
      retryDelay_ = std::min(retryDelay_ * 1.5, kLongestRetryDelay);
    }
    autosaveWake_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [this] { return stopAutosave_; });
    if (stopAutosave_) return;
    lock.unlock();
    synchronize();
    lock.lock();
  }
}

}  // namespace tw
