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

const Value* find(const Dictionary& in, std::string_view key) {
  auto it = in.find(key);
  return it == in.end() ? nullptr : &it->second;
}

// What changed from `before` to `after` (null: absent): the changed entries when both are
// dictionaries (null for a removed one), else the whole value; nothing when they are the same.
struct KeyChange {
  bool whole = false;
  Value value;  // whole: the new value, null for a removal
  std::map<std::string, Value, std::less<>> entries;
  bool empty() const { return !whole && entries.empty(); }
};

KeyChange changeBetween(const Value& before, const Value& after) {
  KeyChange change;
  const Dictionary* was = before.dictionary();
  const Dictionary* now = after.dictionary();
  if (!was || !now) {
    if (!sameValue(before, after)) {
      change.whole = true;
      change.value = after;
    }
    return change;
  }
  for (const auto& [key, value] : *now)
    if (const Value* old = find(*was, key); !old || !sameValue(*old, value))
      change.entries.insert_or_assign(key, value);
  for (const auto& [key, value] : *was)
    if (!now->contains(key)) change.entries.insert_or_assign(key, Value());
  return change;
}

// Lays `change` over `key` of `into`. True when that replaced a value of another kind than the
// one changed inside (not a dictionary), which only the whole file kept aside still holds.
bool applyChange(Dictionary& into, const std::string& key, const KeyChange& change) {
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

// `value` (null: absent) with `change` laid over it.
Value changedBy(Value value, const KeyChange& change) {
  if (change.empty()) return value;
  Dictionary holder;
  if (!value.isNull()) holder.emplace("", std::move(value));
  applyChange(holder, "", change);
  auto it = holder.find("");
  return it == holder.end() ? Value() : std::move(it->second);
}

// Where a write of `file` goes: the file a symbolic link leads to (as a dotfile manager links
// it), so that the link stays and its target takes the change. A link that loops is left to the
// write to fail on, as the read did.
std::filesystem::path writeTarget(const std::filesystem::path& file) {
  std::filesystem::path path = file;
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) return path;
    std::filesystem::path next = std::filesystem::read_symlink(path, error);
    if (error) return path;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

// What a read of the preferences file found.
struct FileRead {
  enum class Kind { Read, Absent, Damaged, Unreadable } kind = Kind::Absent;
  Dictionary stored;
  std::string problem;
};

FileRead readPreferences(const std::filesystem::path& file) {
  FileRead read;
  int err = 0;
  auto bytes = paths::readFile(file, &err);
  if (!bytes && err == ENOENT) return read;
  if (!bytes) {
    read.kind = foundNoFile(err) ? FileRead::Kind::Damaged : FileRead::Kind::Unreadable;
    read.problem = bytes.error();
    return read;
  }
  read.kind = readDictionary(*bytes, read.stored, read.problem) ? FileRead::Kind::Read
                                                                : FileRead::Kind::Damaged;
  return read;
}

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
  const FileRead read = readPreferences(file_);
  if (read.kind == FileRead::Kind::Read || read.kind == FileRead::Kind::Absent) {
    persistent_ = read.stored;
    fileBase_ = read.stored;
    return;
  }
  std::string problem = read.problem;
  // Kept from a file that may hold every setting the user made: leave it be and try again later.
  auto blockWrites = [&](const FileTrouble& trouble) {
    writeBlocked_ = unreadSpell_ = readingSpell_ = saveFailing_ = true;
    readTrouble_ = troubleInfo(file_, trouble, problem);
    autosaveWake_.notify_all();  // tried again by itself, changes or not
  };
  if (read.kind == FileRead::Kind::Unreadable) {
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
    fileBase_ = Dictionary();
  } else {
    log(LogLevel::Error,
        fmt::format("UserDefaults: cannot read {} ({}) nor move it aside ({}); going on with "
                    "defaults and leaving the file untouched",
                    file_.string(), problem, moved.error()));
    problem = fmt::format("{}; nor can it be moved aside: {}", problem, moved.error());
    blockWrites(folderTroubleOf(file_));
  }
}

Value UserDefaults::inEffectForChangeLocked(std::string_view key) const {
  const Value* stored = find(persistent_, key);
  const Value* registered = find(registered_, key);
  if (stored && registered && stored->dictionary() && registered->dictionary()) {
    Dictionary merged = *registered->dictionary();
    for (const auto& [name, value] : *stored->dictionary()) merged.insert_or_assign(name, value);
    return Value(std::move(merged));
  }
  if (stored) return *stored;
  return registered ? *registered : Value();
}

void UserDefaults::rebaseLocked(std::string_view key) const {
  auto it = tracked_.find(key);
  if (it == tracked_.end()) return;
  Tracked& tracked = it->second;
  const KeyChange change = changeBetween(tracked.origin, tracked.current);
  if (change.whole) return;  // the session's own value stands whole
  Value now = inEffectForChangeLocked(key);
  if (change.empty()) {
    // The next change measures from what the reader has. Kept rather than forgotten: a save
    // writing meanwhile may have laid an earlier value, which this one, set back, is a change of.
    tracked.origin = tracked.current = std::move(now);
    return;
  }
  // Entries the session changed keep their origin; the others are what the reader now has.
  const Dictionary* origin = tracked.origin.dictionary();
  Dictionary rebased = now.dictionary() ? *now.dictionary() : Dictionary();
  for (const auto& [name, value] : change.entries) {
    const Value* was = origin ? find(*origin, name) : nullptr;
    if (was)
      rebased.insert_or_assign(name, *was);
    else
      rebased.erase(name);
  }
  tracked.origin = Value(std::move(rebased));
  tracked.current = std::move(now);
}

void UserDefaults::rebaseAllLocked() const {
  std::vector<std::string> keys;
  keys.reserve(tracked_.size());
  for (const auto& [key, tracked] : tracked_) keys.push_back(key);
  for (const auto& key : keys) rebaseLocked(key);
}

Dictionary UserDefaults::withChangesLocked(Dictionary base) {
  for (const auto& [key, tracked] : tracked_) {
    // A value the session set for a key the file does not hold goes in whole, as it is in effect.
    if (tracked.set && !tracked.current.isNull() && !base.contains(key)) {
      base.insert_or_assign(key, tracked.current);
      continue;
    }
    if (const KeyChange change = changeBetween(tracked.origin, tracked.current);
        !change.empty() && applyChange(base, key, change))
      keepOriginal_ = true;
  }
  return base;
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
  rebaseLocked(key);
  if (const Value* stored = find(persistent_, key)) return *stored;
  if (const Value* registered = find(registered_, key)) return *registered;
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
  auto [it, added] = tracked_.try_emplace(std::string(key));
  if (added) it->second.origin = it->second.current = inEffectForChangeLocked(key);
  // The first value of a key the file lacks is written even when it is the one in effect.
  const bool intoFile = !it->second.set && (!fileBase_ || !fileBase_->contains(key));
  it->second.set = true;
  // The same value again changes nothing: no rewrite of the file (and its sync to disk) for it.
  if (sameValue(it->second.current, value)) {
    if (intoFile) markChangedLocked();
    return;
  }
  it->second.current = value;
  persistent_.insert_or_assign(std::string(key), value);
  markChangedLocked();
}

void UserDefaults::removeObjectForKey(std::string_view key) {
  std::lock_guard lock(mutex_);
  loadLocked();
  // Measured from what the session sees now, as a read would: a key the file brought since goes
  // too.
  rebaseLocked(key);
  auto it = persistent_.find(key);
  if (it == persistent_.end()) return;  // absent as the session sees it: nothing to remove
  auto [tracked, added] = tracked_.try_emplace(std::string(key));
  if (added) tracked->second.origin = inEffectForChangeLocked(key);
  tracked->second.current = Value();
  tracked->second.set = true;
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
  rebaseAllLocked();
  Dictionary merged = registered_;
  for (const auto& [k, v] : persistent_) merged.insert_or_assign(k, v);
  return merged;
}

Dictionary UserDefaults::persistentDomain() const {
  std::lock_guard lock(mutex_);
  loadLocked();
  rebaseAllLocked();
  return persistent_;
}

bool UserDefaults::synchronize() {
  // One writer at a time; readers and setters are held up only while what was read is merged,
  // not for the I/O.
  std::lock_guard io(ioMutex_);
  auto fail = [this](const std::string& logged, const std::string& reason, bool reading,
                     const FileTrouble& trouble) {
    log(LogLevel::Error, logged);
    noteWrite(false, reason, reading, trouble);
    return false;
  };
  {
    std::lock_guard lock(mutex_);
    if (!loaded_ || (generation_ == savedGeneration_ && !writeBlocked_)) return true;
  }
  // What the file holds now is what this session's changes go over.
  FileRead read = readPreferences(file_);
  if (read.kind == FileRead::Kind::Unreadable) {
    {
      std::lock_guard lock(mutex_);
      writeBlocked_ = true;
    }
    return fail(fmt::format("UserDefaults: not writing {}: it cannot be read ({})", file_.string(),
                            read.problem),
                read.problem, true, readTroubleOf(file_));
  }
  if (read.kind == FileRead::Kind::Damaged) {
    auto moved = paths::moveAside(file_);
    if (!moved) {
      {
        std::lock_guard lock(mutex_);
        writeBlocked_ = true;
      }
      const std::string problem =
          fmt::format("{}; nor can it be moved aside: {}", read.problem, moved.error());
      return fail(fmt::format("UserDefaults: not writing {}: it cannot be read ({})",
                              file_.string(), problem),
                  problem, true, folderTroubleOf(file_));
    }
    log(LogLevel::Error, fmt::format("UserDefaults: cannot read {} ({}); moved it to {} and "
                                     "saving the settings in effect",
                                     file_.string(), read.problem, moved->string()));
  }
  Dictionary snapshot;
  std::uint64_t generation;
  bool keepOriginal = false;
  bool write = false;
  std::vector<std::string> reloaded;
  // What the session changed of each key as it was laid over the file, and the value it held
  // then: once written, that change is no longer pending.
  struct Laid {
    std::string key;
    KeyChange change;
    Value value;
  };
  std::vector<Laid> laid;
  {
    std::lock_guard lock(mutex_);
    // A damaged file gives nothing to go over: what was last known of it stands in for it.
    Dictionary base = read.kind == FileRead::Kind::Damaged ? fileBase_.value_or(Dictionary())
                                                           : std::move(read.stored);
    // Keys whose stored values changed under the session: their readers are told, and until
    // they read again, what they write back of them is measured from what they had.
    for (const auto& [key, value] : base)
      if (const Value* known = fileBase_ ? find(*fileBase_, key) : nullptr;
          !known || !sameValue(*known, value))
        reloaded.push_back(key);
    if (fileBase_)
      for (const auto& [key, value] : *fileBase_)
        if (!base.contains(key)) reloaded.push_back(key);
    for (const auto& key : reloaded)
      if (auto [it, added] = tracked_.try_emplace(key); added)
        it->second.origin = it->second.current = inEffectForChangeLocked(key);
    if (writeBlocked_) {
      writeBlocked_ = false;
      log(LogLevel::Notice, fmt::format("UserDefaults: {} can be read now; the settings changed "
                                        "meanwhile go over what it holds",
                                        file_.string()));
    }
    snapshot = withChangesLocked(base);
    laid.reserve(tracked_.size());
    for (const auto& [key, tracked] : tracked_)
      laid.push_back({key, changeBetween(tracked.origin, tracked.current), tracked.current});
    write = !sameValue(Value(snapshot), Value(base)) || read.kind == FileRead::Kind::Damaged;
    persistent_ = snapshot;
    fileBase_ = std::move(base);
    generation = generation_;
    keepOriginal = write && keepOriginal_ && !keptOriginal_;
  }
  // What the file held is in effect now, whether or not the write below succeeds; its readers
  // are told once this save is over (an observer on this thread may save again).
  auto tellReloaded = [&] {
    if (reloaded.empty()) return;
    Array keys;
    for (auto& key : reloaded) keys.emplace_back(std::move(key));
    reloaded.clear();
    NotificationCenter::defaultCenter()->post(
        UserDefaultsDidReloadNotification, nullptr,
        Dictionary{{UserDefaultsFileKey, Value(file_.string())},
                   {UserDefaultsKeysKey, Value(std::move(keys))}});
  };
  const std::filesystem::path target = writeTarget(file_);
  if (keepOriginal) {
    auto kept = paths::keepAside(target);
    int err = 0;
    if (!kept && !paths::readFile(target, &err) && err == ENOENT) {
      // Nothing left to keep.
    } else if (!kept) {
      tellReloaded();
      return fail(fmt::format("UserDefaults: not rewriting {}: {}", file_.string(), kept.error()),
                  kept.error(), false, folderTroubleOf(target));
    } else {
      log(LogLevel::Notice, fmt::format("UserDefaults: kept a copy of {} as {} before rewriting it",
                                        file_.string(), kept->string()));
    }
    std::lock_guard lock(mutex_);
    keptOriginal_ = true;
  }
  if (write) {
    auto bytes = PropertyList::write(Value(snapshot), format_);
    Status written =
        bytes ? paths::writeFileAtomically(target, *bytes) : Status::failure(bytes.error());
    if (!written) {
      tellReloaded();
      return fail(fmt::format("UserDefaults: cannot write {}: {}", file_.string(), written.error()),
                  written.error(), false, folderTroubleOf(target));
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (generation > savedGeneration_) savedGeneration_ = generation;
    if (write) fileBase_ = std::move(snapshot);
    // A key read or changed while the file was written keeps what it got meanwhile: its origin,
    // if taken again then, is already the file as written, and only the change laid now moves
    // it (putting back an origin from before the write would lay the file's earlier values over
    // a later change of another program).
    for (auto& each : laid) {
      auto it = tracked_.find(each.key);
      if (it == tracked_.end()) continue;
      Tracked& tracked = it->second;
      tracked.origin = changedBy(std::move(tracked.origin), each.change);
      if (sameValue(tracked.current, each.value)) tracked.set = false;
    }
  }
  tellReloaded();
  noteWrite(true, {}, false);
  return true;
}

void UserDefaults::noteWrite(bool written, const std::string& reason, bool reading,
                             const std::optional<FileTrouble>& trouble) {
  bool wasReading = false;
  {
    std::lock_guard lock(mutex_);
    // A spell begun by a file that could not be read at load is told by whoever asked
    // readTrouble(); a save that fails otherwise once the file is read again is news of its own.
    const bool newTrouble = !written && unreadSpell_ && !reading;
    if (!reading) unreadSpell_ = false;
    if (saveFailing_ != written && !newTrouble) return;  // no spell starts or ends
    wasReading = readingSpell_;
    readingSpell_ = !written && reading;
    saveFailing_ = !written;
    retryDelay_ = kFirstRetryDelay;
  }
  auto center = NotificationCenter::defaultCenter();
  if (written) {
    log(LogLevel::Notice, fmt::format("UserDefaults: {} is saved again", file_.string()));
    center->post(UserDefaultsSavesAgainNotification, nullptr,
                 Dictionary{{UserDefaultsFileKey, Value(file_.string())},
                            {UserDefaultsReadingKey, Value(wasReading)}});
    return;
  }
  const FileTrouble at = trouble.value_or(folderTroubleOf(file_));
  log(LogLevel::Notice,
      fmt::format("UserDefaults: changes are kept in memory and saved once {} can be {} ({}: {})",
                  file_.string(), reading ? "read" : "written", at.problem, at.place.string()));
  Dictionary info = troubleInfo(file_, at, reason);
  info.insert_or_assign(UserDefaultsReadingKey, Value(reading));
  center->post(UserDefaultsCannotSaveNotification, nullptr, std::move(info));
}

const Array* UserDefaults::reloadedKeysIn(const Notification& notification) const {
  if (notification.name != UserDefaultsDidReloadNotification || !notification.userInfo)
    return nullptr;
  const Dictionary& info = *notification.userInfo;
  const auto file = info.find(UserDefaultsFileKey);
  const auto keys = info.find(UserDefaultsKeysKey);
  if (file == info.end() || keys == info.end() || file->second != Value(file_.string()))
    return nullptr;
  return keys->second.array();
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
    // Something to save, or a file that cannot be read yet to try again.
    autosaveWake_.wait(lock, [this] {
      return stopAutosave_ ||
             (autosaveDelay_ >= 0 && (generation_ != savedGeneration_ || writeBlocked_));
    });
    if (stopAutosave_) return;
    // Let a burst of changes settle, then write them together; after a failed save, wait longer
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
