// Store trouble the real program must tell the user of, at launch, in an alert over its window:
// a store it may read but not write (made so with file modes, which hold for root too inside a
// user namespace of its own), a store it cannot read and a folder in its place, which it moves
// aside, a store of another user, which it may not open at all, and a store whose log files are
// another user's, whose changes it saves once they are given back. None may lose or change what
// the old file holds. A running timer whose finish moment is stored as text must not finish at
// launch and run its actions.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>

#include "app/tests/e2e/ReadableEndToEndFixture.h"
#include "app/tests/e2e/TickwellEndToEndFixture.h"
#include "core/Source/Model/BTActionObject.h"
#include "core/Source/Model/BTActionTrigger.h"
#include "core/Source/Model/BTAppOperationAction.h"
#include "core/Source/Model/BTManagedObjectFactory.h"
#include "core/Source/Model/BTStateTrigger.h"
#include "core/Source/Model/BTTimeSetting.h"
#include "core/Source/Model/BTTimer.h"
#include "core/Source/Model/BTTiming.h"
#include "core/Source/Services/BTCoreDataService.h"
#include "core/Source/Timing/BTTimeObjectControlViewModel.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileTrouble.h"
#include "platform/store/PersistentStore.h"

namespace {

using namespace tw::test::e2e;

template <class Fixture>
class StoreTroubleTest : public Fixture {
 protected:
  static fs::path storePath() {
    return tw::store::PersistentStore::defaultPath(BTCoreDataService::kStoreName);
  }
  // Every file of the store's folder with its size and a digest of its bytes, but the
  // shared-memory index, which readers rewrite, and an empty write-ahead log, which they open.
  static std::map<std::string, std::string> storeFiles() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(storePath().parent_path()))
      if (!entry.path().string().ends_with("-shm")) {
        const std::string bytes = readFile(entry.path());
        if (bytes.empty() && entry.path().string().ends_with("-wal")) continue;
        files[entry.path().filename().string()] = std::to_string(bytes.size()) + " bytes, " +
                                                  std::to_string(std::hash<std::string>{}(bytes));
      }
    return files;
  }

  // Gives `top`, and all inside it, to `owner`.
  static void chownAll(const fs::path& top, uid_t owner) {
    ASSERT_EQ(::chown(top.c_str(), owner, owner), 0) << top;
    if (!fs::is_directory(top)) return;
    for (const auto& each : fs::recursive_directory_iterator(top)) {
      ASSERT_EQ(::lchown(each.path().c_str(), owner, owner), 0) << each.path();
    }
  }

  // Waits for the alert beside the main window, answers it and quits; false when none came.
  ::testing::AssertionResult alertShownThenQuit() {
    if (!this->answerAlertOf(this->app_, 40s))
      return ::testing::AssertionFailure() << "no alert beside the main window, or it did not "
                                              "close; log:\n"
                                           << readFile(this->log());
    ::kill(this->app_, SIGTERM);
    const auto status = this->waitAppExit(15s);
    if (status != std::optional<int>(0))
      return ::testing::AssertionFailure() << "quit with " << status.value_or(-1) << "; log:\n"
                                           << readFile(this->log());
    return ::testing::AssertionSuccess();
  }
};

using StoreTroubleEndToEndTest = StoreTroubleTest<TickwellEndToEndTest>;
// The alert read as a screen reader reads it, with the program run as an ordinary user.
using StoreTroubleReadableEndToEndTest = StoreTroubleTest<ReadableEndToEndTest>;

TEST_F(StoreTroubleEndToEndTest, AStoreThatCannotBeWrittenIsToldAndLeftAsItWas) {
  // As root, file modes hold only in a user namespace; `unshare` makes one and runs the program.
  const bool root = ::geteuid() == 0;
  if (root && std::system("unshare --user true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no user namespace can be made here, so root would ignore file modes";
  withStore([](BTTimingController&) { managedObject<BTTimer>()->setTitle("Bread"); });
  const auto before = storeFiles();
  fs::permissions(storePath(), fs::perms::owner_read);

  app_ = launch(root ? std::vector<std::string>{"unshare", "--user"} : std::vector<std::string>{});
  ASSERT_GT(app_, 0);
  const bool shown = alertShownThenQuit();
  fs::permissions(storePath(), fs::perms::owner_write, fs::perm_options::add);
  ASSERT_TRUE(shown);
  const std::string text = readFile(log());
  EXPECT_NE(text.find("changes cannot be saved: " + storePath().string() + " is read-only"),
            std::string::npos)
      << text;
  EXPECT_EQ(storeFiles(), before) << "nothing written";
}

TEST_F(StoreTroubleEndToEndTest, AnUnreadableStoreIsKeptAsideAndTheUserToldWhere) {
  const std::string damaged = "not a store at all\n";
  fs::create_directories(storePath().parent_path());
  std::ofstream(storePath()) << damaged;

  app_ = launch();
  ASSERT_GT(app_, 0);
  ASSERT_TRUE(alertShownThenQuit());
  const std::string text = readFile(log());
  const std::string told = "the unreadable store was kept as ";
  const auto at = text.find(told);
  ASSERT_NE(at, std::string::npos) << text;
  const auto end = text.find('\n', at);
  const fs::path kept = text.substr(at + told.size(), end - at - told.size());
  EXPECT_EQ(readFile(kept), damaged) << kept;
  EXPECT_EQ(kept.parent_path(), storePath().parent_path());
}

TEST_F(StoreTroubleEndToEndTest, ARunningTimerWithATextFinishDateRunsNoFinishActionAtLaunch) {
  if (!onPath("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
  // Each finish launches a program that leaves its own marker file.
  const fs::path markers = xdg_.root() / "markers";
  fs::create_directories(markers);
  auto entryFor = [&](const std::string& name) {
    const fs::path entry = markers / (name + ".desktop");
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=touch "
                         << (markers / (name + ".ran")).string() << "\n";
    return entry.string();
  };
  std::string damagedUuid;
  withStore([&](BTTimingController& timing) {
    for (const std::string title : {"Damaged", "Passed"}) {
      auto timer = managedObject<BTTimer>();
      timer->setTitle(title);
      auto time = managedObject<BTTimeSetting>();
      time->setHour(1);
      timer->setTime(time);
      auto launch = BTActionObject::actionObject<BTAppOperationAction>();
      launch->setEnabled(true);
      launch->setAppOperationType(1);
      launch->setAppFilepathValue(entryFor(title));
      auto trigger = tw::test::e2e::whenFinished();
      launch->setTrigger(trigger);
      launch->setTimeObject(timer);
      timing.timingControlForTimingObject(timer)->start();
      if (title == "Damaged") damagedUuid = timer->uuid().value_or("");
    }
  });
  // The other timer's finish passed while the program was away: it shows that finish actions
  // at launch do run, and when.
  const std::string update =
      "sqlite3 " + storePath().string() +
      " \"UPDATE BTManagedObject SET BTTimer_finishDate = 'tomorrow' WHERE BTTimeObject_title = "
      "'Damaged'; UPDATE BTManagedObject SET BTTimer_finishDate = " +
      std::to_string(tw::clock::wallNow() - 60) + " WHERE BTTimeObject_title = 'Passed'\"";
  ASSERT_EQ(std::system(update.c_str()), 0);

  app_ = launch();
  ASSERT_GT(app_, 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(markers / "Passed.ran"); }, 40s)) << readFile(log());
  // Once the launch-time work is done the damaged timer's finish has been turned down for good.
  ASSERT_TRUE(waitFor(
      [&] { return readFile(log()).find("Launch-time work is done") != std::string::npos; }, 40s))
      << readFile(log());
  EXPECT_FALSE(fs::exists(markers / "Damaged.ran"));
  const std::string text = readFile(log());
  EXPECT_NE(text.find(" of BTTimer holds text in finishDate, where a date belongs"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Timer " + damagedUuid + " was stored running without a finish date"),
            std::string::npos)
      << text;
  ::kill(app_, SIGTERM);
  ASSERT_TRUE(waitAppExit(15s).has_value());
}

// As after a run under sudo: the store's folder (700) and all in it, then only its file (600),
// another user's. The start names the owner and the command that gives it back, writes nothing,
// and once it is given back the next start shows the timers.
TEST_F(StoreTroubleReadableEndToEndTest, AStoreOfAnotherUserIsToldWithItsOwnerAndTheCommand) {
  if (!runAsPerson()) GTEST_SKIP() << "needs root and setpriv to run the program as another user";
  constexpr uid_t kOther = 65534;
  withStore([](BTTimingController&) { managedObject<BTTimer>()->setTitle("Bread"); });
  const fs::path folder = storePath().parent_path();
  const std::string user = tw::userName(kPerson);
  const std::string owner = ", which holds your timers, belongs to the user " +
                            tw::userName(kOther) + " (as happens after Tickwell ran with sudo)";
  struct Case {
    fs::path place;
    fs::perms mode;
    std::string owned, command;
  };
  const Case cases[] = {
      {folder, fs::perms::owner_all, "The folder " + folder.string() + owner,
       "“sudo chown -R " + user + " " + folder.string() + "”"},
      {storePath(), fs::perms::owner_read | fs::perms::owner_write,
       "The file " + storePath().string() + owner,
       "“sudo chown " + user + " " + storePath().string() + "”"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.place);
    chownAll(each.place, kOther);
    fs::permissions(each.place, each.mode);
    const auto before = storeFiles();
    launchReadable();
    ASSERT_FALSE(HasFatalFailure());
    // Of the alert's labels, the first is its title and another its text.
    std::vector<std::string> lines;
    const auto told = [&] {
      lines = tree();
      auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("alert|Your timers cannot be read|");
      });
      std::vector<std::string> labels;
      for (; at != lines.end(); ++at)
        if (at->starts_with("label|")) labels.push_back(at->substr(6));
      return labels.size() >= 2 && labels[0].starts_with("Your timers cannot be read|") &&
             std::any_of(labels.begin() + 1, labels.end(), [&](const std::string& text) {
               return text.starts_with(each.owned) &&
                      text.find(each.command) != std::string::npos &&
                      text.find("left the file as it is") != std::string::npos;
             });
    };
    EXPECT_TRUE(eventually(told, 30s, kToolPoll)) << [&] {
      std::string all;
      for (const auto& line : lines) all += line + "\n";
      return all;
    }();
    ASSERT_TRUE(alertShownThenQuit());
    chownAll(each.place, kPerson);
    EXPECT_EQ(storeFiles(), before) << "nothing written";
  }
  launchReadable();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(eventually(
      [&] {
        const auto rows = tree("items 'Timers list'");
        return std::any_of(rows.begin(), rows.end(),
                           [](const std::string& row) { return row.starts_with("Bread"); });
      },
      30s, kToolPoll))
      << readFile(log());
}

// As a run under sudo that was killed leaves it: the store file is the person's, its log (holding
// that run's last change) and shared-memory files another user's. The alert names them, their
// owner and the command; a timer added meanwhile is kept, and nothing is written until the files
// are given back; then the timer is saved beside the killed run's change.
TEST_F(StoreTroubleReadableEndToEndTest, LogFilesOfAnotherUserAreToldAndChangesSavedOnceGivenBack) {
  if (!runAsPerson()) GTEST_SKIP() << "needs root and setpriv to run the program as another user";
  if (!onPath("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
  constexpr uid_t kOther = 65534;
  withStore([](BTTimingController&) { managedObject<BTTimer>()->setTitle("Bread"); });
  const std::string store = storePath().string(), wal = store + "-wal", shm = store + "-shm";
  ASSERT_NE(std::system(("sqlite3 " + store +
                         " \"UPDATE BTManagedObject SET BTTimeObject_title = 'Rye'\""
                         " '.system kill -9 $PPID' >/dev/null 2>&1")
                            .c_str()),
            0);
  ASSERT_GT(fs::file_size(wal), 0u) << "the killed run's change is in its log";
  for (const std::string& file : {wal, shm}) {
    chownAll(file, kOther);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  }
  const auto before = storeFiles();
  const std::string kUser = tw::userName(kPerson);

  launchReadable();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(labelWith({"The files " + wal + " and " + shm +
                              ", which Tickwell keeps beside the file of your timers, belong to "
                              "the user " +
                              tw::userName(kOther),
                          "“sudo chown " + kUser + " " + wal + " " + shm + "”",
                          "any change you make is kept"})
                   .empty())
      << readFile(log());
  ASSERT_TRUE(answerAlertOf(app_, 20s));
  const auto timers = [&] { return tree("items 'Timers list'"); };
  ASSERT_TRUE(eventually(
      [&] {
        const auto rows = timers();
        return rows.size() == 1 && rows[0].starts_with("Rye");
      },
      30s, kToolPoll))
      << "the killed run's change is shown";
  ASSERT_TRUE(click("push button", "Add timer"));
  ASSERT_TRUE(eventually([&] { return visibleWindowsOf(app_).size() >= 2; }, 10s, kToolPoll));
  keys("Escape");
  ASSERT_TRUE(eventually([&] { return timers().size() == 2; }, 20s, kToolPoll));
  // A try to write after the change, and not a byte written.
  const auto tries = [&] {
    const std::string text = readFile(log());
    std::size_t count = 0;
    for (auto at = text.find("Trying to save again"); at != std::string::npos;
         at = text.find("Trying to save again", at + 1))
      ++count;
    return count;
  };
  const std::size_t triedBefore = tries();
  EXPECT_TRUE(eventually([&] { return tries() > triedBefore; }, 90s, kToolPoll)) << readFile(log());
  EXPECT_EQ(storeFiles(), before) << "nothing written";

  for (const std::string& file : {wal, shm}) chownAll(file, kPerson);
  EXPECT_FALSE(labelWith({"Tickwell can write to " + store + " again"}, 90s).empty())
      << readFile(log());
  ::kill(app_, SIGTERM);
  ASSERT_EQ(waitAppExit(15s), std::optional<int>(0)) << readFile(log());
  const auto states = storedStates();
  EXPECT_EQ(states.size(), 2u) << "the added timer is kept";
  EXPECT_EQ(states.count("Rye"), 1u) << "the killed run's change is kept";
}

// A folder where the store belongs is moved aside, all in it, and the alert says so and where it
// was kept; the program starts on an empty store, and the next start has nothing to tell.
TEST_F(StoreTroubleReadableEndToEndTest, AFolderInTheStoresPlaceIsMovedAsideAndToldWhereItWasKept) {
  fs::create_directories(storePath());
  std::ofstream(storePath() / "note") << "kept\n";

  launchReadable();
  ASSERT_FALSE(HasFatalFailure());
  const std::string told = "The folder was moved aside and kept as ";
  const std::string text =
      labelWith({"A folder stood where the file that holds them belongs", told});
  ASSERT_FALSE(text.empty()) << readFile(log());
  const auto at = text.find(told) + told.size();
  const fs::path kept = text.substr(at, text.rfind('.') - at);
  EXPECT_EQ(kept.parent_path(), storePath().parent_path());
  EXPECT_EQ(readFile(kept / "note"), "kept\n") << kept;
  ASSERT_TRUE(alertShownThenQuit());
  EXPECT_TRUE(fs::is_regular_file(storePath()));
  EXPECT_TRUE(storedStates().empty());

  fs::remove(log());
  app_ = launch();
  ASSERT_GT(app_, 0);
  ASSERT_FALSE(waitForWindowOf(app_).empty());
  // What the start has to tell is told before its launch-time work is done.
  ASSERT_TRUE(waitFor(
      [&] { return readFile(log()).find("Launch-time work is done") != std::string::npos; }, 40s))
      << readFile(log());
  EXPECT_EQ(readFile(log()).find("Telling the user"), std::string::npos) << readFile(log());
}

}  // namespace
