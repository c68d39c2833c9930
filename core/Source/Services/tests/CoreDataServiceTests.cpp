// The store service: where the store lives, the Core Data queue's two run methods, saving by
// itself (right after the turn for changes a crash must not lose, after a burst of changes for
// the rest), and tearing down cleanly.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "core/Source/Model/BTManagedObjectFactory.h"
#include "core/Source/Model/BTTimer.h"
#include "core/Source/Services/BTCoreDataService.h"
#include "core/testsupport/CoreStoreTest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/store/tests/DiskFaults.h"
#include "platform/testsupport/FileModes.h"
#include "platform/testsupport/TestSupport.h"

namespace {

// autoSaves() counts captured log lines containing this text, so it tells how many auto-saves ran
// since the capture was last cleared.
constexpr const char* kAutoSaveLine = "<BTCoreDataService> Auto Saving Data";

class CoreDataServiceTest : public tw::test::CoreStoreTest {
 protected:
  // Counts over every captured line since the last clear, which is why settle() clears the capture
  // once it has checked that no auto-save ran.
  std::size_t autoSaves() const {
    auto lines = log_.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find(kAutoSaveLine) != l.npos; });
  }
  // Lets the context announce the turn's changes.
  static void endTurn() { tw::RunLoop::main().drain(); }
  // Saves what is there and lets the auto-save its changes started run out (finding nothing).
  void settle() {
    endTurn();
    service_->save();
    // Runs out the auto-save that the changes before the save started; the context is clean by
    // then, and the zero count below shows that such a run logs nothing.
    clock_.advance(BTCoreDataService::kAutoSaveDelay + 1);
    ASSERT_FALSE(service_->hasPendingAutoSave());
    ASSERT_EQ(autoSaves(), 0u);
    log_.clear();
  }

  // The service's delays run on this clock: advance fires each auto-save or retry due within the
  // advanced time, so the tests step through 10 s waits without sleeping.
  tw::VirtualClock clock_;
  tw::LogCapture log_;
};

TEST_F(CoreDataServiceTest, TheStoreLivesInTheUsersDataFolderAndKeepsWhatWasSaved) {
  const std::filesystem::path file = std::filesystem::path(std::getenv("XDG_DATA_HOME")) /
                                     "Tickwell" / "com.velmora.Tickwell.sqlite";
  // rfind at position 0 is a prefix test: the store path must start with the test's private root,
  // so no real user's data is touched.
  EXPECT_EQ(file.string().rfind(xdg_.root().string(), 0), 0u) << "inside the private folders";
  auto timer = managedObject<BTTimer>();
  timer->setTitle("Bread");
  service_->save();
  ASSERT_TRUE(service_->storeCoordinator());
  EXPECT_EQ(std::filesystem::canonical(service_->storeCoordinator()->path()),
            std::filesystem::canonical(file));
  EXPECT_NE(service_->objectModel()->entity("BTTimer"), nullptr);

  // Between the clean-up and the next set-up there is no context at all; the set-up reopens the
  // same file.
  service_->cleanUp();
  EXPECT_EQ(service_->objectContext(), nullptr);
  service_->setup();
  auto timers = service_->objectContext()->findAll<BTTimer>();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers.front()->title(), "Bread");
  // The timer held across the clean-up is a fault of the first session and still reads its title,
  // although the set-up brought a model of its own.
  EXPECT_TRUE(timer->isFault());
  EXPECT_EQ(timer->title(), "Bread");
}

TEST_F(CoreDataServiceTest, AReadOnlyStoreIsShownAndTheApplicationCanTellTheUser) {
  managedObject<BTTimer>()->setTitle("Bread");
  service_->save();
  const auto file = service_->storeCoordinator()->path();
  service_->cleanUp();
  // Replaces the mode with owner-read only; the run below happens where file modes are enforced,
  // and the test is skipped when that cannot be arranged.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);

  auto run = tw::test::runWithFileModesEnforced([&] {
    bool told = false;
    auto token = tw::NotificationCenter::defaultCenter()->addObserver(
        BTCoreDataServiceStoreIsReadOnlyNotification, service_, nullptr,
        [&](const tw::Notification&) { told = true; });
    service_->setup();
    endTurn();
    // Every outcome goes into one string, so a single comparison shows all of them at once when
    // the test fails.
    std::string out = service_->isReadOnly() ? "read-only" : "writable";
    out += told ? ", told" : ", not told";
    auto timers = service_->objectContext()->findAll<BTTimer>();
    out += ", " + std::to_string(timers.size()) + " timer";
    // Changes stay in memory; no auto-save keeps failing behind the user's back.
    timers.front()->setTitle("Rye");
    endTurn();
    // On a writable store this would fire an auto-save for the changed title; here the count must
    // stay at zero.
    clock_.advance(BTCoreDataService::kAutoSaveDelay + 1);
    out += autoSaves() ? ", auto-saved" : ", no auto-save";
    service_->save();
    out += log_.contains("changes cannot be saved") ? ", save refused" : ", save not refused";
    out += ", " + service_->objectContext()->findAll<BTTimer>().front()->title();
    token.remove();
    return out;
  });
  // The write bit is restored before any assertion, so a failing assertion does not leave the
  // store unwritable for the set-up below.
  std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  if (run.unavailable) GTEST_SKIP() << run.why;
  ASSERT_TRUE(run.ok) << run.why;
  EXPECT_EQ(run.output, "read-only, told, 1 timer, no auto-save, save refused, Rye");
  service_->setup();
  EXPECT_FALSE(service_->isReadOnly());
}

// Counts what the service posts about its store's trouble, and keeps the last reason given.
struct TroubleNotices {
  TroubleNotices() {
    // Each observer bumps its own counter for any sender; reason keeps the text of whichever
    // notice carrying one came last.
    auto count = [this](const char* name, int& counter) {
      return tw::NotificationCenter::defaultCenter()->addObserver(
          name, nullptr, nullptr, [this, &counter](const tw::Notification& n) {
            ++counter;
            // Notices without user info still count but leave the last reason as it was.
            if (!n.userInfo) return;
            auto found = n.userInfo->find(BTCoreDataServiceReasonKey);
            if (found != n.userInfo->end() && found->second.string())
              reason = *found->second.string();
          });
    };
    tokens = {count(BTCoreDataServiceCannotSaveNotification, cannotSave),
              count(BTCoreDataServiceSavesAgainNotification, savesAgain),
              count(BTCoreDataServiceStoreIsUnavailableNotification, unavailable)};
  }
  ~TroubleNotices() {
    for (auto& token : tokens) token.remove();
  }
  // Copying is deleted because the observers capture this: a copy's counters would never move
  // while the original's tokens stayed live.
  TroubleNotices(const TroubleNotices&) = delete;
  TroubleNotices& operator=(const TroubleNotices&) = delete;
  int cannotSave = 0, savesAgain = 0, unavailable = 0;
  std::string reason;
  std::vector<tw::NotificationToken> tokens;
};

// The store is opened over a disk that fails on cue, and closed before the disk goes.
class CoreDataServiceDiskTest : public CoreDataServiceTest {
 protected:
  tw::store::test::DiskFaults disk_;
};

TEST_F(CoreDataServiceDiskTest,
       SavesRefusedByAFullDiskAreToldOnceRetriedAndWrittenOnceRoomReturns) {
  auto timer = managedObject<BTTimer>();
  timer->setTitle("Bread");
  settle();
  TroubleNotices notices;

  // A running-state change is saved right after its turn, so the full disk refuses a write at
  // endTurn, well before the 10 s auto-save.
  disk_.setFull(true);
  timer->setTimingState(tw::kTimingStateRunning);
  endTurn();
  managedObject<BTTimer>()->setTitle("Added");
  endTurn();
  // With waits of 2, 3 and 4.5 s, retries fall about 2, 5 and 9.5 s after the first failure, all
  // inside these 15 s.
  clock_.advance(15);
  EXPECT_GT(disk_.refusedWrites(), 2) << "saves were tried again";
  EXPECT_EQ(notices.cannotSave, 1) << "told once, not per save";
  EXPECT_NE(notices.reason.find("database or disk is full"), std::string::npos) << notices.reason;
  EXPECT_TRUE(service_->isRetryingSave());
  EXPECT_TRUE(context().hasChanges()) << "the changes stay in memory";

  // Room returns: the next retry, well within 15 s, writes everything, and says so once.
  disk_.setFull(false);
  // The next wait, 6.75 s, ends about 16.25 s after the first failure, early in this advance, and
  // that retry writes everything.
  clock_.advance(15);
  EXPECT_FALSE(context().hasChanges());
  EXPECT_FALSE(service_->isRetryingSave());
  EXPECT_EQ(notices.savesAgain, 1);
  // A further two minutes must bring no new notice: a spell is told once at its start and once at
  // its end.
  clock_.advance(120);
  EXPECT_EQ(notices.cannotSave, 1);
  EXPECT_EQ(notices.savesAgain, 1);

  // Closed without a save, as a killed process would leave it.
  service_->cleanUp();
  service_->setup();
  // Sorted by title, "Added" comes before "Bread", so the second entry is the first timer, whose
  // running state must have reached the file.
  auto stored = service_->objectContext()->findAll<BTTimer>("title");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]->title(), "Added");
  EXPECT_EQ(stored[1]->timingState(), tw::kTimingStateRunning);
}

TEST_F(CoreDataServiceDiskTest, AStoreThatCannotBeReadIsToldAndLeftAsItWas) {
  managedObject<BTTimer>()->setTitle("Bread");
  service_->save();
  const auto file = service_->storeCoordinator()->path();
  service_->cleanUp();
  // The file's text before the failing disk, compared afterwards to show the service wrote nothing
  // to it.
  const std::string before = tw::test::fileText(file);
  ASSERT_FALSE(before.empty());

  TroubleNotices notices;
  disk_.setUnreadable(true);
  service_->setup();
  endTurn();
  EXPECT_EQ(notices.unavailable, 1);
  EXPECT_NE(notices.reason.find("disk I/O error"), std::string::npos) << notices.reason;
  // The unreadable store's timer is not there: the session starts empty and keeps its data in
  // memory only.
  EXPECT_TRUE(context().findAll<BTTimer>().empty());
  managedObject<BTTimer>()->setTitle("Lost");
  endTurn();
  // Auto-save time passes and an explicit save is asked for; neither may touch the file or count
  // as a failing save.
  clock_.advance(30);
  service_->save();
  service_->cleanUp();
  EXPECT_EQ(notices.unavailable, 1) << "told once";
  EXPECT_EQ(notices.cannotSave, 0);
  disk_.setUnreadable(false);
  EXPECT_EQ(tw::test::fileText(file), before);
  service_->setup();
  auto stored = context().findAll<BTTimer>();
  ASSERT_EQ(stored.size(), 1u);
  // Once the disk reads again the old content is back, and the timer made in the unavailable
  // session was never written.
  EXPECT_EQ(stored.front()->title(), "Bread");
}

TEST_F(CoreDataServiceTest, SyncRunsInlineOnMainAndAsyncAfterTheCurrentTurn) {
  std::vector<std::string> order;
  // Queued behind the current turn, while the sync block below runs inline on the main thread
  // before the call returns.
  service_->runOnCoreDataQueueAsync([&] { order.push_back("async"); });
  service_->runOnCoreDataQueueSync([&] { order.push_back("sync"); });
  order.push_back("returned");
  EXPECT_EQ(order, (std::vector<std::string>{"sync", "returned"}));
  tw::RunLoop::main().drain();
  EXPECT_EQ(order, (std::vector<std::string>{"sync", "returned", "async"}));
}

TEST_F(CoreDataServiceTest, SyncFromAWorkerRunsOnTheMainThreadAndWaits) {
  std::atomic<bool> ranOnMain{false}, returned{false};
  std::thread worker([&] {
    // The worker blocks here until the main thread runs the block; without the pumping below it
    // would wait forever.
    service_->runOnCoreDataQueueSync([&] { ranOnMain = tw::isMainThread(); });
    returned = true;
  });
  ASSERT_TRUE(tw::test::pumpMainUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(ranOnMain);
}

TEST_F(CoreDataServiceTest, ABurstOfChangesIsSavedOnceTenSecondsAfterItsLastChange) {
  auto timer = managedObject<BTTimer>();
  settle();

  // Each turn restarts the 10 s delay, so with changes 1 s apart it never runs out inside the
  // loop.
  for (int i = 0; i < 30; ++i) {
    timer->setTitle("Round " + std::to_string(i));
    endTurn();
    clock_.advance(1.0);
  }
  EXPECT_EQ(autoSaves(), 0u) << "no save while changes keep coming";
  EXPECT_TRUE(service_->objectContext()->hasChanges());
  clock_.advance(8.9);  // 9.9 s after the last change
  EXPECT_EQ(autoSaves(), 0u);
  clock_.advance(0.2);
  EXPECT_EQ(autoSaves(), 1u);
  EXPECT_FALSE(service_->objectContext()->hasChanges());
  // The auto-save's line is the last one logged: nothing else was written after it.
  EXPECT_EQ(log_.lines().back(), kAutoSaveLine);
  // The context is clean after the auto-save, so another minute brings no second one.
  clock_.advance(60);
  EXPECT_EQ(autoSaves(), 1u);

  service_->cleanUp();
  service_->setup();
  EXPECT_EQ(service_->objectContext()->findAll<BTTimer>().front()->title(), "Round 29");
}

TEST_F(CoreDataServiceTest, RunningStateInsertsDeletesAndReordersAreSavedRightAfterTheirTurn) {
  auto timer = managedObject<BTTimer>();
  auto other = managedObject<BTTimer>();
  settle();
  auto& context = *service_->objectContext();
  timer->setTitle("Typed");
  endTurn();
  EXPECT_TRUE(context.hasChanges()) << "typed text waits for the auto-save";
  EXPECT_TRUE(service_->hasPendingAutoSave());

  // Each of these is saved at the end of its own turn; the first save also writes the typed title,
  // since a save writes the whole context.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"state", [&] { timer->setTimingState(tw::kTimingStateRunning); }},
      {"moment", [&] { timer->setPauseDate(tw::Date{1000.0}); }},
      {"order", [&] { other->setSortOrder(5); }},
      {"insert", [&] { managedObject<BTTimer>()->setTitle("Inserted"); }},
      {"delete", [&] { deleteObject(other); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change();
    EXPECT_TRUE(context.hasChanges()) << "nothing is written inside the turn";
    endTurn();
    EXPECT_FALSE(context.hasChanges());
    EXPECT_FALSE(service_->hasPendingAutoSave()) << "nothing is left for the auto-save";
  }
  // Many changes of the state in one turn, and requests to save, write nothing until the turn
  // is over, and then all at once.
  for (int i = 0; i < 200; ++i) {
    // The last pass, i = 199, is odd, so the state that reaches the file is paused.
    timer->setTimingState(i % 2 ? tw::kTimingStatePaused : tw::kTimingStateRunning);
    service_->requestSave();
  }
  EXPECT_TRUE(context.hasChanges());
  endTurn();
  EXPECT_FALSE(context.hasChanges());
  EXPECT_EQ(autoSaves(), 0u);

  service_->cleanUp();
  service_->setup();
  // The other timer was deleted, leaving two; by title "Inserted" sorts before "Typed".
  auto stored = service_->objectContext()->findAll<BTTimer>("title");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]->title(), "Inserted");
  EXPECT_EQ(stored[1]->title(), "Typed");
  EXPECT_EQ(stored[1]->timingState(), tw::kTimingStatePaused);
}

TEST_F(CoreDataServiceTest, ChangesUndoneWithinTheDelayCauseNoSave) {
  auto timer = managedObject<BTTimer>();
  timer->setTitle("Soup");
  settle();

  timer->setTitle("Stew");
  endTurn();
  clock_.advance(4);
  timer->setTitle("Soup");
  endTurn();
  // Setting the title back leaves the context with no changes, so when the delay ends there is
  // nothing to write.
  EXPECT_FALSE(service_->objectContext()->hasChanges());
  clock_.advance(30);
  EXPECT_EQ(autoSaves(), 0u);
  // Not even the auto-save line appears: a run that finds no changes logs nothing.
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(CoreDataServiceTest, TransientChangesNeverStartAnAutoSave) {
  auto timer = managedObject<BTTimer>();
  settle();
  // The timing value is not one of the changes the service saves, so it starts no auto-save.
  timer->setTimingValue(12.5);
  endTurn();
  EXPECT_FALSE(service_->hasPendingAutoSave());
}

TEST_F(CoreDataServiceTest, CleanUpCancelsThePendingAutoSaveAndStopsListening) {
  auto timer = managedObject<BTTimer>();
  settle();
  timer->setTitle("Unsaved");
  endTurn();
  ASSERT_TRUE(service_->hasPendingAutoSave());
  service_->cleanUp();
  EXPECT_FALSE(service_->hasPendingAutoSave());
  // Thirty seconds, well past the delay, bring no auto-save once clean-up has dropped it.
  clock_.advance(30);
  EXPECT_EQ(autoSaves(), 0u);

  // A second set-up listens to the new context once, not to the old one as well.
  service_->setup();
  auto stored = service_->objectContext()->findAll<BTTimer>();
  ASSERT_EQ(stored.size(), 1u);
  // The title typed before clean-up was never written, so the reopened store still holds the
  // earlier one.
  EXPECT_NE(stored.front()->title(), "Unsaved") << "the unsaved title is gone";
  stored.front()->setTitle("Saved");
  endTurn();
  // Eleven seconds pass the 10 s delay, and exactly one auto-save shows the new context is
  // observed once.
  clock_.advance(11);
  EXPECT_EQ(autoSaves(), 1u);
}

}  // namespace
