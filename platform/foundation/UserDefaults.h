#pragma once
// tw::UserDefaults: the application's preferences. Two
// domains are consulted in order: the persistent one (stored in one property list, by default
// "$XDG_CONFIG_HOME/Tickwell/<bundle identifier>.plist") and the registered one (defaults the
// application registers at start-up, never stored).
//
// The file is read on first access. A file whose content is damaged, or that is no regular file
// (a folder, a FIFO, a device), is moved aside (never deleted), logged, and the defaults go on
// empty. One that cannot be read at all (permission, a symbolic-link loop, an I/O error), or that
// is damaged but cannot be moved aside, is left alone and never written over while it cannot be
// read; readTrouble() says why, for the application to tell at start. Changes stay in memory
// until synchronize(), which writes the whole file atomically, and only when something changed.
// The shared instance also saves by itself shortly after a change and once more when the process
// exits.
//
// A write that fails (the folder read-only or another user's, a full disk) keeps every change in
// memory, where it takes effect as usual. An instance that saves by itself (the shared one) also
// tries again by itself, kFirstRetryDelay after the failure and then less and less often, up to
// kLongestRetryDelay apart, until a write succeeds. The first failure of such a spell posts
// UserDefaultsCannotSaveNotification, the write that ends it UserDefaultsSavesAgainNotification,
// each once, through NotificationCenter::defaultCenter(), without a sender, on the thread that
// wrote (holding only the writers' lock, which that thread may take again: an observer may read,
// change and save on the spot, but should hand anything slow, such as an alert, to a queue);
// their user info names the file, and the cannot-save one also the folder at fault and why, for
// the application to tell the user in words they can act on.
//
// A file that could not be read at load starts such a spell at once, untold (readTrouble() is
// the telling): each try to save first reads the file again. Once it can be read, what it holds
// is the base and only what the session changed goes over it, entry by entry inside a
// dictionary, measured against what the session's writers had in effect (their own earlier
// values, else the registered ones): a writer that stores a whole dictionary of settings, most
// of them the defaults it started from, changes in the file only the settings it changed. That
// holds for the rest of the session. Should the write then fail, that is told as above.
//
// Thread-safe: every member may be called from any thread.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/foundation/FileTrouble.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"

namespace tw {

inline constexpr const char* UserDefaultsCannotSaveNotification = "TWUserDefaultsCannotSave";
inline constexpr const char* UserDefaultsSavesAgainNotification = "TWUserDefaultsSavesAgain";
// User-info keys of the two notifications above, each a text. Both: the defaults file.
inline constexpr const char* UserDefaultsFileKey = "file";
// The cannot-save one: the folder at fault (the file's own, or the nearest existing folder above
// it when that is missing or cannot be looked into), what is wrong with it (one of the
// UserDefaultsProblem values below), the failed write's own words, the name of the user this
// process runs as and, for a folder of another user, that user's name.
inline constexpr const char* UserDefaultsFolderKey = "folder";
inline constexpr const char* UserDefaultsProblemKey = "problem";
inline constexpr const char* UserDefaultsReasonKey = "reason";
inline constexpr const char* UserDefaultsUserKey = "user";
inline constexpr const char* UserDefaultsOwnerKey = "owner";
// The problems, as FileTrouble.h tells them.
inline constexpr const char* UserDefaultsProblemOwnedByOther = FileProblemOwnedByOther;
inline constexpr const char* UserDefaultsProblemReadOnly = FileProblemReadOnly;
inline constexpr const char* UserDefaultsProblemUnreadable = FileProblemUnreadable;
inline constexpr const char* UserDefaultsProblemReadOnlyFileSystem = FileProblemReadOnlyFileSystem;
inline constexpr const char* UserDefaultsProblemSymlinkLoop = FileProblemSymlinkLoop;
inline constexpr const char* UserDefaultsProblemNotAFolder = FileProblemNotAFolder;
inline constexpr const char* UserDefaultsProblemOther = FileProblemOther;
// readTrouble()'s, for a file moved aside because its content was damaged or it was no regular
// file: where it was kept (then no folder, problem, user or owner).
inline constexpr const char* UserDefaultsKeptAsKey = "keptAs";

namespace detail {
// What one set or removal changed of a key, as its writer sees it.
struct UserDefaultsKeyChange {
  bool whole = true;
  Value value;  // whole: the new value, null for a removal
  // Otherwise the entries of a dictionary that changed, null for a removed one.
  std::map<std::string, Value, std::less<>> entries;
};
}  // namespace detail

class UserDefaults {
 public:
  // A failed write is tried again after this, each further wait half as long again as the one
  // before, up to the longest.
  static constexpr double kFirstRetryDelay = 2.0;
  static constexpr double kLongestRetryDelay = 60.0;

  // The application's defaults, for the main bundle's identifier.
  static UserDefaults& standard();

  // Defaults kept in `file` (for tests and for stores of their own). No automatic saving unless
  // setAutosaveDelay() turns it on.
  explicit UserDefaults(std::filesystem::path file,
                        PropertyList::Format format = PropertyList::Format::Binary);
  // Saves pending changes.
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // Adds to the registered domain (later registrations of a key win). Not stored.
  void registerDefaults(const Dictionary& defaults);

  // The persistent value, else the registered one, else null.
  Value objectForKey(std::string_view key) const;
  Value valueForKey(std::string_view key) const { return objectForKey(key); }
  // Stores a value; null removes the key. A value a property list cannot hold (null inside a
  // collection, an object reference, a key or string with a NUL character) raises
  // NSInvalidArgumentException.
  void setObject(const Value& value, std::string_view key);
  void setBool(bool value, std::string_view key) { setObject(Value(value), key); }
  void setInteger(std::int64_t value, std::string_view key) { setObject(Value(value), key); }
  void setDouble(double value, std::string_view key) { setObject(Value(value), key); }
  void removeObjectForKey(std::string_view key);

  // Coercing getters: 0/false for an absent key.
  bool boolForKey(std::string_view key) const { return objectForKey(key).boolValue(); }
  std::int64_t integerForKey(std::string_view key) const {
    return objectForKey(key).integerValue();
  }
  double doubleForKey(std::string_view key) const { return objectForKey(key).doubleValue(); }
  // A string as it is, a number or boolean as its text; nullopt for anything else or absent.
  std::optional<std::string> stringForKey(std::string_view key) const;
  std::optional<Dictionary> dictionaryForKey(std::string_view key) const;
  std::optional<Array> arrayForKey(std::string_view key) const;

  // Both domains merged (persistent values win).
  Dictionary dictionaryRepresentation() const;
  // Only what is stored.
  Dictionary persistentDomain() const;

  // Writes the persistent domain when it changed since the last write. True when the file now
  // matches memory (including when there was nothing to write); false after a failed write,
  // which is logged and left pending for the next call (and told, see above).
  bool synchronize();

  // Whether the last write failed and none has succeeded since (from the load on, for a file
  // that could not be read).
  bool isFailingToSave() const;

  // Why the file could not be read at load, with the keys of the cannot-save news: the file, the
  // read's own words as the reason, and either UserDefaultsKeptAsKey (moved aside) or the place
  // at fault (the file itself or a folder on its way), the problem, the user and the owner (left
  // alone). Loads the file; nullopt when it was read or absent.
  std::optional<Dictionary> readTrouble() const;

  const std::filesystem::path& filePath() const { return file_; }

  // For a reader that could use only part of what the file held (entries of the wrong type):
  // before the next write replaces the file, the file as it stands is kept beside it under the
  // name a file moved aside gets, so the user's original survives. Once per instance; a write
  // that cannot keep that copy does not happen.
  void keepOriginalBeforeNextWrite();

  // Saves by itself `seconds` after a change (negative: off, the default for explicit files).
  void setAutosaveDelay(double seconds);

 private:
  using KeyChange = detail::UserDefaultsKeyChange;

  void loadLocked() const;
  // For a file that could not be read at load: reads it again and lays what the session changed
  // over what it holds; false (the file still cannot be read) with why in `problem`.
  bool reloadBlockedLocked(std::string& problem);
  // For a session that began with the file unread: notes `value` (null: removed) as the writer's
  // own and carries what changed into what is written. False when nothing changed.
  bool mergeLocked(std::string_view key, const Value& value);
  void markChangedLocked();
  // Notes the outcome of a write and tells of a spell's start or end.
  void noteWrite(bool written, const std::string& reason);
  void autosaveLoop();

  const std::filesystem::path file_;
  const PropertyList::Format format_;

  // Guards the members from loaded_ to retryDelay_.
  mutable std::mutex mutex_;
  mutable bool loaded_ = false;
  // Set while the file could not be read (nor, when damaged, moved aside): writing would destroy
  // it.
  mutable bool writeBlocked_ = false;
  // Set for the whole session once the file could not be read at load.
  mutable bool merging_ = false;
  // Set from such a load until the file can be read again: the spell is the reader's to tell.
  mutable bool unreadSpell_ = false;
  mutable std::optional<Dictionary> readTrouble_;
  // While merging_: every key as the session's writers last set it.
  Dictionary sessionView_;
  // While writeBlocked_: what the session changed, to lay over the file once it can be read.
  std::map<std::string, KeyChange, std::less<>> pending_;
  bool keepOriginal_ = false;  // keep the file aside before the next write
  bool keptOriginal_ = false;
  mutable Dictionary persistent_;
  Dictionary registered_;
  std::uint64_t generation_ = 0;          // bumped by every change
  std::uint64_t savedGeneration_ = 0;     // the generation on disk
  mutable bool saveFailing_ = false;      // the last write failed
  double retryDelay_ = kFirstRetryDelay;  // the autosave's next wait while failing

  // One writer of the file at a time; held while a spell's start or end is told, so that the
  // news come in the order of the writes. Recursive: an observer may save again.
  std::recursive_mutex ioMutex_;

  double autosaveDelay_ = -1;
  bool stopAutosave_ = false;
  std::condition_variable autosaveWake_;
  std::thread autosaveThread_;
};

}  // namespace tw
