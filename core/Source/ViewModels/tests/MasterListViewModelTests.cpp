// The master list view model against a test double of its view: restoring the selection per
// mode (and again when the settings are read again), the transition table, the view-mode
// announcement's place, adding (and the value editor that follows), deleting with and without the
// prompt, moving, and late provider results.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Source/UserMessages/BTAlert.h"
#include "core/Source/UserMessages/BTAlertAction.h"
#include "core/Source/ViewModels/BTMasterListViewModel.h"
#include "core/testsupport/ViewModelTestSupport.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

using tw::test::ViewModelTest;

// Records each view callback as a short text in call order, so a test can compare a whole sequence
// with one expectation; each object appears by its title, and the last transition passed with a
// selection is kept for checking.
class MasterListViewDouble : public BTMasterListView {
 public:
  void dataObjectsLoaded(const tw::Array& objects) override {
    calls.push_back("loaded " + std::to_string(objects.size()));
  }
  void dataObjectListEmpty() override { calls.push_back("empty"); }
  void dataObjectInserted(std::int64_t i) override {
    calls.push_back("inserted " + std::to_string(i));
  }
  void dataObjectDeleted(std::int64_t i) override {
    calls.push_back("deleted " + std::to_string(i));
  }
  void dataObjectMovedFromIndex(std::int64_t from, std::int64_t to) override {
    calls.push_back("moved " + std::to_string(from) + " " + std::to_string(to));
  }
  void dataObjectSelectionChanged(const std::shared_ptr<BTTimeObject>& object,
                                  const std::shared_ptr<BTViewTransition>& transition) override {
    calls.push_back("selected " + object->title());
    lastTransition = transition;
  }
  void restoreDataObjectSelection(std::int64_t i) override {
    calls.push_back("restore " + std::to_string(i));
  }
  void showObjectTitleEditor(const std::shared_ptr<BTTimeObject>& o) override {
    calls.push_back("title editor " + o->title());
  }
  void showObjectValueEditor(const std::shared_ptr<BTTimeObject>& o) override {
    calls.push_back("value editor " + o->title());
  }
  // Returns the calls so far and empties the list, so the next expectation sees only the calls
  // made after it.
  std::vector<std::string> take() { return std::exchange(calls, {}); }

  std::vector<std::string> calls;
  std::shared_ptr<BTViewTransition> lastTransition;
};

using Calls = std::vector<std::string>;

// Each test starts from the fixture's settings, providers and clock, and drives asynchronous work
// with pump and advance.
class MasterListTest : public ViewModelTest {
 protected:
  // Writes the mode and that mode's saved row into the settings before the model exists, because
  // initialize reads them. Mode 0 stores the alarm row, 1 the timer row and 2 the stopwatch row.
  // The pump lets the provider's load reach the view before the caller checks.
  std::shared_ptr<BTMasterListViewModel> open(std::int64_t mode, std::int64_t savedIndex) {
    auto bundle = settings_->masterDetailBundle();
    bundle->setViewMode(mode);
    if (mode == 0) bundle->setAlarmSelectionIndex(savedIndex);
    if (mode == 1) bundle->setTimerSelectionIndex(savedIndex);
    if (mode == 2) bundle->setStopwatchSelectionIndex(savedIndex);
    auto model = BTMasterListViewModel::create(view_);
    model->initialize();
    pump();
    return model;
  }
  void setPrompt(bool on) { settings_->timeObjectsBundle()->setPromptBeforeDelete(on); }

  // The fixture keeps the only owning pointer to the double; the model is given it but, as the
  // last test checks, does not keep it alive.
  std::shared_ptr<MasterListViewDouble> view_ = std::make_shared<MasterListViewDouble>();
};

// Three timers; the expected calls name them by title, "0" to "2".
TEST_F(MasterListTest, SavedSelectionIsRestoredWithinTheList) {
  makeObjects(1, 3);
  // With no saved row, the load selects and restores the first row.
  auto model = open(1, BTNotFound);
  EXPECT_EQ(view_->take(), (Calls{"loaded 3", "selected 0", "restore 0"}));
  EXPECT_EQ(model->selectionIndex(), 0);
  EXPECT_TRUE(model->isDeleteActionEnabled());
  // The settings still hold BTNotFound, because a row the load picks for itself is not written
  // back.
  EXPECT_EQ(settings_->masterDetailBundle()->timerSelectionIndex(), BTNotFound)
      << "the load's own choice is not the person's";
  // A saved row the settings read again from their file is taken as at a launch.
  settings_->masterDetailBundle()->setTimerSelectionIndex(2);
  // Announcing a change of the timer key makes the model read the saved row again and move the
  // selection to it, without reloading the list.
  settings_->masterDetailBundle()->notifySettingsChangedWithKeys("timerSelectionIndex", nullptr);
  pump();
  EXPECT_EQ(view_->take(), (Calls{"selected 2", "restore 2"}));
  // Releases the first model so that it sends nothing to the shared double while the next one
  // opens.
  model.reset();

  // A saved row of 7 in a list of three lands on the last row, 2.
  open(1, 7);
  EXPECT_EQ(view_->take(), (Calls{"loaded 3", "selected 2", "restore 2"}));

  // No stopwatches exist, so the list is empty: nothing is selected and delete is off.
  auto empty = open(2, 4);
  EXPECT_EQ(view_->take(), (Calls{"loaded 0", "empty"}));
  EXPECT_EQ(empty->selectionIndex(), BTNotFound);
  EXPECT_FALSE(empty->isDeleteActionEnabled());
}

// Two timers and one stopwatch, with the timer list showing row 1.
TEST_F(MasterListTest, ModeSwitchAnnouncesTheModeAfterLoadingAndBeforeTheViewHearsOfIt) {
  makeObjects(1, 2);
  makeObjects(2, 1);
  auto model = open(1, 1);
  view_->take();
  std::vector<long> modes;
  auto token = tw::ScopedNotificationToken(tw::NotificationCenter::defaultCenter()->addObserver(
      BTMasterListViewModeDidChangeNotification, model, nullptr, [&](const tw::Notification& n) {
        modes.push_back(BTMasterListViewGetValueFromNotification(n));
        // The observer writes into the same call list, so the expectation below also checks where
        // the announcement falls among the view's calls.
        view_->calls.push_back("announced");
      }));
  model->setViewMode(1);
  pump();
  EXPECT_TRUE(view_->take().empty()) << "the shown mode again changes nothing";

  // The announcement comes first, then the stopwatch load, its first-row selection and the
  // restore.
  model->setViewMode(2);
  pump();
  EXPECT_EQ(view_->take(), (Calls{"announced", "loaded 1", "selected 0", "restore 0"}));
  EXPECT_EQ(modes, std::vector<long>{2});
  ASSERT_TRUE(view_->lastTransition);
  // These values are the ones transitionForViewModeChange gives for a switch from mode 1 to 2; the
  // row table would give others.
  EXPECT_EQ(view_->lastTransition->animation(), 3);
  EXPECT_EQ(view_->lastTransition->direction(), 4) << "the mode's transition, not the row's";
  // The switch leaves the timer mode's saved row at 1.
  EXPECT_EQ(settings_->masterDetailBundle()->timerSelectionIndex(), 1) << "each mode keeps its own";
}

// Three loads are started before any runs. Only the last one may reach the view, so the alarm load
// and the first stopwatch load must not add calls.
TEST_F(MasterListTest, ALateLoadOfAModeLeftAgainIsIgnored) {
  auto model = BTMasterListViewModel::create(view_);
  settings_->masterDetailBundle()->setViewMode(2);
  model->initialize();    // stopwatches, loading
  model->setViewMode(0);  // alarms, loading
  model->setViewMode(2);  // back: a new load; the two before it are stale
  pump();
  EXPECT_EQ(view_->take(), (Calls{"loaded 0", "empty"}));
}

TEST_F(MasterListTest, TransitionsFollowTheTableAndTheAnimationsSetting) {
  auto model = BTMasterListViewModel::create(view_);
  struct Row {
    // Each row is from, to, expected animation and expected direction. Moving from or to no
    // selection gives animation 1 and direction 0. Rows 2 to 1 give 3 and 3, and 1 to 2 give 3 and
    // 1. The same row, 1 to 1, also gives 3 and 1.
    std::int64_t from, to, animation, direction;
  } rows[] = {
      {BTNotFound, 2, 1, 0}, {2, BTNotFound, 1, 0}, {2, 1, 3, 3}, {1, 2, 3, 1}, {1, 1, 3, 1}};
  for (const auto& r : rows) {
    auto t = model->transitionForSelectionChange(r.from, r.to);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->animation(), r.animation);
    EXPECT_EQ(t->direction(), r.direction) << r.from << " -> " << r.to;
  }
  EXPECT_EQ(model->transitionForViewModeChange(0, 2)->direction(), 4);
  EXPECT_EQ(model->transitionForViewModeChange(2, 1)->direction(), 2);
  // Staying in the same mode gives no transition at all.
  EXPECT_FALSE(model->transitionForViewModeChange(1, 1));
  // With animations off, both kinds of change give no transition.
  settings_->generalBundle()->setAnimationsDisabled(true);
  EXPECT_FALSE(model->transitionForSelectionChange(1, 2));
  EXPECT_FALSE(model->transitionForViewModeChange(0, 2));
}

// The list holds three timers, with row 1 selected.
TEST_F(MasterListTest, TableClicksSelectOrRestoreTheRow) {
  makeObjects(1, 3);
  auto model = open(1, 1);
  view_->take();
  // A click that hits no row, or one past the end (9 below), does not change the selection; it
  // only restores the current row 1 in the view.
  model->selectObjectAtIndex(-1);  // empty space
  EXPECT_EQ(view_->take(), Calls{"restore 1"});
  // Clicking the row already selected sends nothing.
  model->selectObjectAtIndex(1);
  EXPECT_TRUE(view_->take().empty());
  model->selectObjectAtIndex(9);
  EXPECT_EQ(view_->take(), Calls{"restore 1"});
  model->selectObjectAtIndex(2);
  EXPECT_EQ(view_->take(), Calls{"selected 2"});
  // Direction 1 is the table's value for a change from row 1 to row 2.
  EXPECT_EQ(view_->lastTransition->direction(), 1);
  // Editing row 0 opens both editors for object "0" and leaves the selection on row 1.
  model->editObjectTitleAtIndex(0);
  model->editObjectValueAtIndex(0);
  EXPECT_EQ(view_->take(), (Calls{"title editor 0", "value editor 0"}));
}

TEST_F(MasterListTest, AddingOpensTheValueEditorOfTheNewObjectAQuarterSecondLater) {
  makeObjects(1, 2);
  auto model = open(1, 0);
  view_->take();
  // The new object goes to the end, at index 2.
  model->addNewObject();
  pump();
  EXPECT_EQ(view_->take(), Calls{"inserted 2"});
  // 0.2 s is still inside the 0.25 s delay, so no editor has opened yet.
  advance(0.2);
  EXPECT_TRUE(view_->take().empty());
  // A reorder within the delay: the editor still opens for the new object.
  model->moveObjectAtIndex(2, 0);
  // The clock is now at 0.3 s. The editor opens for the new object, which the move has put at
  // index 0.
  advance(0.1);
  auto calls = view_->take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "moved 2 0");
  EXPECT_EQ(calls[1].rfind("value editor", 0), 0u);
  // The 13 characters cut off are "value editor " with its space, which leaves the title.
  EXPECT_EQ(model->objectAtIndex(0)->title(), calls[1].substr(13));

  // Switched away within the delay: no editor.
  model->addNewObject();
  pump();
  // Switching modes inside the delay cancels the pending editor.
  model->setViewMode(2);
  advance(0.5);
  for (const auto& c : view_->take()) EXPECT_EQ(c.find("value editor"), std::string::npos) << c;

  // Adding to an empty list selects the new row; stopwatches have no value editor.
  model->addNewObject();
  pump();
  advance(0.5);
  auto stopwatchCalls = view_->take();
  EXPECT_EQ(stopwatchCalls.front(), "inserted 0");
  EXPECT_EQ(model->selectionIndex(), 0);
  for (const auto& c : stopwatchCalls) EXPECT_EQ(c.find("value editor"), std::string::npos) << c;
}

// Five timers, titled "0" to "4", with row 2 (object "2") selected and no prompt before deleting.
TEST_F(MasterListTest, DeletingKeepsTheSelectionOnItsObject) {
  setPrompt(false);
  auto objects = makeObjects(1, 5);
  auto model = open(1, 2);
  view_->take();

  // Deleting a row above the selection moves the selection up one row, to index 1, so it stays on
  // object "2". The saved row in the settings follows.
  model->deleteObjectAtIndex(0);  // above the selection
  pump();
  EXPECT_EQ(view_->take(), Calls{"deleted 0"});
  EXPECT_EQ(model->selectionIndex(), 1);
  EXPECT_EQ(model->objectAtIndex(1), objects[2]);
  EXPECT_EQ(settings_->masterDetailBundle()->timerSelectionIndex(), 1);

  // The list is now 1, 2, 3, 4, so index 3 is object "4". A row below the selection leaves the
  // selection where it is.
  model->deleteObjectAtIndex(3);  // below it
  pump();
  EXPECT_EQ(view_->take(), Calls{"deleted 3"});
  EXPECT_EQ(model->selectionIndex(), 1);

  // The list is now 1, 2, 3. Deleting the selected "2" leaves 1, 3, and object "3" moves into
  // index 1.
  model->deleteObject();  // the selected one: its successor moves in
  pump();
  EXPECT_EQ(view_->take(), (Calls{"deleted 1", "selected 3", "restore 1"}));

  // Deleting "3", the last row, leaves only "1", which is then selected at index 0.
  model->deleteObject();  // the last row: the new last row
  pump();
  EXPECT_EQ(view_->take(), (Calls{"deleted 1", "selected 1", "restore 0"}));
  model->deleteObject();
  pump();
  EXPECT_EQ(view_->take(), (Calls{"deleted 0", "empty"}));
  EXPECT_FALSE(model->isDeleteActionEnabled());
  // Deleting from an empty list sends nothing to the view.
  model->deleteObject();
  pump();
  EXPECT_TRUE(view_->take().empty());
}

// The list holds two timers, with row 0 selected.
TEST_F(MasterListTest, ThePromptDeletesOnlyOnDelete) {
  setPrompt(true);
  makeObjects(1, 2);
  auto model = open(1, 0);
  view_->take();
  // With the prompt on, deleting only shows an alert and removes nothing yet.
  model->deleteObject();
  ASSERT_EQ(presenter().alerts.size(), 1u);
  auto alert = presenter().alerts[0];
  EXPECT_EQ(alert->title(), "Are you sure you want to delete this timer?");
  EXPECT_EQ(alert->message(), "`0` and all its actions will be deleted.");
  auto actions = alert->actions();
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0]->title(), "Delete");
  EXPECT_EQ(actions[0]->style(), 2);
  EXPECT_EQ(actions[1]->title(), "Cancel");
  EXPECT_EQ(actions[1]->style(), 1);

  // Running the Cancel handler changes neither the view nor the provider's two timers.
  actions[1]->handlerBlock()();
  pump();
  EXPECT_TRUE(view_->take().empty());
  EXPECT_EQ(provider(1)->timeObjects().size(), 2u);
  // Running the Delete handler removes row 0 and selects the row that moves up into its place.
  actions[0]->handlerBlock()();
  pump();
  EXPECT_EQ(view_->take(), (Calls{"deleted 0", "selected 1", "restore 0"}));
}

TEST_F(MasterListTest, ThePromptCutsALongTitleAfterSixtyCharacters) {
  setPrompt(true);
  auto objects = makeObjects(1, 1);
  std::string title;
  // Each é takes two bytes in UTF-8, so 300 of them make 600 bytes.
  for (int i = 0; i < 300; ++i) title += "\u00e9";
  objects[0]->setTitle(title);
  auto model = open(1, 0);
  view_->take();
  model->deleteObject();
  ASSERT_EQ(presenter().alerts.size(), 1u);
  // Sixty characters are 120 bytes here, so the title appears as its first 60 é's followed by an
  // ellipsis.
  EXPECT_EQ(presenter().alerts[0]->message(),
            "`" + title.substr(0, 120) + "\u2026` and all its actions will be deleted.");
}

// Three timers, "0" to "2", with "0" selected.
TEST_F(MasterListTest, MovingKeepsTheSelectedObjectSelected) {
  auto objects = makeObjects(1, 3);
  auto model = open(1, 0);
  view_->take();
  // The list becomes 1, 2, 0, and the selection follows "0" to index 2.
  model->moveObjectAtIndex(0, 2);
  pump();
  EXPECT_EQ(view_->take(), Calls{"moved 0 2"});
  EXPECT_EQ(model->selectionIndex(), 2);
  // The list becomes 2, 1, 0. The selected "0" does not move, so its index stays 2.
  model->moveObjectAtIndex(0, 1);  // another row passes the selection by
  pump();
  EXPECT_EQ(model->selectionIndex(), 2);
  EXPECT_EQ(model->objectAtIndex(2), objects[0]);
  // The list becomes 0, 2, 1; both the selection and the saved row become 0.
  model->moveObjectAtIndex(2, 0);
  pump();
  EXPECT_EQ(model->selectionIndex(), 0);
  EXPECT_EQ(settings_->masterDetailBundle()->timerSelectionIndex(), 0);
}

TEST_F(MasterListTest, TheViewIsNotKeptAliveByItsViewModel) {
  auto model = BTMasterListViewModel::create(view_);
  std::weak_ptr<MasterListViewDouble> weakView = view_;
  // Once the test's pointer is gone the view is freed, which shows the model holds no owning
  // reference to it.
  view_.reset();
  EXPECT_TRUE(weakView.expired());
  // Initializing and loading then run with no view present.
  model->initialize();
  pump();
}

}  // namespace
