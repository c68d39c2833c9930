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
// read; readTrouble() says why, for the application to tell at start.
//
// The file may change while the program runs (given back after it could not be read, restored
// from a backup, synced from another machine), so a save never writes what memory holds over it
// whole: synchronize() reads the file again, lays over what it holds only what this session
// changed since its last written save (removals included), writes that atomically (through a
// symbolic link to the file it points to) and takes it as what is in effect. Keys and dictionary
// entries the session did not change stay as the file has them, known to the program or not.
// What the session changed is measured, key by key and, inside a dictionary, entry by entry, from
// the value its writers had in effect before they changed it: before the first change, else as
// the last save laid it over the file (the stored one, else the registered one, merged entry by
// entry when both are dictionaries). An entry set back to that value is no change, and the file's
// value stands; a change laid over the file is no longer pending, so what another program then
// does to that key (removing it included) stands until the session changes it again. A value set
// for a key the file does not hold goes in whole, as it is in effect, even when it is the
// registered one. When the file turns out to hold other values than the session last knew,
// UserDefaultsDidReloadNotification names the keys; a later read of such a key, or its removal,
// takes its new value as the one the session's changes are measured from, so a writer that writes
// back what it read changes nothing of it and a removal removes what the file brought. A key
// changed while a save writes is measured from what that save wrote. The shared instance also
// saves by itself shortly after a change and once more when the process exits.
//
// A write that fails (the folder read-only or another user's, a full disk) keeps every change in
// memory, where it takes effect as usual. An instance that saves by itself (the shared one) also
// tries again by itself, kFirstRetryDelay after the failure and then less and less often, up to
// kLongestRetryDelay apart, until a write succeeds. The first failure of such a spell posts
// UserDefaultsCannotSaveNotification, the save that ends it UserDefaultsSavesAgainNotification,
// each once, through NotificationCenter::defaultCenter(), without a sender, on the thread that
// saved (holding only the writers' lock, which that thread may take again: an observer may read,
// change and save on the spot, but should hand anything slow, such as an alert, to a queue);
// their user info names the file, and the cannot-save one also the place at fault and why, for
// the application to tell the user in words they can act on.
//
// A file that could not be read at load starts such a spell at once, untold (readTrouble() is
// the telling): each try to save, changes or not, first reads the file again, and once it can be
// read the spell ends as above. A file that can no longer be read while the program runs starts
// one too, told as a read trouble.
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

struct Notification;

inline constexpr const char* UserDefaultsCannotSaveNotification = "TWUserDefaultsCannotSave";
inline constexpr const char* UserDefaultsSavesAgainNotification = "TWUserDefaultsSavesAgain";
// The file held other values than the session last knew; posted before the save it was read for
// is told, under UserDefaultsKeysKey the keys whose values in effect may now differ.
inline constexpr const char* UserDefaultsDidReloadNotification = "TWUserDefaultsDidReload";
inline constexpr const char* UserDefaultsKeysKey = "keys";
// User-info keys of the notifications above, texts unless said otherwise. All: the defaults file.
inline constexpr const char* UserDefaultsFileKey = "file";
// The cannot-save one, and the saves-again one after it: true when the trouble was reading the
// file (a boolean), not writing it.
inline constexpr const char* UserDefaultsReadingKey = "reading";
// The cannot-save one: the place at fault (for a write, the file's folder, or the nearest
// existing folder above it when that is missing or cannot be looked into; for a read, that folder
// or the file itself), what is wrong with it (one of the FileProblem values of FileTrouble.h), the
// failed call's own words, the name of the user this process runs as and, for a place of another
// user, that user's name.
inline constexpr const char* UserDefaultsFolderKey = "folder";
inline constexpr const char* UserDefaultsProblemKey = "problem";
inline constexpr const char* UserDefaultsReasonKey = "reason";
inline constexpr const char* UserDefaultsUserKey = "user";
inline constexpr const char* UserDefaultsOwnerKey = "owner";
// readTrouble()'s, for a file moved aside because its content was damaged or it was no regular
// file: where it was kept (then no folder, problem, user or owner).
inline constexpr const char* UserDefaultsKeptAsKey = "keptAs";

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

  // Saves what the session changed since the last save, as above (and, while the file could not
  // be read, tries to read it). True when the file now holds every change (including when there
  // was nothing to write); false after a failed read or write, which is logged and left pending
  // for the next call (and told, see above).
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

  // The keys a UserDefaultsDidReloadNotification names when it tells of this file; null for any
  // other notification, or one of another file.
  const Array* reloadedKeysIn(const Notification& notification) const;

  // For a reader that could use only part of what the file held (entries of the wrong type):
  // before the next write replaces the file, the file as it stands is kept beside it under the
  // name a file moved aside gets, so the user's original survives. Once per instance; a write
  // that cannot keep that copy does not happen.
  void keepOriginalBeforeNextWrite();

  // Saves by itself `seconds` after a change (negative: off, the default for explicit files).
  void setAutosaveDelay(double seconds);

 private:
  // What the session did with one key: the value its pending change is measured from, and the
  // value it set last (null: absent).
  struct Tracked {
    Value origin;
    Value current;
    // Set by a writer of the session since the last save laid it over the file, not only noted
    // as changed in the file.
    bool set = false;
  };

  void loadLocked() const;
  // The value the session's changes of `key` are measured from when it has none yet.
  Value inEffectForChangeLocked(std::string_view key) const;
  // For a read or a removal: a key whose stored value changed under the session from now on
  // measures its changes from that value (the ones it made stay).
  void rebaseLocked(std::string_view key) const;
  void rebaseAllLocked() const;
  // Lays every change of the session over `base`; notes when one replaced a stored value of
  // another kind (kept aside first).
  Dictionary withChangesLocked(Dictionary base);
  void markChangedLocked();
  // Notes the outcome of a save and tells of a spell's start or end; `trouble`, for a failed
  // one, is the place at fault.
  void noteWrite(bool written, const std::string& reason, bool reading,
                 const std::optional<FileTrouble>& trouble = std::nullopt);
  void autosaveLoop();

  const std::filesystem::path file_;
  const PropertyList::Format format_;

  // Guards the members from loaded_ to retryDelay_.
  mutable std::mutex mutex_;
  mutable bool loaded_ = false;
  // Set while the file cannot be read (nor, when damaged, moved aside): writing would destroy it.
  mutable bool writeBlocked_ = false;
  // Set from a read trouble at load until the file can be read: the spell is the reader's to
  // tell.
  mutable bool unreadSpell_ = false;
  // Set from a read trouble (at load or later) until the spell ends: which one the news are of.
  mutable bool readingSpell_ = false;
  mutable std::optional<Dictionary> readTrouble_;
  // What the file held when last read or written; nullopt while it has not been read.
  mutable std::optional<Dictionary> fileBase_;
  // Every key the session changed, or whose stored value changed under it.
  mutable std::map<std::string, Tracked, std::less<>> tracked_;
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
  // Mutable: a load that finds the file unreadable starts the retries.
  mutable std::condition_variable autosaveWake_;
  std::thread autosaveThread_;
};

}  // namespace tw
