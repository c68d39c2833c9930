#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Thread.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Exception.h"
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

std::string userName(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name &&
      *found->pw_name)
    return found->pw_name;
  return std::to_string(uid);
}

// What keeps us from writing into the folder of `file`, as far as can be seen from outside: the
// folder itself, or the nearest one above it that exists and can be looked at.
struct FolderTrouble {
  FolderTrouble(std::filesystem::path folder, const char* problem = UserDefaultsProblemOther,
                std::string owner = {})
      : folder(std::move(folder)), problem(problem), owner(std::move(owner)) {}
  std::filesystem::path folder;
  const char* problem;
  std::string owner;  // for UserDefaultsProblemOwnedByOther
};

FolderTrouble folderTroubleOf(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  for (;;) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
      if (errno == ELOOP) return {folder, UserDefaultsProblemSymlinkLoop};
      // Missing (the writer makes it) or inside a folder that cannot be looked into: the trouble
      // is further up.
      std::filesystem::path up = folder.parent_path();
      if (up.empty() || up == folder) return {folder};
      folder = std::move(up);
      continue;
    }
    if (S_ISLNK(st.st_mode) && ::stat(folder.c_str(), &st) != 0)
      return {folder, errno == ELOOP ? UserDefaultsProblemSymlinkLoop : UserDefaultsProblemOther};
    if (!S_ISDIR(st.st_mode)) return {folder, UserDefaultsProblemNotAFolder};
    const bool mayEnter = ::faccessat(AT_FDCWD, folder.c_str(), R_OK | X_OK, AT_EACCESS) == 0;
    const bool mayWrite = ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
    const int writeError = mayWrite ? 0 : errno;
    if (mayEnter && mayWrite) return {folder};
    if (writeError == EROFS && mayEnter) return {folder, UserDefaultsProblemReadOnlyFileSystem};
    if (st.st_uid != ::geteuid())
      return {folder, UserDefaultsProblemOwnedByOther, userName(st.st_uid)};
    if (!mayEnter) return {folder, UserDefaultsProblemUnreadable};
    return {folder, writeError == EROFS ? UserDefaultsProblemReadOnlyFileSystem
                                        : UserDefaultsProblemReadOnly};
  }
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
  int err = 0;
  auto bytes = paths::readFile(file_, &err);
  if (!bytes) {
    if (err == ENOENT) return;  // no preferences stored yet
  }
  std::string problem;
  if (!bytes) {
    problem = bytes.error();
  } else {
    readDictionary(*bytes, persistent_, problem);
  }
  if (problem.empty()) return;

  auto moved = paths::moveAside(file_);
  if (moved) {
    log(LogLevel::Error,
        fmt::format("UserDefaults: cannot read {} ({}); moved it to {} and going on with defaults",
                    file_.string(), problem, moved->string()));
  } else {
    writeBlocked_ = true;
    log(LogLevel::Error,
        fmt::format("UserDefaults: cannot read {} ({}) nor move it aside ({}); going on with "
                    "defaults and leaving the file untouched",
                    file_.string(), problem, moved.error()));
  }
}

bool UserDefaults::reloadBlockedLocked(std::string& problem) {
  int err = 0;
  auto bytes = paths::readFile(file_, &err);
  Dictionary stored;
  bool keep = false;
  if (bytes) {
    keep = readDictionary(*bytes, stored, problem);
  } else if (err != ENOENT) {  // gone meanwhile: nothing to keep
    problem = bytes.error();
  }
  if (!problem.empty()) {
    auto moved = paths::moveAside(file_);
    if (!moved) {
      problem = fmt::format("{}; nor can it be moved aside: {}", problem, moved.error());
      return false;
    }
    log(LogLevel::Error, fmt::format("UserDefaults: cannot read {} ({}); moved it to {}",
                                     file_.string(), problem, moved->string()));
    problem.clear();
  }
  for (const std::string& key : changedWhileBlocked_) {
    if (auto it = persistent_.find(key); it != persistent_.end())
      stored.insert_or_assign(key, it->second);
    else
      stored.erase(key);
  }
  persistent_ = std::move(stored);
  changedWhileBlocked_.clear();
  writeBlocked_ = false;
  if (keep) {
    // The session's values replace some of what the file holds: the file is kept beside it.
    keepOriginal_ = true;
    log(LogLevel::Notice,
        fmt::format("UserDefaults: {} can be read now; the settings changed meanwhile go over "
                    "what it holds",
                    file_.string()));
  }
  return true;
}

void UserDefaults::markChangedLocked(std::string_view key) {
  ++generation_;
  if (writeBlocked_) changedWhileBlocked_.emplace(key);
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
  // The same value again changes nothing: no rewrite of the file (and its sync to disk) for it.
  if (auto it = persistent_.find(key);
      it != persistent_.end() && it->second.type() == value.type() && it->second == value)
    return;
  persistent_.insert_or_assign(std::string(key), value);
  markChangedLocked(key);
}

void UserDefaults::removeObjectForKey(std::string_view key) {
  std::lock_guard lock(mutex_);
  loadLocked();
  auto it = persistent_.find(key);
  if (it == persistent_.end()) return;
  persistent_.erase(it);
  markChangedLocked(key);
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
      return fail(fmt::format("UserDefaults: not writing {}: its unreadable content could not be "
                              "moved aside ({})",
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
    if (saveFailing_ != written) return;  // no spell starts or ends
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
  const FolderTrouble trouble = folderTroubleOf(file_);
  log(LogLevel::Notice,
      fmt::format("UserDefaults: changes are kept in memory and saved once {} can be written "
                  "({}: {})",
                  file_.string(), trouble.problem, trouble.folder.string()));
  Dictionary info{{UserDefaultsFileKey, Value(file_.string())},
                  {UserDefaultsFolderKey, Value(trouble.folder.string())},
                  {UserDefaultsProblemKey, Value(trouble.problem)},
                  {UserDefaultsReasonKey, Value(reason)},
                  {UserDefaultsUserKey, Value(userName(::geteuid()))}};
  if (!trouble.owner.empty()) info.insert_or_assign(UserDefaultsOwnerKey, Value(trouble.owner));
  center->post(UserDefaultsCannotSaveNotification, nullptr, std::move(info));
}

bool UserDefaults::isFailingToSave() const {
  std::lock_guard lock(mutex_);
  return saveFailing_;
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
