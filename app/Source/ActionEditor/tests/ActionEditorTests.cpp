// The action editor on Qt's offscreen platform, opened from a real actions list over a real
// store: saving a new action of every kind with its own settings, the menus' rules (trigger kinds
// per object and kind, tag menus falling back to what they can show, link targets), the duration
// row and the save rule, Test on an unsaved action, cancelling, and that a dismissed editor is
// freed with its view model.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "app/Source/ActionEditor/AppOperationActionEditorView.h"
#include "app/Source/ActionEditor/ApplicationChooser.h"
#include "app/Source/ActionEditor/ColorWell.h"
#include "app/Source/ActionEditor/CustomMessageActionEditorView.h"
#include "app/Source/ActionEditor/DisplayAlertActionEditorView.h"
#include "app/Source/ActionEditor/FileOperationActionEditorView.h"
#include "app/Source/ActionEditor/FlashScreenActionEditorView.h"
#include "app/Source/ActionEditor/LinkTimeObjectActionEditorView.h"
#include "app/Source/ActionEditor/PopUpButton.h"
#include "app/Source/ActionEditor/StaticBlankActionEditorView.h"
#include "app/Source/ActionEditor/SystemEventActionEditorView.h"
#include "app/Source/ActionsList/tests/ActionsUiTestSupport.h"
#include "app/Source/Controls/ElidingLabel.h"
#include "app/Source/Tables/BTBindable.h"
#include "core/Source/Model/BTAppOperationAction.h"
#include "core/Source/Model/BTAppOperationActionProtocol.h"
#include "core/Source/Model/BTCustomMessageAction.h"
#include "core/Source/Model/BTDisplayAlertAction.h"
#include "core/Source/Model/BTFileOperationAction.h"
#include "core/Source/Model/BTFlashScreenAction.h"
#include "core/Source/Model/BTLinkTimeObjectAction.h"
#include "core/Source/Model/BTRepeatAction.h"
#include "core/Source/Model/BTSystemEventAction.h"
#include "core/Source/ViewModels/BTActionObjectEditorViewModel.h"
#include "core/Source/ViewModels/BTActionObjectListItemViewModel.h"
#include "core/Source/ViewModels/BTActionsListViewModel.h"

namespace {

using tw::test::ActionsUiTest;

// Collects the text of each selectable item in menu order. items() leaves separators out, so the
// lists compared below hold only the choices a user could pick.
QStringList titles(tw::app::PopUpButton* button) {
  QStringList list;
  for (QAction* item : button->items()) list << item->text();
  return list;
}

// Chooses the first item whose data equals `data` through chooseItem, as a user's pick from the
// menu would, so the selection handler runs; selectItem would not run it. The QVariant must
// compare equal, which is why callers pass QString for kinds and qlonglong for triggers. When
// nothing matches, a non-fatal failure is recorded and the selection stays as it was.
void chooseData(tw::app::PopUpButton* button, const QVariant& data) {
  for (QAction* item : button->items())
    if (item->data() == data) return button->chooseItem(item);
  ADD_FAILURE() << "no item for " << data.toString().toStdString();
}

// Like chooseData but by tag, and disabled items are passed over. The sound menu's disabled third
// item can never be picked this way, and a tag held only by a disabled item counts as a failure.
void chooseTag(tw::app::PopUpButton* button, int tag) {
  for (QAction* item : button->items())
    if (tw::app::PopUpButton::tagOf(item) == tag && item->isEnabled())
      return button->chooseItem(item);
  ADD_FAILURE() << "no item tagged " << tag;
}

// The names of the controls a person can operate, read in the tree under `node` as shown.
void controlNames(QAccessibleInterface* node, QStringList& names, int depth = 0) {
  // Built once for all calls. Only these roles count as operable, so labels and other static text
  // in the tree are ignored.
  static const std::set<QAccessible::Role> operable = {
      QAccessible::PushButton,  QAccessible::ComboBox,     QAccessible::CheckBox,
      QAccessible::RadioButton, QAccessible::EditableText, QAccessible::SpinBox,
      QAccessible::ButtonMenu,  QAccessible::Slider};
  // The depth limit of 30 bounds the recursion, and the null check covers a root with no
  // accessible interface.
  for (int i = 0; node && depth < 30 && i < node->childCount(); ++i) {
    QAccessibleInterface* child = node->child(i);
    // An invisible child is skipped before recursing, so a hidden kind's whole subtree adds no
    // names.
    if (!child || child->state().invisible) continue;
    // Names are appended in tree order, which the callers print when a check fails.
    if (operable.count(child->role())) names << child->text(QAccessible::Name);
    controlNames(child, names, depth + 1);
  }
}

// Keeps overwriting `found` while walking owner->actions(), so the result is the last action of
// type T in that order, and null when there is none.
template <class T>
std::shared_ptr<T> newestOf(const std::shared_ptr<BTTimeObject>& owner) {
  std::shared_ptr<T> found;
  for (const auto& action : owner->actions())
    if (auto a = std::dynamic_pointer_cast<T>(action)) found = a;
  return found;
}

// Adds a helper that opens the editor on a given kind and a helper that saves and checks the
// editor is freed, on top of the list fixture.
class ActionEditorTest : public ActionsUiTest {
 protected:
  // Opens the editor for a new action of `type` and returns its detail view.
  template <class View>
  std::shared_ptr<View> newAction(const char* type) {
    // Adding an action object opens the editor window; settle() lets the queued events run before
    // the checks.
    list_->addActionObject();
    settle();
    EXPECT_TRUE(editor());
    // Stops early when no editor opened, since every step below needs one.
    if (!editor()) return nullptr;
    EXPECT_TRUE(list_->editorWindow()->isVisible());
    // Switches the kind through the action pop-up by its class name, as a user's choice would, so
    // the detail view is rebuilt.
    chooseData(editor()->actionSelectButton(), QString(type));
    settle();
    // Every kind's controls say what they are for to assistive technologies.
    const auto unnamed = tw::ui::test::unnamedControls(list_->editorWindow());
    // On failure the message lists the unnamed controls, joined with commas.
    EXPECT_TRUE(unnamed.empty())
        << type << ": " << QStringList(unnamed.begin(), unnamed.end()).join(", ").toStdString();
    // Returns null when the shown detail view is not of type View.
    return std::dynamic_pointer_cast<View>(editor()->viewModel()->detailView());
  }
  // Saves; the editor must go, and be freed with its view model.
  void save() {
    // ASSERT in a void helper returns from it only; the calling test goes on.
    ASSERT_TRUE(editor());
    // Weak pointers are taken before the click so that, after settle(), expiry shows that nothing
    // else still holds the editor or its view model.
    std::weak_ptr<ActionsEditorViewController> weakEditor = editor();
    std::weak_ptr<BTActionObjectEditorViewModel> weakModel = editor()->viewModel();
    ASSERT_TRUE(editor()->saveActionButton()->isEnabled());
    // A real mouse click, so a disabled Save would do nothing; the assertion above makes that case
    // fail first.
    QTest::mouseClick(editor()->saveActionButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(editor());
    EXPECT_TRUE(weakEditor.expired()) << "a dismissed editor is freed";
    EXPECT_TRUE(weakModel.expired()) << "with its view model";
  }
};

// Each save() below adds one action to the timer, which is why the count at the end is 8.
TEST_F(ActionEditorTest, SavesANewActionOfEveryKindWithItsOwnSettings) {
  // Named "Wake" so that the link's target menu, which leaves out the timer itself, can be checked
  // for exactly that title.
  auto alarm = makeObjects(0, 1)[0];
  alarm->setTitle("Wake");
  auto timer = makeObjects(1, 1)[0];
  timer->setTitle("Tea");
  // The list is opened for the timer, so every action saved in this test belongs to it.
  openList(timer);

  // A first editor is opened only to read the defaults, then cancelled.
  list_->addActionObject();
  settle();
  ASSERT_TRUE(editor());
  // The heading joins the fixed prefix and the object's title with " | ".
  EXPECT_EQ(editor()->windowTitleLabel()->text(), "Action Editor | Tea");
  EXPECT_EQ(titles(editor()->triggerSelectButton()),
            (QStringList{"upon starting", "upon finishing", "after a set time remains"}));
  // For this object the default trigger is the second of the three, so the duration row starts
  // hidden.
  EXPECT_EQ(editor()->triggerSelectButton()->selectedItem()->text(), "upon finishing");
  EXPECT_TRUE(editor()->triggerTimeDurationContainerView()->isHidden());
  // Cancelling here leaves no editor open, which newAction needs before it adds the next action.
  editor()->cancelAction();
  settle();

  // Finish alert: no sound, a message of its own.
  auto alert = newAction<DisplayAlertActionEditorView>("BTDisplayAlertAction");
  ASSERT_TRUE(alert);
  EXPECT_EQ(titles(alert->soundSelectButton()),
            (QStringList{"None", "System", "(more coming soon)"}));
  // The third sound item is shown but disabled, so it cannot be chosen.
  EXPECT_FALSE(alert->soundSelectButton()->items()[2]->isEnabled());
  // Tag -1 is the "None" item; the reopen test below reads -1 back as "None".
  chooseTag(alert->soundSelectButton(), -1);
  QTest::keyClicks(alert->customMessageField(), "Tea is ready");
  save();
  auto savedAlert = newestOf<BTDisplayAlertAction>(timer);
  ASSERT_TRUE(savedAlert);
  EXPECT_EQ(savedAlert->alertSoundType(), -1);
  EXPECT_EQ(savedAlert->alertCustomMessage(), "Tea is ready");
  // The list has one row after the first save, so it learned of the new action.
  EXPECT_EQ(list_->tableView()->numberOfRows(), 1) << "the list hears of the new action";

  // Custom message: complete only with a text; a cleared text is stored as none.
  auto message = newAction<CustomMessageActionEditorView>("BTCustomMessageAction");
  ASSERT_TRUE(message);
  // A custom message can only be saved once it has text.
  EXPECT_FALSE(editor()->saveActionButton()->isEnabled());
  QTest::keyClicks(message->customMessageField(), "Hi");
  EXPECT_TRUE(editor()->saveActionButton()->isEnabled());
  message->customMessageField()->selectAll();
  QTest::keyClick(message->customMessageField(), Qt::Key_Backspace);
  // Clearing the text leaves no value at all rather than an empty string, and Save is disabled
  // again.
  EXPECT_FALSE(message->actionBuilder()->customMessageValue().has_value());
  EXPECT_FALSE(editor()->saveActionButton()->isEnabled());
  QTest::keyClicks(message->customMessageField(), "Steep");
  // Mode tag 2 is stored as customMessageMode 2; the keyboard test below shows the "Speak" item
  // yields that same mode.
  chooseTag(message->modeSelectButton(), 2);
  save();
  auto savedMessage = newestOf<BTCustomMessageAction>(timer);
  ASSERT_TRUE(savedMessage);
  EXPECT_EQ(savedMessage->customMessageValue(), "Steep");
  EXPECT_EQ(savedMessage->customMessageMode(), 2);

  // Flash screen: the chosen colour with its opacity.
  auto flash = newAction<FlashScreenActionEditorView>("BTFlashScreenAction");
  ASSERT_TRUE(flash);
  // chooseColor stands for the user's pick in the colour well.
  flash->colorSelectionView()->chooseColor(QColor(255, 0, 0));
  save();
  auto savedFlash = newestOf<BTFlashScreenAction>(timer);
  ASSERT_TRUE(savedFlash);
  // The stored value is ARGB: 0xFF alpha for full opacity, then red 0xFF, green 0x00 and blue
  // 0x00.
  EXPECT_EQ(static_cast<std::uint32_t>(savedFlash->screenColorArgbValue()), 0xFFFF0000u);

  // Link: the targets leave out the timer itself; an alarm offers no Pause.
  auto link = newAction<LinkTimeObjectActionEditorView>("BTLinkTimeObjectAction");
  ASSERT_TRUE(link);
  // The only other object is the target; the builder takes it as its target without a choice being
  // made.
  EXPECT_EQ(titles(link->targetSelectButton()), QStringList{"Wake"});
  EXPECT_EQ(link->actionBuilder()->targetTimeObject(), alarm);
  // With an alarm as target only two link actions are offered, and the chosen tag, 3, is stored
  // unchanged.
  EXPECT_EQ(titles(link->actionSelectButton()), (QStringList{"Start", "Reset"}));
  chooseTag(link->actionSelectButton(), 3);
  save();
  auto savedLink = newestOf<BTLinkTimeObjectAction>(timer);
  ASSERT_TRUE(savedLink);
  EXPECT_EQ(savedLink->targetTimeObject(), alarm);
  EXPECT_EQ(savedLink->targetAction(), 3);

  // System event.
  auto event = newAction<SystemEventActionEditorView>("BTSystemEventAction");
  ASSERT_TRUE(event);
  EXPECT_EQ(titles(event->systemEventSelectionButton()),
            (QStringList{"Sleep", "Log Out", "Restart", "Shutdown"}));
  // The Test button is disabled while a system event is the kind.
  EXPECT_FALSE(editor()->testActionButton()->isEnabled()) << "system events are never tested";
  chooseTag(event->systemEventSelectionButton(), 3);
  save();
  ASSERT_TRUE(newestOf<BTSystemEventAction>(timer));
  EXPECT_EQ(newestOf<BTSystemEventAction>(timer)->systemEventType(), 3);

  // File: chosen in the file panel; a cancelled panel changes nothing.
  const std::string notes = (xdg_.root() / "notes.txt").string();
  std::ofstream(notes) << "milk";
  auto file = newAction<FileOperationActionEditorView>("BTFileOperationAction");
  ASSERT_TRUE(file);
  EXPECT_FALSE(editor()->saveActionButton()->isEnabled()) << "no file yet";
  // Both timers are queued before the modal panel opens and fire inside its event loop. After 50
  // ms the visible QFileDialog is rejected for an empty path, or gets the path typed into its name
  // field and is accepted. The 1500 ms watchdog rejects any message box the panel raised, so a
  // refused name fails the test instead of blocking it.
  const auto answerPanel = [](const std::string& path) {
    QTimer::singleShot(1500, [] {
      for (auto* box : tw::ui::test::visibleMessageBoxes()) {
        ADD_FAILURE() << "the file panel refused: " << box->text().toStdString();
        box->reject();
      }
    });
    QTimer::singleShot(50, [path] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<QFileDialog*>(w); panel && panel->isVisible()) {
          // An empty path means a cancelled panel.
          if (path.empty()) return panel->reject();
          // Typed into the name field, as a user would.
          if (auto* name = panel->findChild<QLineEdit*>("fileNameEdit"))
            name->setText(QString::fromStdString(path));
          return static_cast<QDialog*>(panel)->accept();
        }
    });
  };
  answerPanel("");
  // Opens the panel modally; the timers queued by answerPanel answer it.
  file->onBrowseFileSelected();
  settle();
  // A cancelled panel leaves the builder with no path.
  EXPECT_FALSE(file->actionBuilder()->fileFilepathValue().has_value());
  answerPanel(notes);
  file->onBrowseFileSelected();
  settle();
  // The label shows only the file's name, not the whole path.
  EXPECT_EQ(file->filepathValueLabel()->text(), "notes.txt");
  save();
  ASSERT_TRUE(newestOf<BTFileOperationAction>(timer));
  EXPECT_EQ(newestOf<BTFileOperationAction>(timer)->fileFilepathValue(), notes);

  // Application: quit, by its desktop entry.
  auto app = newAction<AppOperationActionEditorView>("BTAppOperationAction");
  ASSERT_TRUE(app);
  // Clicking the close button sets the builder's operation type to 2 at once.
  QTest::mouseClick(app->closeSelectButton(), Qt::LeftButton);
  EXPECT_EQ(app->actionBuilder()->appOperationType(), 2);
  // A null sender leaves the operation type as it was.
  app->onFileOperationSelected(nullptr);
  EXPECT_EQ(app->actionBuilder()->appOperationType(), 2) << "no sender changes nothing";
  // Setting the path on the builder directly is enough for the label to show the entry's file
  // name.
  app->actionBuilder()->setAppFilepathValue("/usr/share/applications/org.example.Notes.desktop");
  EXPECT_EQ(app->filepathValueLabel()->text(), "org.example.Notes.desktop");
  save();
  ASSERT_TRUE(newestOf<BTAppOperationAction>(timer));
  EXPECT_EQ(newestOf<BTAppOperationAction>(timer)->appOperationType(), 2);

  // Repeat: no settings of its own, fires only on finishing.
  list_->addActionObject();
  settle();
  chooseData(editor()->actionSelectButton(), QString("BTRepeatAction"));
  settle();
  EXPECT_TRUE(dynamic_cast<StaticBlankActionEditorView*>(editor()->shownDetailWidget()));
  // For Repeat only "upon finishing" is offered as a trigger.
  EXPECT_EQ(titles(editor()->triggerSelectButton()), QStringList{"upon finishing"});
  save();
  EXPECT_TRUE(newestOf<BTRepeatAction>(timer));
  // Alert, message, flash, link, system event, file, application and repeat make 8 actions, and
  // the list shows 8 rows.
  EXPECT_EQ(timer->actions().size(), 8u);
  EXPECT_EQ(list_->tableView()->numberOfRows(), 8);
  // The executor recorded nothing, so saving did not run any action.
  EXPECT_TRUE(executor().actions.empty()) << "saving runs nothing";
}

// Runs on the object the test calls a watch, whose triggers include a duration measured as time
// elapsed.
TEST_F(ActionEditorTest, DurationRowSaveRuleTestAndCancelOnAStopwatch) {
  auto watch = makeObjects(2, 1)[0];
  openList(watch);
  list_->addActionObject();
  settle();
  ASSERT_TRUE(editor());
  auto* ed = editor().get();
  EXPECT_FALSE(ed->actionSelectButton()->items().empty());
  // The Repeat kind is never listed for this object.
  for (QAction* item : ed->actionSelectButton()->items())
    EXPECT_NE(item->data().toString(), "BTRepeatAction") << "a stopwatch never repeats";
  EXPECT_EQ(titles(ed->triggerSelectButton()),
            (QStringList{"upon starting", "after a set time has elapsed"}));
  // "upon finishing" is not offered here, so the first trigger in the list becomes the selection.
  EXPECT_EQ(ed->triggerSelectButton()->selectedItem()->text(), "upon starting")
      << "finishing is not offered: the first kind becomes the selection";

  // The height before the duration row appears, compared after the row is shown.
  const int shortHeight = list_->editorWindow()->height();
  // Trigger data 3 shows the duration row; data 1, chosen later, hides it again.
  chooseData(ed->triggerSelectButton(), qlonglong{3});
  settle();
  EXPECT_FALSE(ed->triggerTimeDurationContainerView()->isHidden());
  EXPECT_GT(list_->editorWindow()->height(), shortHeight) << "the window grows for the row";
  EXPECT_FALSE(ed->saveActionButton()->isEnabled()) << "no duration yet";
  // Text with no leading digits gives 0, and a zero duration keeps Save disabled.
  QTest::keyClicks(ed->triggerTimeDurationField(), "abc");
  EXPECT_EQ(ed->viewModel()->triggerTimeDurationValue(), 0);
  EXPECT_FALSE(ed->saveActionButton()->isEnabled());
  ed->triggerTimeDurationField()->clear();
  // Only the leading integer counts: "7x" reads as 7, which is enough to enable Save.
  QTest::keyClicks(ed->triggerTimeDurationField(), "7x");
  EXPECT_EQ(ed->viewModel()->triggerTimeDurationValue(), 7) << "the text's integer value";
  EXPECT_TRUE(ed->saveActionButton()->isEnabled());
  ed->triggerTimeDurationField()->clear();
  QTest::keyClicks(ed->triggerTimeDurationField(), "90");
  EXPECT_EQ(ed->viewModel()->triggerTimeDurationValue(), 90);
  EXPECT_TRUE(ed->saveActionButton()->isEnabled());

  // Test runs an unsaved copy through the executor.
  ASSERT_TRUE(ed->testActionButton()->isEnabled());
  QTest::mouseClick(ed->testActionButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(executor().actions.size(), 1u);
  // The watch still has no actions, so testing stored nothing.
  EXPECT_TRUE(watch->actions().empty()) << "testing stores nothing";

  chooseData(ed->triggerSelectButton(), qlonglong{1});
  settle();
  EXPECT_TRUE(ed->triggerTimeDurationContainerView()->isHidden());

  // Escape cancels: nothing stored, the editor freed.
  std::weak_ptr<ActionsEditorViewController> weakEditor = editor();
  // Escape on the window cancels, just as the Cancel button does.
  QTest::keyClick(list_->editorWindow(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(editor());
  // The cancelled editor is freed too, not only hidden.
  EXPECT_TRUE(weakEditor.expired());
  EXPECT_TRUE(watch->actions().empty());
}

// Checks the window flags, the fixed size that follows the content, and cancelling through the
// close button.
TEST_F(ActionEditorTest, IsAFixedSizeDialogFittedToItsContentWhoseCloseButtonCancels) {
  auto watch = makeObjects(2, 1)[0];
  openList(watch);
  list_->addActionObject();
  settle();
  ASSERT_TRUE(editor());
  auto* window = qobject_cast<QDialog*>(list_->editorWindow());
  ASSERT_TRUE(window);
  // Its title bar is blank: assistive technologies read a dialog named by its heading.
  QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(window);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->role(), QAccessible::Dialog);
  EXPECT_FALSE(editor()->windowTitleLabel()->text().isEmpty());
  EXPECT_EQ(dialog->text(QAccessible::Name), editor()->windowTitleLabel()->text());
  // What a window manager reads as a fixed-size dialog: close only, no resize handle along the
  // bottom edge, no maximise; the content alone sizes it, and is never squeezed.
  EXPECT_FALSE(window->windowFlags() &
               (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(window->isSizeGripEnabled());
  // Min, max and actual size are the same, and expandedTo leaves the size unchanged only when it
  // is already at least the layout's minimum in both width and height, so no content is squeezed.
  const auto fittedAndFixed = [window](const char* when) {
    EXPECT_EQ(window->minimumSize(), window->size()) << when;
    EXPECT_EQ(window->maximumSize(), window->size()) << when;
    EXPECT_EQ(window->size().expandedTo(window->layout()->minimumSize()), window->size()) << when;
  };
  fittedAndFixed("opened");
  const int shortHeight = window->height();
  // Every kind in turn; settle(0.4) lets the window's fitting animation end before measuring.
  for (QAction* item : editor()->actionSelectButton()->items()) {
    editor()->actionSelectButton()->chooseItem(item);
    settle(0.4);
    // The kind's class name labels any failure.
    fittedAndFixed(item->data().toString().toUtf8().constData());
    // Every control named by its label, and no two alike.
    QStringList names;
    controlNames(dialog, names);
    // An empty name means an operable control left unnamed, and a set smaller than the list means
    // two controls share a name.
    EXPECT_FALSE(names.contains(QString())) << names.join("|").toStdString();
    EXPECT_EQ(names.size(), QSet<QString>(names.begin(), names.end()).size())
        << names.join("|").toStdString();
    // Only visible colour wells are checked, and their description must begin with a colour name
    // in words.
    for (QPushButton* button : window->findChildren<QPushButton*>())
      if (auto* well = dynamic_cast<tw::app::ColorWell*>(button); well && well->isVisible()) {
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(well)
                        ->text(QAccessible::Description)
                        .startsWith("red "))
            << "the colour is told in words";
      }
  }
  // A row that appears grows the window, which stays fixed through the slide.
  chooseData(editor()->triggerSelectButton(), qlonglong{3});
  settle(0.1);
  fittedAndFixed("sliding");
  settle(0.4);
  fittedAndFixed("with the duration row");
  EXPECT_GT(window->height(), shortHeight);

  // close() takes the window manager's close path, which must cancel: the editor is gone and
  // nothing is stored.
  window->close();
  settle();
  EXPECT_FALSE(editor()) << "closed by the window manager's button: cancelled";
  EXPECT_TRUE(watch->actions().empty());
}

// Runs `answer` on the first visible dialog of type T once the caller's modal loop has it open.
template <class T>
void whenOpen(std::function<void(T*)> answer) {
  QTimer::singleShot(50, [answer] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = dynamic_cast<T*>(w); dialog && dialog->isVisible()) return answer(dialog);
    ADD_FAILURE() << "no dialog open";
  });
}

// Uses the frame geometry, so the centre includes window decorations.
QPoint centreOf(const QWidget* w) { return w->frameGeometry().center(); }

TEST_F(ActionEditorTest, OpensOverItsWindowControlsHoldStillAcrossKindsAndChoosersAreUsable) {
  auto timer = makeObjects(1, 1)[0];
  makeObjects(0, 1);
  openList(timer);
  // Moves the list window away from the screen's corner, so an editor that opened at the corner
  // would fail the distance check.
  window_->setGeometry(120, 90, 600, 460);
  settle();
  list_->addActionObject();
  settle();
  ASSERT_TRUE(editor());
  // The two centres may differ by at most 40 pixels of Manhattan distance.
  EXPECT_LE((centreOf(list_->editorWindow()) - centreOf(window_.get())).manhattanLength(), 40)
      << "over the window it was opened from, not at the screen's corner";

  // The same place for the editor's own controls and for each kind's first field.
  auto* ed = editor().get();
  QWidget* root = ed->view();
  // Each set gathers the distinct values seen over all kinds; one value per set means nothing
  // moved.
  std::set<int> fieldX, triggerY, windowWidth;
  for (QAction* item : ed->actionSelectButton()->items()) {
    ed->actionSelectButton()->chooseItem(item);
    settle(0.4);  // the window's fitting animation
    // Each pop-up reads as one, named by what it chooses, its choice as its value.
    static const std::set<QString> labels = {
        "Action",    "Trigger",           "Sound",           "Mode", "Target", "Color", "Event",
        "Operation", "Action to perform", "Action on target"};
    for (auto* button : root->findChildren<QPushButton*>()) {
      auto* popUp = dynamic_cast<tw::app::PopUpButton*>(button);
      // Checks visibility relative to the editor's root, so pop-ups of hidden detail views are
      // skipped.
      if (!popUp || !popUp->isVisibleTo(root)) continue;
      QAccessibleInterface* read = QAccessible::queryAccessibleInterface(popUp);
      // Each pop-up reads as a combo box whose accessible value is the selected item's title.
      EXPECT_EQ(read->role(), QAccessible::ComboBox) << popUp->text().toStdString();
      EXPECT_TRUE(labels.count(read->text(QAccessible::Name)))
          << read->text(QAccessible::Name).toStdString();
      EXPECT_EQ(read->text(QAccessible::Value), popUp->text());
    }
    triggerY.insert(ed->triggerSelectButton()->mapTo(root, QPoint(0, 0)).y());
    windowWidth.insert(list_->editorWindow()->width());
    // The x of the first field in the shown kind's form; kinds with no form or no rows add
    // nothing.
    auto* form =
        ed->shownDetailWidget() ? ed->shownDetailWidget()->findChild<QFormLayout*>() : nullptr;
    if (form && form->rowCount() > 0)
      if (QLayoutItem* field = form->itemAt(0, QFormLayout::FieldRole); field && field->widget())
        fieldX.insert(field->widget()->mapTo(root, QPoint(0, 0)).x());
  }
  // Adds the action pop-up's own x, so every kind's fields must line up with the editor's column.
  fieldX.insert(ed->actionSelectButton()->mapTo(root, QPoint(0, 0)).x());
  EXPECT_EQ(fieldX.size(), 1u) << "one column for every kind's fields";
  EXPECT_EQ(triggerY.size(), 1u) << "the trigger row does not move";
  EXPECT_EQ(windowWidth.size(), 1u);

  // Applications are listed by their entries' names and the row names the chosen one so.
  const auto apps = xdg_.root() / "applications-test";
  std::filesystem::create_directories(apps / "sub");
  std::filesystem::create_directories(xdg_.root() / "other");
  // Each entry also carries an "[Action x]" group whose Name must not be taken as the
  // application's name.
  const auto entry = [](const std::filesystem::path& file, const std::string& body) {
    std::ofstream(file) << "[Desktop Entry]\nType=Application\n"
                        << body << "\n[Action x]\nName=No\n";
  };
  entry(apps / "fakeapp.desktop", "Name=Fake Notes\nIcon=notes");
  entry(apps / "sub" / "deep.desktop", "Name=deep tool");
  // NoDisplay=true keeps an entry out of the list.
  entry(apps / "hidden.desktop", "Name=Hidden\nNoDisplay=true");
  // Same file name as the entry in the first folder; only "Fake Notes" is listed, so the earlier
  // folder wins.
  entry(xdg_.root() / "other" / "fakeapp.desktop", "Name=Shadowed");
  entry(xdg_.root() / "other" / "zed.desktop", "Name=Zed");
  std::vector<std::string> names;
  for (const auto& app :
       ApplicationChooser::installedApplications({apps.string(), (xdg_.root() / "other").string()}))
    names.push_back(app.name);
  // The order ignores case: by plain byte order "Fake Notes" and "Zed" would come before "deep
  // tool". The entry in "sub" shows that subfolders are searched.
  EXPECT_EQ(names, (std::vector<std::string>{"deep tool", "Fake Notes", "Zed"}));

  chooseData(ed->actionSelectButton(), QString("BTAppOperationAction"));
  settle();
  auto app = std::dynamic_pointer_cast<AppOperationActionEditorView>(ed->viewModel()->detailView());
  ASSERT_TRUE(app);
  const std::string fake = (apps / "fakeapp.desktop").string();
  whenOpen<ApplicationChooser>([fake](ApplicationChooser* chooser) {
    EXPECT_GT(chooser->list()->count(), 0);
    // Listed from the applications folders, not one folder's files.
    EXPECT_TRUE(chooser->list()->findItems("*.desktop", Qt::MatchWildcard).isEmpty());
    // The list is replaced by one item whose Qt::UserRole + 1 data holds the entry's path, which
    // accept() then hands to the editor.
    chooser->list()->clear();
    auto* item = new QListWidgetItem("Fake Notes", chooser->list());
    item->setData(Qt::UserRole + 1, QString::fromStdString(fake));
    chooser->list()->setCurrentItem(item);
    chooser->accept();
  });
  app->onBrowseFileSelected();
  settle();
  // The row shows the entry's Name, not its file name.
  EXPECT_EQ(app->filepathValueLabel()->text(), "Fake Notes");
  app->actionBuilder()->setAppOperationType(1);
  // The description names the application by its entry name in quotes.
  EXPECT_EQ(BTActionObjectUtil::appOperationActionDescription(*app->actionBuilder()),
            "Launch application \"Fake Notes\"")
      << "the row names the application, not its file";

  // The file panel starts in a folder without naming it as the file to open.
  chooseData(ed->actionSelectButton(), QString("BTFileOperationAction"));
  settle();
  auto file =
      std::dynamic_pointer_cast<FileOperationActionEditorView>(ed->viewModel()->detailView());
  ASSERT_TRUE(file);
  // The panel must open on an existing folder with an empty name field, parented to the editor
  // window, and is then rejected.
  whenOpen<QFileDialog>([this](QFileDialog* panel) {
    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    EXPECT_TRUE(name && name->text().isEmpty()) << (name ? name->text().toStdString() : "");
    EXPECT_TRUE(QFileInfo(panel->directory().path()).isDir());
    EXPECT_EQ(panel->parentWidget(), list_->editorWindow()) << "over the editor";
    panel->reject();
  });
  file->onBrowseFileSelected();
  settle();
}

// Stored values the menus cannot show are replaced by ones they can, and a saved edit replaces the
// row in place.
TEST_F(ActionEditorTest, EditingFallsBackToWhatTheMenusCanShowAndReplacesTheRow) {
  auto alarm = makeObjects(0, 1)[0];
  auto timer = makeObjects(1, 1)[0];
  // No kind is given here; row 0 is later opened as a display-alert view.
  auto alert = addAction(timer, 0);
  // Sound type 5 has no menu item, so the editor shows "None" and its builder holds -1.
  alert->setAlertSoundType(5);
  auto link = addAction<BTLinkTimeObjectAction>(timer, 1);
  link->setTargetTimeObject(alarm);
  link->setTargetAction(2);
  auto repeat = addAction<BTRepeatAction>(timer, 2);
  openList(timer);

  list_->viewModel()->editObjectAtIndex(0);
  settle();
  ASSERT_TRUE(editor());
  auto alertView =
      std::dynamic_pointer_cast<DisplayAlertActionEditorView>(editor()->viewModel()->detailView());
  ASSERT_TRUE(alertView);
  EXPECT_EQ(alertView->soundSelectButton()->selectedItem()->text(), "None");
  EXPECT_EQ(alertView->actionBuilder()->alertSoundType(), -1);
  QTest::keyClicks(alertView->customMessageField(), "Edited");
  save();
  // Still three actions after saving, so the edit replaced the stored action instead of adding
  // one.
  EXPECT_EQ(timer->actions().size(), 3u) << "the edited action is replaced, not added to";
  auto edited = newestOf<BTDisplayAlertAction>(timer);
  ASSERT_TRUE(edited);
  // The same uuid shows that the saved object replaces the original in the list.
  EXPECT_EQ(edited->uuid(), alert->uuid());
  EXPECT_EQ(edited->alertCustomMessage(), "Edited");
  // The row's bound view model must point at the saved object, not at the object that was opened
  // for editing.
  auto* cell = list_->tableView()->viewAtRow(0);
  auto* bindable = dynamic_cast<BTBindable*>(cell);
  ASSERT_TRUE(bindable);
  EXPECT_EQ(
      std::dynamic_pointer_cast<BTActionObjectViewModel>(bindable->viewModel())->actionObject(),
      edited)
      << "the row shows the saved action";

  list_->viewModel()->editObjectAtIndex(1);
  settle();
  auto linkView = std::dynamic_pointer_cast<LinkTimeObjectActionEditorView>(
      editor()->viewModel()->detailView());
  ASSERT_TRUE(linkView);
  EXPECT_EQ(titles(linkView->actionSelectButton()), (QStringList{"Start", "Reset"}));
  // The stored link action 2 is not offered for an alarm target, so the builder falls back to 1.
  EXPECT_EQ(linkView->actionBuilder()->targetAction(), 1) << "Pause is not offered for an alarm";
  editor()->cancelAction();
  settle();
  // Cancelling leaves the stored link action at its saved value, 2.
  EXPECT_EQ(link->targetAction(), 2) << "cancelled: the stored action is untouched";

  list_->viewModel()->editObjectAtIndex(2);
  settle();
  ASSERT_TRUE(editor());
  // Repeat opens on the stored object with the blank detail view.
  EXPECT_EQ(editor()->actionObject(), repeat);
  EXPECT_TRUE(dynamic_cast<StaticBlankActionEditorView*>(editor()->shownDetailWidget()));
  editor()->cancelAction();
  settle();
}

// Each kind is saved with values, then reopened row by row and checked against them.
TEST_F(ActionEditorTest, ReopensASavedActionOfEveryKindShowingWhatWasSaved) {
  const auto timers = makeObjects(1, 2);
  const auto& timer = timers[0];
  const auto& other = timers[1];
  timer->setTitle("Tea");
  other->setTitle("Eggs");
  auto alert = addAction(timer, 0);
  alert->setAlertSoundType(-1);
  alert->setAlertCustomMessage("Ready");
  auto message = addAction<BTCustomMessageAction>(timer, 1);
  message->setCustomMessageValue("Steep");
  message->setCustomMessageMode(2);
  auto flash = addAction<BTFlashScreenAction>(timer, 2);
  // Reopened as QColor(0, 255, 0): alpha 0xFF, red 0x00, green 0xFF, blue 0x00.
  flash->setScreenColorArgbValue(0xFF00FF00);
  auto link = addAction<BTLinkTimeObjectAction>(timer, 3);
  link->setTargetTimeObject(other);
  link->setTargetAction(2);
  auto event = addAction<BTSystemEventAction>(timer, 4);
  event->setSystemEventType(2);
  auto file = addAction<BTFileOperationAction>(timer, 5);
  file->setFileFilepathValue("/tmp/notes.txt");
  auto launch = addAction<BTAppOperationAction>(timer, 6);
  launch->setAppOperationType(BTAppOperationActionProtocol::kAppOperationLaunch);
  launch->setAppFilepathValue("/usr/share/applications/org.example.Notes.desktop");
  auto quit = addAction<BTAppOperationAction>(timer, 7);
  quit->setAppOperationType(BTAppOperationActionProtocol::kAppOperationQuit);
  quit->setAppFilepathValue("/usr/share/applications/org.example.Mail.desktop");
  openList(timer);

  // A template lambda: the null View* argument only carries the type to cast the detail view to.
  // It returns null when no editor opened or the view is of another kind.
  const auto reopen = [&]<class View>(int row, View*) -> std::shared_ptr<View> {
    list_->viewModel()->editObjectAtIndex(row);
    settle();
    EXPECT_TRUE(editor()) << "row " << row;
    if (!editor()) return nullptr;
    auto view = std::dynamic_pointer_cast<View>(editor()->viewModel()->detailView());
    EXPECT_TRUE(view) << "row " << row << " opens its own kind's controls";
    return view;
  };
  // Does nothing when no editor is open, so a failed reopen does not also fail the cancel.
  const auto close = [&] {
    if (!editor()) return;
    editor()->cancelAction();
    settle();
  };

  if (auto v = reopen(0, static_cast<DisplayAlertActionEditorView*>(nullptr))) {
    EXPECT_EQ(v->soundSelectButton()->selectedItem()->text(), "None");
    EXPECT_EQ(v->customMessageField()->text(), "Ready");
  }
  close();
  if (auto v = reopen(1, static_cast<CustomMessageActionEditorView*>(nullptr))) {
    EXPECT_EQ(v->customMessageField()->text(), "Steep");
    EXPECT_EQ(tw::app::PopUpButton::tagOf(v->modeSelectButton()->selectedItem()), 2);
  }
  close();
  if (auto v = reopen(2, static_cast<FlashScreenActionEditorView*>(nullptr))) {
    EXPECT_EQ(v->colorSelectionView()->color(), QColor(0, 255, 0));
  }
  close();
  if (auto v = reopen(3, static_cast<LinkTimeObjectActionEditorView*>(nullptr))) {
    EXPECT_EQ(v->targetSelectButton()->selectedItem()->text(), "Eggs");
    EXPECT_EQ(tw::app::PopUpButton::tagOf(v->actionSelectButton()->selectedItem()), 2);
  }
  close();
  if (auto v = reopen(4, static_cast<SystemEventActionEditorView*>(nullptr))) {
    EXPECT_EQ(v->systemEventSelectionButton()->selectedItem()->text(), "Log Out");
  }
  close();
  if (auto v = reopen(5, static_cast<FileOperationActionEditorView*>(nullptr))) {
    EXPECT_EQ(v->filepathValueLabel()->text(), "notes.txt");
  }
  close();
  if (auto v = reopen(6, static_cast<AppOperationActionEditorView*>(nullptr))) {
    EXPECT_TRUE(v->openSelectButton()->isChecked()) << "a launch reopens as launch";
    EXPECT_FALSE(v->closeSelectButton()->isChecked());
    EXPECT_EQ(v->filepathValueLabel()->text(), "org.example.Notes.desktop");
  }
  close();
  if (auto v = reopen(7, static_cast<AppOperationActionEditorView*>(nullptr))) {
    EXPECT_TRUE(v->closeSelectButton()->isChecked()) << "a quit reopens as quit";
    EXPECT_FALSE(v->openSelectButton()->isChecked());
  }
  close();
  // Reopening selects the model's values from code, which runs no selection handler, so nothing
  // stored changes.
  EXPECT_EQ(launch->appOperationType(), BTAppOperationActionProtocol::kAppOperationLaunch)
      << "reopening changes nothing stored";
  EXPECT_EQ(quit->appOperationType(), BTAppOperationActionProtocol::kAppOperationQuit);
}

// With only one object there is nothing to link to, so the target menu is empty and the builder
// has no target.
TEST_F(ActionEditorTest, ALinkOfTheOnlyObjectHasNoTargetAndCannotBeSaved) {
  auto timer = makeObjects(1, 1)[0];
  openList(timer);
  list_->addActionObject();
  settle();
  chooseData(editor()->actionSelectButton(), QString("BTLinkTimeObjectAction"));
  settle();
  auto view = std::dynamic_pointer_cast<LinkTimeObjectActionEditorView>(
      editor()->viewModel()->detailView());
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->targetSelectButton()->items().empty());
  EXPECT_FALSE(view->actionBuilder()->targetTimeObject());
  EXPECT_FALSE(view->shouldSave());
  EXPECT_FALSE(editor()->saveActionButton()->isEnabled());
  // Calling saveAction directly, past the disabled button, still stores nothing.
  editor()->saveAction();
  settle();
  EXPECT_TRUE(timer->actions().empty());
  // Switching kinds and back shows the builder's values again.
  chooseData(editor()->actionSelectButton(), QString("BTCustomMessageAction"));
  auto message =
      std::dynamic_pointer_cast<CustomMessageActionEditorView>(editor()->viewModel()->detailView());
  ASSERT_TRUE(message);
  QTest::keyClicks(message->customMessageField(), "Kept");
  chooseData(editor()->actionSelectButton(), QString("BTFlashScreenAction"));
  chooseData(editor()->actionSelectButton(), QString("BTCustomMessageAction"));
  message =
      std::dynamic_pointer_cast<CustomMessageActionEditorView>(editor()->viewModel()->detailView());
  ASSERT_TRUE(message);
  EXPECT_EQ(message->customMessageField()->text(), "Kept");
  editor()->cancelAction();
  settle();
}

// Walks the focus with Tab from the editor's first field until it comes back.
std::vector<QWidget*> tabWalk(QWidget* first) {
  std::vector<QWidget*> walk;
  first->setFocus(Qt::TabFocusReason);
  for (int i = 0; i < 20; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    if (!now || now == first) break;
    walk.push_back(now);
  }
  return walk;
}

// Covers opening focus, Down stepping through items, Tab order, and Return saving from a field or
// pressing a focused button.
TEST_F(ActionEditorTest, WorksByKeyboardFromItsFirstFieldThroughTheRowsInOrderToSave) {
  auto timer = makeObjects(1, 1)[0];
  openList(timer);
  list_->addActionObject();
  settle();
  ASSERT_TRUE(editor());
  auto* ed = editor().get();
  QWidget* window = list_->editorWindow();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  // Focus starts on the action pop-up, not on the window's background.
  EXPECT_EQ(QApplication::focusWidget(), ed->actionSelectButton())
      << "opens on its first field, not on the empty background";

  // The kind by arrow keys, then Tab to the mode, "Display and Speak" by keys, Tab to the message,
  // type, Return: saved as chosen, the mode's pop-up left alone.
  for (int i = 0; i < 12 && ed->actionSelectButton()->selectedItem()->data() !=
                                QVariant(QString("BTCustomMessageAction"));
       ++i)
    QTest::keyClick(ed->actionSelectButton(), Qt::Key_Down);
  settle(0.4);
  auto message =
      std::dynamic_pointer_cast<CustomMessageActionEditorView>(ed->viewModel()->detailView());
  ASSERT_TRUE(message);
  // Two Tabs go from the action pop-up through the trigger to the mode pop-up.
  QTest::keyClick(ed->actionSelectButton(), Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), message->modeSelectButton());
  // Two Down presses from the starting mode reach "Display and Speak", stored below as mode 3.
  QTest::keyClick(message->modeSelectButton(), Qt::Key_Down);
  QTest::keyClick(message->modeSelectButton(), Qt::Key_Down);
  EXPECT_EQ(message->modeSelectButton()->text(), "Display and Speak");
  QTest::keyClick(message->modeSelectButton(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), message->customMessageField());
  QTest::keyClicks(message->customMessageField(), "Tea is ready");

  // Tab goes down the rows as they are shown, then along the buttons.
  const std::vector<QWidget*> expected = {
      ed->triggerSelectButton(), message->modeSelectButton(), message->customMessageField(),
      ed->testActionButton(),    ed->cancelActionButton(),    ed->saveActionButton()};
  // The order runs down the rows as shown, then Test, Cancel and Save.
  EXPECT_EQ(tabWalk(ed->actionSelectButton()), expected);

  QTest::mouseClick(message->customMessageField(), Qt::LeftButton);
  QPointer<QMenu> modeMenu = message->modeSelectButton()->itemMenu();
  // Return in the field goes to the window, which presses its default Save button; the mode
  // pop-up's menu must stay closed.
  QTest::keyClick(message->customMessageField(), Qt::Key_Return);
  EXPECT_FALSE(modeMenu && modeMenu->isVisible()) << "the mode's pop-up opened again";
  settle();
  EXPECT_FALSE(editor()) << "Return in a field saves";
  auto saved = newestOf<BTCustomMessageAction>(timer);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->customMessageMode(), 3);
  EXPECT_EQ(saved->customMessageValue(), "Tea is ready");

  // The same with the mouse: the mode from its menu, a click in the field, Return.
  list_->addActionObject();
  settle();
  ASSERT_TRUE(editor());
  chooseData(editor()->actionSelectButton(), QString("BTCustomMessageAction"));
  settle(0.4);
  message =
      std::dynamic_pointer_cast<CustomMessageActionEditorView>(editor()->viewModel()->detailView());
  ASSERT_TRUE(message);
  QTest::mouseClick(message->modeSelectButton(), Qt::LeftButton);
  QMenu* menu = message->modeSelectButton()->itemMenu();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  // The item at index 1 is "Speak", stored below as mode 2.
  QAction* speak = message->modeSelectButton()->items().at(1);
  // Clicks the item's centre inside the open menu, as a mouse user would.
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(speak).center());
  settle();
  EXPECT_EQ(message->modeSelectButton()->text(), "Speak");
  QTest::mouseClick(message->customMessageField(), Qt::LeftButton);
  QTest::keyClicks(message->customMessageField(), "Steeped");
  EXPECT_EQ(QApplication::focusWidget(), message->customMessageField());
  EXPECT_TRUE(editor()->saveActionButton()->isEnabled());
  // Save is the dialog's default button, which is why Return in the field presses it.
  EXPECT_TRUE(editor()->saveActionButton()->isDefault());
  QTest::keyClick(message->customMessageField(), Qt::Key_Return);
  settle();
  EXPECT_FALSE(editor());
  saved = newestOf<BTCustomMessageAction>(timer);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->customMessageMode(), 2);

  // Return on a focused button presses it, here Cancel.
  list_->addActionObject();
  settle();
  ASSERT_TRUE(editor());
  // Focused by Tab, Return presses Cancel instead of the default Save, so the count stays at 2.
  editor()->cancelActionButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(editor()->cancelActionButton(), Qt::Key_Return);
  settle();
  EXPECT_FALSE(editor());
  EXPECT_EQ(timer->actions().size(), 2u);
}

// The pop-ups the editor shows, top to bottom, by what they choose.
std::vector<tw::app::PopUpButton*> shownPopUps(QWidget* root) {
  // Only pop-ups visible under `root` are collected.
  std::vector<tw::app::PopUpButton*> shown;
  for (auto* button : root->findChildren<QPushButton*>())
    if (auto* popUp = dynamic_cast<tw::app::PopUpButton*>(button);
        popUp && popUp->isVisibleTo(root))
      shown.push_back(popUp);
  // stable_sort keeps findChildren order for pop-ups at the same height.
  std::stable_sort(shown.begin(), shown.end(), [root](QWidget* a, QWidget* b) {
    return a->mapTo(root, QPoint(0, 0)).y() < b->mapTo(root, QPoint(0, 0)).y();
  });
  return shown;
}

// Returns the accessible name, which the tests use to find pop-ups by their labels.
QString nameOf(QWidget* w) {
  return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
}

// Return and Enter on a closed pop-up act as they do in a field, and only the opening keys show
// the list.
TEST_F(ActionEditorTest, ReturnOnAClosedPopUpPressesSaveAndTheListOpensByItsOwnKeys) {
  auto timer = makeObjects(1, 1)[0];
  openList(timer);
  // Focuses the editor's pop-up `name` in its active window and presses `key` there.
  const auto pressOn = [this](const QString& name, Qt::Key key,
                              Qt::KeyboardModifiers modifiers = {}) -> tw::app::PopUpButton* {
    // Qt's offscreen platform leaves the activation with a list that closed, where a desktop
    // hands it back to the window.
    QApplication::setActiveWindow(list_->editorWindow());
    // Keys must reach the editor's window, so its activation is waited for before the focus is
    // set.
    EXPECT_TRUE(QTest::qWaitForWindowActive(list_->editorWindow()));
    tw::app::PopUpButton* popUp = nullptr;
    // Finds the pop-up by accessible name; with duplicates, the lowest one wins.
    for (auto* each : shownPopUps(editor()->view()))
      if (nameOf(each) == name) popUp = each;
    if (!popUp) return nullptr;
    popUp->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(QApplication::focusWidget(), popUp) << name.toStdString();
    // Enter is sent with KeypadModifier, as from the numeric keypad.
    QTest::keyClick(QApplication::focusWidget(), key,
                    key == Qt::Key_Enter ? modifiers | Qt::KeypadModifier : modifiers);
    return popUp;
  };

  // Save disabled (a link with nothing to link to): Return on every pop-up does nothing at all.
  list_->addActionObject();
  settle();
  ASSERT_TRUE(editor());
  chooseData(editor()->actionSelectButton(), QString("BTLinkTimeObjectAction"));
  settle();
  ASSERT_FALSE(editor()->saveActionButton()->isEnabled());
  // With Save disabled, Return on each pop-up changes nothing: no list opens and the editor stays.
  for (const char* name : {"Action", "Trigger", "Action on target", "Target"}) {
    auto* popUp = pressOn(name, Qt::Key_Return);
    ASSERT_TRUE(popUp) << name;
    EXPECT_FALSE(popUp->itemMenu()->isVisible()) << name << ": the list opened";
    settle();
    ASSERT_TRUE(editor()) << name << ": the editor went";
  }
  editor()->cancelAction();
  settle();
  EXPECT_TRUE(timer->actions().empty());

  // Save enabled: Return or Enter on each kind's every pop-up saves, as in a field, and opens
  // no list.
  makeObjects(1, 1);
  struct Case {
    const char* kind;
    QStringList popUps;
  };
  // 3 + 3 + 2 + 4 + 3 = 15 pop-up cases, each of which saves one action.
  const Case cases[] = {
      {"BTDisplayAlertAction", {"Action", "Trigger", "Sound"}},
      {"BTCustomMessageAction", {"Action", "Trigger", "Mode"}},
      {"BTRepeatAction", {"Action", "Trigger"}},
      {"BTLinkTimeObjectAction", {"Action", "Trigger", "Action on target", "Target"}},
      {"BTSystemEventAction", {"Action", "Trigger", "Event"}},
  };
  std::size_t stored = 0;
  for (const Case& c : cases)
    for (const QString& name : c.popUps) {
      SCOPED_TRACE(std::string(c.kind) + " " + name.toStdString());
      list_->addActionObject();
      settle();
      ASSERT_TRUE(editor());
      chooseData(editor()->actionSelectButton(), QString(c.kind));
      settle();
      QStringList shown;
      for (auto* each : shownPopUps(editor()->view())) shown << nameOf(each);
      // The shown pop-ups, top to bottom, must match the case's list exactly.
      EXPECT_EQ(shown.join("|").toStdString(), c.popUps.join("|").toStdString());
      // A message has to have its text before it may be saved.
      editor()->viewModel()->actionBuilder()->setCustomMessageValue("Tea");
      settle();
      ASSERT_TRUE(editor()->saveActionButton()->isEnabled());
      QPointer<QMenu> menu;
      // Even counts press Return and odd ones Enter, so both keys are tried across the cases.
      auto* popUp = pressOn(name, stored % 2 ? Qt::Key_Enter : Qt::Key_Return);
      ASSERT_TRUE(popUp);
      menu = popUp->itemMenu();
      EXPECT_FALSE(menu && menu->isVisible()) << "the list opened";
      settle();
      EXPECT_FALSE(editor()) << "not saved";
      // Cancels a leftover editor, so the next case starts from a fresh one.
      if (editor()) {
        editor()->cancelAction();
        settle();
      }
      // Each case adds exactly one action, of the case's kind.
      ASSERT_EQ(timer->actions().size(), ++stored);
      EXPECT_EQ(timer->actions().back()->className(), c.kind);
    }

  // Space, Alt+Down and F4 open the list; Return there picks the item and closes the list, and
  // saves nothing.
  list_->addActionObject();
  settle();
  ASSERT_TRUE(editor());
  const auto triggers = editor()->triggerSelectButton()->items();
  ASSERT_GE(triggers.size(), 2u);
  const std::pair<Qt::Key, Qt::KeyboardModifiers> opens[] = {{Qt::Key_Space, Qt::NoModifier},
                                                             {Qt::Key_Down, Qt::AltModifier},
                                                             {Qt::Key_F4, Qt::NoModifier}};
  for (const auto& [key, modifiers] : opens) {
    SCOPED_TRACE(QKeySequence(key | modifiers).toString().toStdString());
    // Resets to the first trigger each round, so the later check can show Down then Return moved
    // the selection.
    editor()->triggerSelectButton()->chooseItem(triggers[0]);
    settle();
    auto* popUp = pressOn("Trigger", key, modifiers);
    ASSERT_EQ(popUp, editor()->triggerSelectButton());
    QMenu* menu = popUp->itemMenu();
    // Waits until the menu is visible; the key must have opened the menu, not changed the choice.
    ASSERT_TRUE(tw::ui::test::runUntil([menu] { return menu->isVisible(); })) << "no list";
    EXPECT_EQ(popUp->selectedItem(), triggers[0]) << "the key chose instead of opening";
    // Down and Return inside the menu pick the next trigger and close the menu without saving.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_TRUE(tw::ui::test::runUntil([menu] { return !menu->isVisible(); })) << "still open";
    settle();
    ASSERT_TRUE(editor()) << "saved";
    EXPECT_EQ(popUp->selectedItem(), triggers[1]);
  }
  editor()->cancelAction();
  settle();
  // No action is added by the opening-key rounds.
  EXPECT_EQ(timer->actions().size(), stored);
}

TEST_F(ActionEditorTest,
       TheApplicationChooserSelectsTheFirstMatchAsTheSearchNarrowsAndReturnPicksIt) {
  // Entries are written into the user's applications folder, which the chooser reads.
  const std::filesystem::path apps =
      QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation).toStdString();
  std::filesystem::create_directories(apps);
  // Each file name drops the first four characters, e.g. "Qzx Notes" becomes "Notes.desktop".
  for (const char* name : {"Qzx Paint", "Qzx Notes", "Qzx Notebook"})
    std::ofstream(apps / (std::string(name).substr(4) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=true\n";
  auto timer = makeObjects(1, 1)[0];
  openList(timer);
  auto app = newAction<AppOperationActionEditorView>("BTAppOperationAction");
  ASSERT_TRUE(app);

  // Typed into the search as the chooser opens; what each step leaves selected, then Return.
  QStringList selected;
  // Runs inside the chooser's modal loop once it is visible.
  whenOpen<ApplicationChooser>([&selected](ApplicationChooser* chooser) {
    // The chooser is never left open, whatever the keys did.
    QTimer::singleShot(2000, chooser, [chooser] {
      ADD_FAILURE() << "Return left the chooser open";
      chooser->reject();
    });
    ASSERT_TRUE(QTest::qWaitForWindowActive(chooser));
    ASSERT_EQ(QApplication::focusWidget(), chooser->filterField()) << "the search has the keys";
    // The current item's text, or "none" when there is none or it is hidden by the filter.
    const auto current = [chooser] {
      QListWidgetItem* item = chooser->list()->currentItem();
      return item && !item->isHidden() ? item->text() : QString("none");
    };
    // "qzx" and "qzx no" both leave "Qzx Notebook" first, since "Noteb" sorts before "Notes"; "qzx
    // notes" leaves only "Qzx Notes". Return then picks it.
    for (const char* typed : {"qzx", " no", "tes"}) {
      QTest::keyClicks(QApplication::focusWidget(), typed);
      selected << current();
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  });
  app->onBrowseFileSelected();
  settle();
  EXPECT_EQ(selected.join("|").toStdString(), "Qzx Notebook|Qzx Notebook|Qzx Notes");
  // The picked entry's path is stored, while the label shows its Name.
  EXPECT_EQ(app->actionBuilder()->appFilepathValue(), (apps / "Notes.desktop").string());
  EXPECT_EQ(app->filepathValueLabel()->text(), "Qzx Notes");
  editor()->cancelAction();
  settle();
}

TEST_F(ActionEditorTest, FitsItsContentAfterEveryKindAndALongTitleNeverWidensIt) {
  auto timer = makeObjects(1, 1)[0];
  timer->setTitle("Tea");
  auto other = makeObjects(1, 1)[0];
  other->setTitle("Coffee");
  openList(timer);
  list_->addActionObject();
  settle();
  ASSERT_TRUE(editor());
  QWidget* window = list_->editorWindow();
  const int shortWidth = window->width();

  // Each kind's height is the same whether the kind before it had more rows or fewer.
  std::map<QString, int> down, up;
  auto items = editor()->actionSelectButton()->items();
  for (QAction* item : items) {
    editor()->actionSelectButton()->chooseItem(item);
    settle(0.4);
    down[item->data().toString()] = window->height();
  }
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    editor()->actionSelectButton()->chooseItem(*it);
    settle(0.4);
    up[(*it)->data().toString()] = window->height();
  }
  EXPECT_EQ(down, up) << "no strip left over from a taller kind";
  editor()->cancelAction();
  settle();

  // A 300-character title: the heading is cut, whole in its tool tip and accessible name, and the
  // window, the link's targets among its rows, keeps its width.
  const std::string title = std::string(150, 'W') + " " + std::string(149, 'w');
  other->setTitle(title);
  timer->setTitle(title);
  list_->addActionObject();
  settle();
  ASSERT_TRUE(editor());
  window = list_->editorWindow();
  // The heading is cut on screen, while its text and accessible name stay whole.
  auto* heading = dynamic_cast<ElidingLabel*>(editor()->windowTitleLabel());
  ASSERT_TRUE(heading);
  EXPECT_TRUE(heading->isElided());
  EXPECT_EQ(heading->text().toStdString(), "Action Editor | " + title);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(heading)->text(QAccessible::Name).toStdString(),
            "Action Editor | " + title);
  // The tool tip is compared only after a repaint.
  heading->repaint();
  EXPECT_EQ(heading->toolTip(), heading->text());
  // The long title does not widen the window, not even once the link kind lists the long-named
  // target.
  EXPECT_EQ(window->width(), shortWidth);
  chooseData(editor()->actionSelectButton(), QString("BTLinkTimeObjectAction"));
  settle(0.4);
  auto link = std::dynamic_pointer_cast<LinkTimeObjectActionEditorView>(
      editor()->viewModel()->detailView());
  ASSERT_TRUE(link);
  EXPECT_EQ(window->width(), shortWidth);
  // The whole frame must lie inside the screen's available area, so Save and Cancel can be
  // reached.
  const QRect screen = window->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(window->frameGeometry())) << "Save and Cancel on the screen";
  editor()->cancelAction();
  settle();
}

}  // namespace
