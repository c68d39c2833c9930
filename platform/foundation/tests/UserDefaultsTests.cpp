#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/tests/ReadOnlyFolder.h"
#include "platform/testsupport/TestSupport.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

Value readBack(const fs::path& file) {
  auto bytes = paths::readFile(file);
  if (!bytes) return Value();
  return PropertyList::read(*bytes).value();
}

std::vector<fs::path> filesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

TEST(UserDefaultsDomains, PersistentValuesShadowRegisteredOnes) {
  test::TempDir dir;
  UserDefaults d(dir.path() / "prefs.plist");
  d.registerDefaults({{"NSApplicationCrashOnExceptions", true}, {"count", 3}});
  EXPECT_TRUE(d.boolForKey("NSApplicationCrashOnExceptions"));
  EXPECT_EQ(d.integerForKey("count"), 3);
  d.setInteger(7, "count");
  EXPECT_EQ(d.integerForKey("count"), 7);
  d.removeObjectForKey("count");
  EXPECT_EQ(d.integerForKey("count"), 3);  // the registered value shows through again
  d.registerDefaults({{"count", 4}});
  EXPECT_EQ(d.integerForKey("count"), 4);
  EXPECT_TRUE(d.objectForKey("absent").isNull());
  EXPECT_EQ(d.integerForKey("absent"), 0);
  EXPECT_FALSE(d.stringForKey("absent").has_value());
  // Registered values are never written.
  d.setObject("x", "stored");
  ASSERT_TRUE(d.synchronize());
  EXPECT_EQ(readBack(d.filePath()), Value(Dictionary{{"stored", "x"}}));
  EXPECT_EQ(d.dictionaryRepresentation().size(), 3u);
}

TEST(UserDefaultsDomains, TypedGettersCoerceOrDecline) {
  test::TempDir dir;
  UserDefaults d(dir.path() / "prefs.plist");
  d.setObject("12abc", "s");
  d.setObject(2.75, "dbl");
  d.setObject(Dictionary{{"GeneralBundle", Dictionary{{"useMilitaryTime", true}}}}, "dict");
  d.setObject("", "empty");
  EXPECT_EQ(d.integerForKey("s"), 12);
  EXPECT_EQ(d.stringForKey("dbl"), std::optional<std::string>("2.75"));
  EXPECT_EQ(d.integerForKey("dbl"), 2);
  EXPECT_FALSE(d.dictionaryForKey("s").has_value());
  ASSERT_TRUE(d.dictionaryForKey("dict").has_value());
  EXPECT_FALSE(d.arrayForKey("dict").has_value());
  EXPECT_EQ(d.stringForKey("empty"), std::optional<std::string>(""));  // empty, not absent
  EXPECT_FALSE(d.stringForKey("dict").has_value());
  d.setObject(Value(), "s");  // null removes
  EXPECT_TRUE(d.objectForKey("s").isNull());
}

TEST(UserDefaultsDomains, NonPropertyListValuesAreRefused) {
  test::TempDir dir;
  UserDefaults d(dir.path() / "prefs.plist");
  try {
    d.setObject(Array{1, Value()}, "bad");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), NSInvalidArgumentException);
    EXPECT_NE(e.reason().find("Attempt to insert non-property list object"), std::string::npos);
    EXPECT_NE(e.reason().find("for key bad"), std::string::npos);
  }
  EXPECT_TRUE(d.objectForKey("bad").isNull());
}

TEST(UserDefaultsPersistence, SurvivesARestartWithExactValues) {
  test::TempDir dir;
  fs::path file = dir.path() / "Tickwell" / "com.velmora.Tickwell.plist";
  {
    UserDefaults d(file);
    d.setObject(Value(std::uint64_t{18446744073709551615ull}), "big");
    d.setObject(Value(Date{1700000000.25}), "when");
    d.setObject(Value(Data{1, 2, 3}), "bytes");
    d.setBool(false, "flag");
  }  // the destructor saves what is pending
  UserDefaults again(file);
  EXPECT_EQ(again.objectForKey("big").uintIfUInt(), 18446744073709551615ull);
  EXPECT_DOUBLE_EQ(again.objectForKey("when").date()->secondsSince1970, 1700000000.25);
  EXPECT_EQ(again.objectForKey("bytes"), Value(Data{1, 2, 3}));
  EXPECT_EQ(again.objectForKey("flag"), Value(false));
}

TEST(UserDefaultsPersistence, SynchronizeWritesOnlyWhenSomethingChanged) {
  test::TempDir dir;
  fs::path file = dir.path() / "prefs.plist";
  UserDefaults d(file, PropertyList::Format::XML);
  EXPECT_TRUE(d.synchronize());
  EXPECT_FALSE(fs::exists(file));  // nothing read, nothing changed
  d.setInteger(1, "a");
  ASSERT_TRUE(d.synchronize());
  struct stat first {};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  EXPECT_TRUE(d.synchronize());
  struct stat second {};
  ASSERT_EQ(::stat(file.c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);  // not rewritten
  d.removeObjectForKey("never-set");       // removing an absent key is no change either
  d.setInteger(1, "a");                    // nor is setting the value it holds
  EXPECT_TRUE(d.synchronize());
  ASSERT_EQ(::stat(file.c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);
  d.setBool(true, "a");  // an equal value of another type is a change: the file keeps types
  ASSERT_TRUE(d.synchronize());
  ASSERT_EQ(::stat(file.c_str(), &second), 0);
  EXPECT_NE(first.st_ino, second.st_ino);  // replaced through a new file
  EXPECT_EQ(UserDefaults(file).objectForKey("a"), Value(true));
  EXPECT_NE(paths::readTextFile(file)->find("<?xml"), std::string::npos);
}

// The file changes under the running program (synced from another machine, restored from a
// backup) and is a symbolic link, as a dotfile manager makes it. Each save reads it again and lays
// over it only what this run changed: the other values stay, an entry set back is no change, a
// removal goes over; the link stays a link and its target takes the change; readers are told
// which keys the file brought, and a writer that writes back what it had before it read them
// changes nothing of them.
TEST(UserDefaultsPersistence, EachSaveLaysOnlyThisRunsChangesOverTheFileAsItStandsNow) {
  test::TempDir dir;
  const fs::path target = dir.path() / "dotfiles" / "prefs.plist";
  const fs::path file = dir.path() / "Tickwell" / "prefs.plist";
  fs::create_directories(file.parent_path());
  auto store = [&](const Value& value) {
    ASSERT_TRUE(paths::writeFileAtomically(target, *PropertyList::writeBinary(value)));
  };
  store(Value(
      Dictionary{{"bundle", Dictionary{{"a", 1}, {"b", 1}, {"c", 1}}}, {"gone", 1}, {"other", 1}}));
  fs::create_symlink("../dotfiles/prefs.plist", file);
  std::vector<Value> told;
  ScopedNotificationToken token(NotificationCenter::defaultCenter()->addObserver(
      UserDefaultsDidReloadNotification, nullptr, nullptr,
      [&](const Notification& n) { told.push_back(n.userInfo->at(UserDefaultsKeysKey)); }));

  UserDefaults d(file);
  d.registerDefaults({{"bundle", Dictionary{{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}}}});
  const Dictionary mine{{"a", 2}, {"b", 1}, {"c", 1}, {"d", 0}};
  d.setObject(Value(Dictionary{{"a", 2}, {"b", 5}, {"c", 1}, {"d", 0}}), "bundle");
  d.setObject(Value(mine), "bundle");  // b set back: only a changed
  d.removeObjectForKey("gone");
  const std::int64_t other = d.integerForKey("other");
  store(Value(Dictionary{{"bundle", Dictionary{{"a", 1}, {"b", 7}, {"c", 7}}},
                         {"gone", 1},
                         {"other", 9},
                         {"added", 3}}));
  ASSERT_TRUE(d.synchronize());
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(readBack(target),
            Value(Dictionary{
                {"bundle", Dictionary{{"a", 2}, {"b", 7}, {"c", 7}}}, {"other", 9}, {"added", 3}}));
  EXPECT_EQ(told, (std::vector<Value>{Value(Array{"added", "bundle", "other"})}));

  // Written back as they were read, before the news was: nothing of the file's changes.
  d.setObject(Value(mine), "bundle");
  d.setInteger(other, "other");
  d.setInteger(1, "more");
  ASSERT_TRUE(d.synchronize());
  EXPECT_EQ(readBack(target).dictionary()->at("bundle"),
            Value(Dictionary{{"a", 2}, {"b", 7}, {"c", 7}}));
  EXPECT_EQ(readBack(target).dictionary()->at("other"), Value(9));
  Dictionary read = *d.dictionaryForKey("bundle");
  read.insert_or_assign("d", 4);
  d.setObject(Value(read), "bundle");
  ASSERT_TRUE(d.synchronize());
  EXPECT_EQ(readBack(target).dictionary()->at("bundle"),
            Value(Dictionary{{"a", 2}, {"b", 7}, {"c", 7}, {"d", 4}}));
  EXPECT_EQ(told.size(), 1u);

  // Read and changed while a save writes (held by its log line): once written, that change goes
  // over the file alone, not what the file held when it was read; a change set back meanwhile
  // and read goes over what was written.
  // Another program's change of the file.
  auto edit = [&](const std::function<void(Dictionary&)>& change) {
    Dictionary stored = *readBack(target).dictionary();
    change(stored);
    store(Value(std::move(stored)));
  };
  auto setEntry = [](Dictionary& stored, const std::string& name, const Value& value) {
    Dictionary bundle = *stored.at("bundle").dictionary();
    bundle.insert_or_assign(name, value);
    stored.insert_or_assign("bundle", Value(std::move(bundle)));
  };
  auto entry = [&](const std::string& key, const std::string& name) {
    return readBack(target).dictionary()->at(key).dictionary()->at(name);
  };
  edit([&](Dictionary& stored) { setEntry(stored, "c", 8); });
  d.keepOriginalBeforeNextWrite();
  d.setInteger(2, "more");
  bool held = false;
  const LogHook previous = setLogHook([&](LogLevel, std::string_view line) {
    if (held || line.find("kept a copy of") == std::string_view::npos) return;
    held = true;
    Dictionary now = *d.dictionaryForKey("bundle");
    now.insert_or_assign("d", 5);
    d.setObject(Value(std::move(now)), "bundle");
    d.setInteger(1, "more");
    d.integerForKey("more");
  });
  ASSERT_TRUE(d.synchronize());
  setLogHook(previous);
  ASSERT_TRUE(held);
  edit([&](Dictionary& stored) {
    setEntry(stored, "c", 9);
    stored.insert_or_assign("brought", 1);
  });
  ASSERT_TRUE(d.synchronize());
  EXPECT_EQ(entry("bundle", "c"), Value(9));
  EXPECT_EQ(entry("bundle", "d"), Value(5));
  EXPECT_EQ(readBack(target).dictionary()->at("more"), Value(1));

  // Once laid over the file a change is no longer pending: a key another program removes stays
  // removed by the next, unrelated save. A key the file brought goes when the session removes
  // it, read or not.
  edit([](Dictionary& stored) { stored.erase("bundle"); });
  d.removeObjectForKey("brought");
  d.setInteger(3, "more");
  ASSERT_TRUE(d.synchronize());
  EXPECT_FALSE(readBack(target).dictionary()->contains("bundle"));
  EXPECT_FALSE(readBack(target).dictionary()->contains("brought"));
  EXPECT_EQ(readBack(target).dictionary()->at("more"), Value(3));
}

TEST(UserDefaultsPersistence, ACorruptFileIsMovedAsideAndDefaultsGoOn) {
  test::TempDir dir;
  fs::path file = dir.path() / "prefs.plist";
  ASSERT_TRUE(paths::writeFileAtomically(file, std::string_view("bplist00 damaged beyond repair")));
  LogCapture logs;
  UserDefaults d(file);
  d.registerDefaults({{"fallback", "yes"}});
  EXPECT_EQ(d.stringForKey("fallback"), std::optional<std::string>("yes"));
  EXPECT_TRUE(logs.contains("cannot read"));
  EXPECT_TRUE(logs.contains("moved it to"));
  auto files = filesIn(dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].filename().string().find("prefs.plist.corrupt-"), std::string::npos);
  EXPECT_EQ(*paths::readTextFile(files[0]), "bplist00 damaged beyond repair");
  const auto trouble = d.readTrouble();
  ASSERT_TRUE(trouble);
  EXPECT_EQ(trouble->at(UserDefaultsKeptAsKey), Value(files[0].string()));
  EXPECT_FALSE(d.isFailingToSave());
  d.setInteger(5, "n");
  ASSERT_TRUE(d.synchronize());
  EXPECT_EQ(readBack(file), Value(Dictionary{{"n", 5}}));
  EXPECT_EQ(filesIn(dir.path()).size(), 2u);  // the damaged copy stays
}

TEST(UserDefaultsPersistence, AFileHoldingSomethingOtherThanADictionaryIsMovedAside) {
  test::TempDir dir;
  fs::path file = dir.path() / "prefs.plist";
  ASSERT_TRUE(paths::writeFileAtomically(file, *PropertyList::writeBinary(Value(Array{1, 2}))));
  LogCapture logs;
  UserDefaults d(file);
  EXPECT_TRUE(d.persistentDomain().empty());
  EXPECT_TRUE(logs.contains("not a dictionary"));
  EXPECT_FALSE(fs::exists(file));
}

TEST(UserDefaultsPersistence, AnUnmovableUnreadableFileIsNeverOverwritten) {
  test::TempDir dir;
  fs::path sub = dir.path() / "locked";
  fs::path file = sub / "prefs.plist";
  ASSERT_TRUE(paths::writeFileAtomically(file, std::string_view("not a plist")));
  auto outcome = test::inReadOnlyFolder(sub, [&]() -> std::string {  // no renames in here
    LogCapture logs;
    {
      UserDefaults d(file);
      d.setInteger(1, "x");
      if (d.synchronize()) return "saving over an unreadable file reported success";
    }
    if (!logs.contains("nor move it aside")) return "the failure to move it aside was not logged";
    return "";
  });
  if (!outcome.available) GTEST_SKIP() << "no read-only folder available: " << outcome.failure;
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(*paths::readTextFile(file), "not a plist");
  EXPECT_EQ(filesIn(sub).size(), 1u);
}

// What the default centre is told of saving trouble, in order (observers run on the thread that
// writes: the test's or the autosave thread).
class SavingNews {
 public:
  SavingNews() {
    auto center = NotificationCenter::defaultCenter();
    for (const char* name :
         {UserDefaultsCannotSaveNotification, UserDefaultsSavesAgainNotification})
      tokens_.emplace_back(
          center->addObserver(name, nullptr, nullptr, [this](const Notification& n) {
            std::lock_guard lock(mutex_);
            news_.push_back(n);
          }));
  }
  std::vector<Notification> news() const {
    std::lock_guard lock(mutex_);
    return news_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> news_;
  std::vector<ScopedNotificationToken> tokens_;
};

std::string infoText(const Notification& n, const char* key) {
  if (!n.userInfo) return "(no user info)";
  auto found = n.userInfo->find(key);
  const std::string* text = found == n.userInfo->end() ? nullptr : found->second.string();
  return text ? *text : std::string("(none)");
}

TEST(UserDefaultsTrouble, AFailedSaveIsToldOnceKeptTriedAgainAndToldOnceWhenItWorksAgain) {
  test::TempDir dir;
  const fs::path sub = dir.path() / "Tickwell";
  const fs::path file = sub / "prefs.plist";
  ASSERT_TRUE(paths::createDirectories(sub));
  auto outcome = test::inReadOnlyFolder(sub, [&](const auto& makeWritable) -> std::string {
    SavingNews told;
    UserDefaults d(file);
    d.setAutosaveDelay(0);
    d.setInteger(1, "first");
    if (d.synchronize()) return "a write into a read-only folder reported success";
    d.setInteger(2, "second");
    if (d.synchronize()) return "the second write reported success";
    if (!d.isFailingToSave()) return "not failing to save";
    if (d.integerForKey("second") != 2) return "the change is not kept in memory";
    auto news = told.news();
    if (news.size() != 1) return "told " + std::to_string(news.size()) + " times, not once";
    if (news[0].name != UserDefaultsCannotSaveNotification) return "told " + news[0].name;
    if (infoText(news[0], UserDefaultsFileKey) != file.string())
      return "told of " + infoText(news[0], UserDefaultsFileKey);
    if (infoText(news[0], UserDefaultsFolderKey) != sub.string())
      return "the folder at fault is " + infoText(news[0], UserDefaultsFolderKey);
    // An ordinary user's folder has lost its write permission; root's sits on a read-only mount.
    const std::string problem = infoText(news[0], UserDefaultsProblemKey);
    if (problem != FileProblemReadOnly && problem != FileProblemReadOnlyFileSystem)
      return "the problem is " + problem;
    if (infoText(news[0], UserDefaultsReasonKey).find(sub.string()) == std::string::npos)
      return "the reason is " + infoText(news[0], UserDefaultsReasonKey);

    // Saved by itself once the folder can be written: soon after (the first retry comes after
    // kFirstRetryDelay, the next ones further apart), without anyone calling synchronize().
    if (!makeWritable()) return "the folder could not be made writable again";
    if (!test::eventually([&] { return told.news().size() >= 2; }, std::chrono::seconds(10)))
      return "not saved by itself within 10 s of the folder becoming writable";
    news = told.news();
    if (news.size() != 2 || news[1].name != UserDefaultsSavesAgainNotification)
      return "the second news is " + news.back().name;
    if (infoText(news[1], UserDefaultsFileKey) != file.string())
      return "saved again: " + infoText(news[1], UserDefaultsFileKey);
    if (d.isFailingToSave()) return "still failing";
    if (readBack(file) != Value(Dictionary{{"first", 1}, {"second", 2}}))
      return "the file holds " + readBack(file).description();
    d.setInteger(3, "third");
    if (!d.synchronize()) return "the next write failed";
    if (told.news().size() != 2) return "a write that works is told again";
    return "";
  });
  if (!outcome.available) GTEST_SKIP() << "no read-only folder available: " << outcome.failure;
  EXPECT_EQ(outcome.failure, "");
}

TEST(UserDefaultsTrouble, ADamagedFileThatCannotBeMovedAsideIsToldAtLoadAndMovedOnceItCanBe) {
  test::TempDir dir;
  const fs::path sub = dir.path() / "locked";
  const fs::path file = sub / "prefs.plist";
  ASSERT_TRUE(paths::writeFileAtomically(file, std::string_view("not a plist")));
  auto outcome = test::inReadOnlyFolder(sub, [&](const auto& makeWritable) -> std::string {
    SavingNews told;
    UserDefaults d(file);
    const auto trouble = d.readTrouble();
    if (!trouble) return "no read trouble";
    const std::string problem =
        infoText(Notification{"", nullptr, *trouble}, UserDefaultsProblemKey);
    if (problem != FileProblemReadOnly && problem != FileProblemReadOnlyFileSystem)
      return "the problem is " + problem;
    d.setInteger(1, "x");
    if (d.synchronize()) return "saving over an unreadable file reported success";
    if (!told.news().empty()) return "told again what the read trouble tells";
    if (!makeWritable()) return "the folder could not be made writable again";
    // Now it can be moved aside, and the change written in its place.
    if (!d.synchronize()) return "not saved once the folder can be written";
    if (told.news().size() != 1) return "saving again was not told";
    if (readBack(file) != Value(Dictionary{{"x", 1}}))
      return "the file holds " + readBack(file).description();
    return "";
  });
  if (!outcome.available) GTEST_SKIP() << "no read-only folder available: " << outcome.failure;
  EXPECT_EQ(outcome.failure, "");
  const auto files = filesIn(sub);
  ASSERT_EQ(files.size(), 2u) << "the unreadable file is kept aside";
  const fs::path kept = files[0] == file ? files[1] : files[0];
  EXPECT_EQ(*paths::readTextFile(kept), "not a plist");
}

// A file that cannot be read is not damaged: left where it is, byte for byte, and read again
// before each save. Once it can be, what it holds is the base and only what the session changed
// goes over it, setting by setting inside a dictionary written whole (the session started from
// the registered one); a write that then fails is told, as is the save that follows.
TEST(UserDefaultsTrouble, AnUnreadableFileIsLeftAloneAndOnlyWhatTheSessionChangedGoesOverIt) {
  test::TempDir dir;
  const fs::path sub = dir.path() / "Tickwell";
  const fs::path file = sub / "prefs.plist";
  const Value original(Dictionary{
      {"bundle", Dictionary{{"a", 2}, {"b", 2}, {"c", 9}}}, {"kept", 1}, {"changed", 1}});
  ASSERT_TRUE(paths::writeFileAtomically(file, *PropertyList::writeBinary(original)));
  const std::string bytes = *paths::readTextFile(file);
  auto outcome = test::withFileModesHolding([&]() -> std::string {
    // The file alone, then its folder: each is told as the place at fault, and left as it was.
    for (const fs::path& place : {file, sub}) {
      if (::chmod(place.c_str(), 0) != 0) return "cannot take the modes away";
      std::optional<Dictionary> trouble;
      bool saved = false;
      {
        UserDefaults unread(file);
        trouble = unread.readTrouble();
        unread.setInteger(5, "kept");
        saved = unread.synchronize();
      }
      if (::chmod(place.c_str(), place == file ? 0600 : 0700) != 0) return "cannot give modes back";
      if (!trouble) return "no read trouble for " + place.string();
      const Notification n{"", nullptr, *trouble};
      if (infoText(n, UserDefaultsFolderKey) != place.string() ||
          infoText(n, UserDefaultsProblemKey) != FileProblemUnreadable)
        return "told " + Value(*trouble).description();
      if (saved) return "saving over an unreadable file reported success";
      if (*paths::readTextFile(file) != bytes) return "the unreadable file was changed";
      if (filesIn(sub).size() != 1) return "a copy was made of a file that is not damaged";
    }
    // Given back with nothing changed, it is read again by itself, and told as read again.
    {
      if (::chmod(file.c_str(), 0) != 0) return "cannot take the modes away";
      SavingNews told;
      UserDefaults watched(file);
      watched.setAutosaveDelay(0);
      // As in the program, the saving thread is asleep before the file is first read.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (!watched.readTrouble()) return "no read trouble";
      if (::chmod(file.c_str(), 0600) != 0) return "cannot give modes back";
      if (!test::eventually([&] { return !told.news().empty(); }, 20.0))
        return "not read again by itself";
      const Notification news = told.news()[0];
      if (news.name != UserDefaultsSavesAgainNotification ||
          news.userInfo->at(UserDefaultsReadingKey) != Value(true))
        return "told " + Value(*news.userInfo).description();
      if (watched.integerForKey("kept") != 1) return "the file's values are not in effect";
    }
    SavingNews told;
    if (::chmod(file.c_str(), 0) != 0) return "cannot take the modes away";
    UserDefaults d(file);
    d.registerDefaults({{"bundle", Dictionary{{"a", 1}, {"b", 1}}}});
    if (!d.persistentDomain().empty()) return "the file was read";
    if (!d.isFailingToSave()) return "no spell of failing saves";
    d.setObject(Value(Dictionary{{"a", 1}, {"b", 3}}), "bundle");  // b changed, a as registered
    d.setObject(Value(Dictionary{{"a", 1}, {"b", 4}}), "bundle");
    d.setInteger(2, "changed");
    d.removeObjectForKey("kept");  // absent as the session sees it: nothing changes
    if (d.synchronize()) return "saving over an unreadable file reported success";
    if (!told.news().empty()) return "told again what the read trouble tells";
    // Readable, in a folder that cannot be written: that is news of its own.
    if (::chmod(file.c_str(), 0600) != 0 || ::chmod(sub.c_str(), 0500) != 0)
      return "cannot change the modes";
    if (d.synchronize()) return "a write into a read-only folder reported success";
    if (told.news().size() != 1 || told.news()[0].name != UserDefaultsCannotSaveNotification)
      return "a failing write once the file is read is not told";
    if (::chmod(sub.c_str(), 0700) != 0) return "cannot make the folder writable";
    d.setObject(Value(Dictionary{{"a", 1}, {"b", 4}, {"d", 5}}), "bundle");
    if (!d.synchronize()) return "not saved once the folder can be written";
    const Value expected(Dictionary{{"bundle", Dictionary{{"a", 2}, {"b", 4}, {"c", 9}, {"d", 5}}},
                                    {"kept", 1},
                                    {"changed", 2}});
    if (readBack(file) != expected) return "the file holds " + readBack(file).description();
    if (told.news().size() != 2) return "saving again was not told";
    if (filesIn(sub).size() != 1) return "a copy was made of a file that is not damaged";
    return "";
  });
  ::chmod(sub.c_str(), 0700);
  ::chmod(file.c_str(), 0600);
  if (!outcome.available) GTEST_SKIP() << outcome.failure;
  EXPECT_EQ(outcome.failure, "");
}

TEST(UserDefaultsTrouble, AFolderOfAnotherUserIsToldWithItsOwner) {
  // As after a run under sudo: the folder is root's, and the program runs as someone else.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder another user's";
  test::TempDir dir;
  const fs::path sub = dir.path() / "Tickwell";
  const fs::path file = sub / "prefs.plist";
  ASSERT_TRUE(paths::writeFileAtomically(file, *PropertyList::writeBinary(Value(Dictionary{}))));
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);  // read, only the write fails
  // Every folder on the way may be entered by the other user (the tests' own are private).
  std::vector<std::pair<fs::path, mode_t>> opened;
  for (fs::path each = sub; each != each.root_path() && each != fs::temp_directory_path();
       each = each.parent_path()) {
    struct stat st {};
    if (::stat(each.c_str(), &st) != 0) break;
    opened.emplace_back(each, st.st_mode & 07777);
    ::chmod(each.c_str(), (st.st_mode & 07777) | 0755);
  }
  auto outcome = test::inChildProcess(
      [] {
        constexpr uid_t kNobody = 65534;
        if (::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
          return std::string("cannot become another user");
        return std::string();
      },
      [&]() -> std::string {
        SavingNews told;
        UserDefaults d(file);
        d.setInteger(1, "x");
        if (d.synchronize()) return "a write into another user's folder reported success";
        const auto news = told.news();
        if (news.size() != 1) return "told " + std::to_string(news.size()) + " times, not once";
        if (infoText(news[0], UserDefaultsProblemKey) != FileProblemOwnedByOther)
          return "the problem is " + infoText(news[0], UserDefaultsProblemKey);
        if (infoText(news[0], UserDefaultsFolderKey) != sub.string())
          return "the folder at fault is " + infoText(news[0], UserDefaultsFolderKey);
        if (infoText(news[0], UserDefaultsOwnerKey) != "root")
          return "the owner is " + infoText(news[0], UserDefaultsOwnerKey);
        if (infoText(news[0], UserDefaultsUserKey) == "root") return "the user is root";
        return "";
      });
  for (const auto& [folder, mode] : opened) ::chmod(folder.c_str(), mode);
  if (!outcome.available) GTEST_SKIP() << outcome.failure;
  EXPECT_EQ(outcome.failure, "");
}

TEST(UserDefaultsConcurrency, ManyThreadsSetAndReadWhileSaving) {
  test::TempDir dir;
  UserDefaults d(dir.path() / "prefs.plist");
  d.setAutosaveDelay(0);
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&d, t] {
      std::string key = "k" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        d.setInteger(i, key);
        EXPECT_EQ(d.integerForKey(key), i);
        if (i % 50 == 0) d.synchronize();
      }
    });
  for (auto& th : threads) th.join();
  ASSERT_TRUE(d.synchronize());
  Value stored = readBack(d.filePath());
  for (int t = 0; t < 4; ++t) EXPECT_EQ(stored["k" + std::to_string(t)], Value(199));
}

TEST(UserDefaultsStandard, LivesUnderTheConfigFolderNamedByTheBundle) {
  UserDefaults& d = UserDefaults::standard();
  EXPECT_EQ(d.filePath(), paths::configHome() / "Tickwell" / "com.velmora.Tickwell.plist");
  EXPECT_EQ(&d, &UserDefaults::standard());
}

}  // namespace
}  // namespace tw
