// The value popovers against real editing view models: clamped edits shown back, disabled while
// running, the header following renames, the meridiem switch, weekday buttons and the hour range
// of the clock setting; closing a popover saves its edits.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include "app/Source/ActionsList/ITSwitch.h"
#include "app/Source/Controls/ElidingLabel.h"
#include "app/Source/MasterList/MasterListAlarmEditingPopover.h"
#include "core/Source/Model/BTSettableTimeObject.h"
#include "core/Source/Model/BTTimeSetting.h"
#include "core/Source/Services/BTDefaultCoreDataProvider.h"
#include "core/Source/Timing/BTTimeObjectControlViewModel.h"
#include "core/Source/Timing/BTTimingController.h"
#include "core/Source/ViewModels/BTAlarmListItemEditingViewModel.h"
#include "core/testsupport/ViewModelTestSupport.h"
#include "platform/inject/Injection.h"
#include "platform/ui/Application.h"
#include "platform/ui/testsupport/UiTestSupport.h"

namespace {

// Sets up the test application before the view-model fixture, so widgets can be built in every
// test.
class EditingPopoverTest : public tw::test::ViewModelTest {
 protected:
  void SetUp() override {
    tw::ui::test::application();
    ViewModelTest::SetUp();
  }
  std::shared_ptr<BTTimeSetting> time(const std::shared_ptr<BTTimeObject>& object) {
    return std::dynamic_pointer_cast<BTSettableTimeObject>(object)->time();
  }
  // setText alone does not emit textEdited, so the signal is emitted by hand to look like the user
  // typing, which is what the fields' listeners follow.
  static void type(QLineEdit* field, const char* text) {
    field->setText(text);
    Q_EMIT field->textEdited(text);
  }
};

TEST_F(EditingPopoverTest, TimerFieldsClampThroughTheViewModelAndLockWhileRunning) {
  auto timer = makeObjects(1, 1)[0];
  time(timer)->setMinute(5);
  std::unique_ptr<tw::Popover> popover(
      MasterListItemEditingPopover::popoverWithTimeObject<MasterListItemEditingPopover>(timer));
  auto controller =
      std::dynamic_pointer_cast<MasterListItemEditingPopover>(popover->contentViewController());
  EXPECT_EQ(controller->minutesField()->text(), "05");
  EXPECT_EQ(controller->titleLabel()->text(), "Edit 0");
  // 75 is past the minute range. The object keeps 59, and the field is rewritten to show the
  // clamped value rather than what was typed.
  type(controller->minutesField(), "75");
  EXPECT_EQ(time(timer)->minute(), 59);
  EXPECT_EQ(controller->minutesField()->text(), "59") << "the field shows the clamped value";
  // The plus action reads the shown hour, adds one and sets the text with textEdited, so the step
  // reaches the object like typing.
  controller->hoursField()->onTimeValuePlusAction();
  EXPECT_EQ(time(timer)->hour(), 1) << "steps reach the object as edits";
  timer->setTitle("Tea");
  EXPECT_EQ(controller->titleLabel()->text(), "Edit Tea");
  // A long title is cut to the popover, which the fields size.
  const int width = popover->sizeHint().width();
  // 1 << 20 is 1,048,576 characters. The popover's width hint must not grow, because the fields
  // set the width and the header is cut to fit.
  timer->setTitle(std::string(1 << 20, 'x'));
  EXPECT_EQ(popover->sizeHint().width(), width);
  auto* header = dynamic_cast<ElidingLabel*>(controller->titleLabel());
  ASSERT_TRUE(header);
  // Gives the header its final width from the popover's size hint before elision is checked.
  header->window()->resize(popover->sizeHint());
  EXPECT_TRUE(header->isElided());
  timer->setTitle("Tea");

  EXPECT_TRUE(controller->secondsField()->isEnabled());
  // Starts the timer through its timing control. The pump lets the running state reach the
  // popover, which then disables the fields.
  tw::defaultComponentForType<BTTimingController>()->timingControlForTimingObject(timer)->start();
  pump();
  EXPECT_FALSE(controller->secondsField()->isEnabled());
}

TEST_F(EditingPopoverTest, ClosingThePopoverSavesItsEditsAtOnce) {
  auto timer = makeObjects(1, 1)[0];
  // Saving first leaves the context with no pending changes, so hasChanges below reflects only the
  // typing.
  tw::defaultCoreDataProvider()->save();
  auto context = tw::defaultCoreDataProvider()->objectContext();
  auto* popover =
      MasterListItemEditingPopover::popoverWithTimeObject<MasterListItemEditingPopover>(timer);
  // Closing uses deferred deletion, so the guard tells whether the popover still exists at the
  // end.
  QPointer<tw::Popover> alive(popover);  // a closed popover deletes itself on a later turn
  popover->show();
  auto controller =
      std::dynamic_pointer_cast<MasterListItemEditingPopover>(popover->contentViewController());
  type(controller->minutesField(), "12");
  pump();
  EXPECT_TRUE(context->hasChanges()) << "typing waits while the popover is open";
  popover->close();
  pump();
  EXPECT_FALSE(context->hasChanges());
  EXPECT_EQ(time(timer)->minute(), 12);
  // If the deferred delete has already run, the guard is null and deleting null does nothing.
  delete alive.data();
}

TEST_F(EditingPopoverTest, AlarmMeridiemWeekdaysAndHourRangeFollowTheClockSetting) {
  auto alarm = makeObjects(0, 1)[0];
  // In 12-hour mode, hour 9 is shown as 9 with the morning half.
  time(alarm)->setHour(9);
  settings_->generalBundle()->setUseMilitaryTime(false);
  std::unique_ptr<tw::Popover> popover(
      MasterListItemEditingPopover::popoverWithTimeObject<MasterListAlarmEditingPopover>(alarm));
  auto controller =
      std::dynamic_pointer_cast<MasterListAlarmEditingPopover>(popover->contentViewController());
  ASSERT_TRUE(controller->alarmViewModel());
  EXPECT_EQ(controller->hoursRange(), std::make_pair(1, 12));
  EXPECT_FALSE(controller->meridiemSegmentView()->isHidden());
  EXPECT_TRUE(controller->secondsSegmentView()->isHidden());
  const QString am = controller->meridiemField()->text();
  controller->meridiemFieldClicked();
  // Switching the half adds 12 hours: 9 in the morning becomes 21.
  EXPECT_EQ(time(alarm)->hour(), 21);
  EXPECT_NE(controller->meridiemField()->text(), am);

  auto model = controller->alarmViewModel();
  const bool monday = model->mondaySetting();
  // Flips Sunday only. Monday is read beforehand to show that the other days keep their values.
  controller->weekdayButtons()[0]->setChecked(!model->sundaySetting());
  EXPECT_EQ(model->sundaySetting(), controller->weekdayButtons()[0]->isChecked());
  EXPECT_EQ(model->mondaySetting(), monday) << "other days keep their values";
  QObject stranger;
  // A sender that is none of the weekday buttons; the test only needs this call to return.
  controller->weekdaySettingChanged(&stranger);
  // The seven one-letter buttons are told apart by their names.
  EXPECT_TRUE(tw::ui::test::unnamedControls(popover.get()).empty());
  // Index 4 is Thursday, because the buttons start at Sunday (index 0).
  EXPECT_EQ(tw::ui::test::accessibleName(controller->weekdayButtons()[4]), "Repeat on Thursday");
  EXPECT_EQ(tw::ui::test::accessibleName(controller->hoursField()), "hours");

  tw::defaultComponentForType<BTTimingController>()->timingControlForTimingObject(alarm)->start();
  pump();
  EXPECT_FALSE(controller->meridiemField()->isEnabled());
  controller->meridiemFieldClicked();
  // The meridiem field is disabled while the alarm runs, so the hour stays 21.
  EXPECT_EQ(time(alarm)->hour(), 21) << "no switch while the alarm runs";

  // The clock setting is read when a popover is built, so a second popover is made to see the 0-23
  // range.
  settings_->generalBundle()->setUseMilitaryTime(true);
  std::unique_ptr<tw::Popover> military(
      MasterListItemEditingPopover::popoverWithTimeObject<MasterListAlarmEditingPopover>(alarm));
  auto other =
      std::dynamic_pointer_cast<MasterListAlarmEditingPopover>(military->contentViewController());
  EXPECT_EQ(other->hoursRange(), std::make_pair(0, 23));
  EXPECT_TRUE(other->meridiemSegmentView()->isHidden());
}

}  // namespace

namespace {

TEST_F(EditingPopoverTest, PopoversAreCompactDarkStableAndWholeOnTheScreenAtItsEdge) {
  auto alarm = makeObjects(0, 1)[0];
  settings_->generalBundle()->setUseMilitaryTime(false);
  const QRect area = QApplication::primaryScreen()->availableGeometry();
  QWidget anchor;
  // A 60x30 anchor in the bottom-right corner of the usable area, so a popover on its MaxX edge
  // would run off the screen unless it is moved back.
  anchor.setGeometry(area.right() - 60, area.bottom() - 30, 60, 30);
  anchor.show();
  tw::Popover* popover =
      MasterListItemEditingPopover::popoverWithTimeObject<MasterListAlarmEditingPopover>(alarm);
  QPointer<tw::Popover> guard(popover);
  auto controller =
      std::dynamic_pointer_cast<MasterListAlarmEditingPopover>(popover->contentViewController());
  popover->showRelativeToRect(anchor.rect(), &anchor, tw::Popover::Edge::MaxX);
  pump();
  const QSize first = popover->size();
  EXPECT_LT(first.height(), 260);
  EXPECT_LT(first.width(), 460);
  EXPECT_TRUE(area.contains(popover->geometry()))
      << "pushed back onto the screen " << popover->x() << "," << popover->y() << " "
      << popover->width() << "x" << popover->height() << " in " << area.width() << "x"
      << area.height();
  // Open a while and laid out again and again, it keeps its size.
  for (int pass = 0; pass < 3; ++pass) {
    popover->layout()->invalidate();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    tw::ui::Application::runEventsUntil([] { return false; }, 0.1);
  }
  EXPECT_EQ(popover->size(), first);

  // Light digits in visible dark boxes, each with its caption; meridiem and weekdays inside.
  for (TimeValueTextField* field : {controller->hoursField(), controller->minutesField()}) {
    // Text lightness of at least 220 on a base of at most 80 means light digits in a dark box. A
    // border alpha above zero keeps the box visible.
    EXPECT_GE(field->palette().color(QPalette::Text).lightness(), 220);
    EXPECT_LE(field->palette().color(QPalette::Base).lightness(), 80);
    EXPECT_GT(field->layerBorderColor().alpha(), 0);
    EXPECT_GE(field->height(), field->fontMetrics().height());
  }
  const QRect inside = popover->rect();
  std::vector<QWidget*> controls{controller->meridiemField()};
  for (QWidget* button : controller->weekdayButtons()) controls.push_back(button);
  for (QWidget* control : controls) {
    EXPECT_TRUE(control->isVisible());
    // Maps each control's rectangle into popover coordinates, so a control that is clipped or
    // pushed past the edge fails.
    EXPECT_TRUE(inside.contains(QRect(control->mapTo(popover, QPoint(0, 0)), control->size())));
  }
  // Typing goes into the first field at once. On AM/PM, Space switches the half of the day and
  // Return is done, keeping the half shown.
  EXPECT_EQ(QApplication::focusWidget(), controller->hoursField());
  // The whole text is selected, so the first keystroke replaces the value.
  EXPECT_EQ(controller->hoursField()->selectedText(), controller->hoursField()->text());
  const std::int64_t hour = time(alarm)->hour();
  const QString half = controller->meridiemField()->text();
  controller->meridiemField()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(controller->meridiemField(), Qt::Key_Space);
  ASSERT_NE(controller->meridiemField()->text(), half);
  const QString chosen = controller->meridiemField()->text();
  QTest::keyClick(controller->meridiemField(), Qt::Key_Return);
  // Space switched the half once, so the hour moved by 12 modulo 24; 21 would become 9.
  EXPECT_EQ(time(alarm)->hour(), (hour + 12) % 24);
  ASSERT_FALSE(guard.isNull());
  EXPECT_FALSE(popover->isVisible()) << "Return left the popover open";
  EXPECT_EQ(controller->meridiemField()->text(), chosen);
  // Runs the deferred delete queued by closing, so the guard must now be null.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull()) << "closed and freed";
}

// Pixels of `a` and `b` that differ plainly (by a quarter of a channel's range or more).
int plainlyDifferent(const QImage& a, const QImage& b) {
  // Only the overlap of the two images is compared.
  int n = 0;
  for (int y = 0; y < std::min(a.height(), b.height()); ++y)
    for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      // A pixel counts when any channel differs by at least 64, a quarter of 255. For example, red
      // 200 against 140 (60) does not count, and 200 against 130 (70) does.
      if (std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                    std::abs(p.blue() - q.blue())}) >= 64)
        ++n;
    }
  return n;
}

// The focus ring of a switch and of a weekday is drawn whole and stands apart from on and off:
// a focused control, on or off, differs plainly from the same control without the focus along
// its whole edge.
TEST_F(EditingPopoverTest, FocusIsPlainlyApartFromOnAndOffOnSwitchesAndWeekdays) {
  const auto focusStandsApart = [](QAbstractButton* control) {
    QWidget* window = control->window();
    window->activateWindow();
    // The popover is a popup, so it may become the active popup widget rather than the active
    // window.
    ASSERT_TRUE(tw::ui::test::runUntil([&] {
      return QApplication::activeWindow() == window || QApplication::activePopupWidget() == window;
    }));
    // The control's perimeter in pixels; for example, a 40x20 control gives 120. At least that
    // many pixels must change, about a one-pixel ring around the whole control.
    const int edge = 2 * (control->width() + control->height());
    for (bool on : {false, true}) {
      control->setChecked(on);
      control->clearFocus();
      // Grabs the control with and without focus in the same checked state, so only the focus ring
      // can tell the two images apart.
      const QImage plain = control->grab().toImage();
      control->setFocus(Qt::TabFocusReason);
      ASSERT_TRUE(control->hasFocus());
      const QImage focused = control->grab().toImage();
      EXPECT_GE(plainlyDifferent(plain, focused), edge)
          << control->metaObject()->className() << (on ? " on" : " off");
    }
  };
  QWidget holder;
  holder.setStyleSheet("background: #3a5a78;");  // a tinted pane, as the actions list sits on
  // The holder owns the switch and deletes it when the holder goes out of scope.
  auto* toggle = new ITSwitch(&holder);
  toggle->resize(toggle->sizeHint());
  holder.resize(100, 60);
  holder.show();
  focusStandsApart(toggle);
  holder.hide();

  auto alarm = makeObjects(0, 1)[0];
  std::unique_ptr<tw::Popover> popover(
      MasterListItemEditingPopover::popoverWithTimeObject<MasterListAlarmEditingPopover>(alarm));
  auto controller =
      std::dynamic_pointer_cast<MasterListAlarmEditingPopover>(popover->contentViewController());
  // Shown without an anchor rectangle; only its window must be active for the weekday's focus ring
  // to draw.
  popover->show();
  focusStandsApart(controller->weekdayButtons()[1]);
}

}  // namespace
