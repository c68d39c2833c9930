// The rows of the master list (texts and colours by kind and state, the alarm's day text over
// midnight and the week's end), the link-target menu, and the timing display's value feed.

#include <gtest/gtest.h>

#include "core/Source/Library/BTDateUtility.h"
#include "core/Source/Model/BTAlarm.h"
#include "core/Source/Model/BTTimeSetting.h"
#include "core/Source/Model/BTWeekdaySetting.h"
#include "core/Source/Services/DataServiceBundle/BTAllTimeObjectsDataProvider.h"
#include "core/Source/ViewModels/BTAlarmListItemViewModel.h"
#include "core/Source/ViewModels/BTStopwatchListItemViewModel.h"
#include "core/Source/ViewModels/BTTimeObjectListItemViewModel.h"
#include "core/Source/ViewModels/BTTimeObjectListViewModel.h"
#include "core/Source/ViewModels/BTTimeObjectTimingDisplayViewModel.h"
#include "core/Source/ViewModels/BTTimerListItemViewModel.h"
#include "core/Source/ViewModels/BTTimerTimingDisplayViewModel.h"
#include "core/testsupport/ViewModelTestSupport.h"

namespace {

using Row = BTTimeObjectListItemViewModel;

class RowTest : public tw::test::ViewModelTest {
 protected:
  // The zone is set before the base setup and cleared after the base teardown, so the day texts in
  // these tests depend only on the fixture's clock read in UTC.
  void SetUp() override {
    BTDateUtility::resetTimeZoneForTesting("UTC");
    ViewModelTest::SetUp();
  }
  void TearDown() override {
    ViewModelTest::TearDown();
    BTDateUtility::resetTimeZoneForTesting(nullptr);
  }
  // Sets the time setting as the editors do: one announced change of "time".
  static void setTime(const std::shared_ptr<BTTimeObject>& object, int h, int m, int s) {
    // Changes the time object in place, between one will and one did notice for "time", so
    // observers see a single change.
    auto time = std::dynamic_pointer_cast<BTSettableTimeObject>(object)->time();
    object->willChangeValueForKey("time");
    time->setHour(h);
    time->setMinute(m);
    time->setSecond(s);
    object->didChangeValueForKey("time");
  }
  static void setWeekdays(const std::shared_ptr<BTAlarm>& alarm, int mask) {
    alarm->willChangeValueForKey("weekdays");
    auto days = alarm->weekdays();
    // Bit i of the mask sets weekday key i; in the tests below, 1 << 5 is Friday and 1 << 0 is
    // Sunday.
    for (int i = 0; i < 7; ++i)
      days->setValueForKey((mask >> i) & 1, BTWeekdaySetting::weekdayKeys()[i]);
    alarm->didChangeValueForKey("weekdays");
  }
};

TEST(RowTexts, RunningValuesAcrossUnitBoundaries) {
  // Minutes and seconds always have two digits. Hours and days appear only once reached, so 3600
  // gives "1:00:00" and 86400 gives "1:00:00:00". A negative value gives zero, and 59.9 is cut to
  // 59, not rounded.
  const std::pair<double, const char*> cases[] = {
      {59, "00:59"},       {60, "01:00"},         {3599, "59:59"}, {3600, "1:00:00"},
      {86399, "23:59:59"}, {86400, "1:00:00:00"}, {-5, "00:00"},   {59.9, "00:59"}};
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(Row::runningValueText(seconds), text) << seconds;
}

TEST_F(RowTest, TimerRowShowsItsSetValueWhileResetAndItsRunningValueOtherwise) {
  auto timer = makeObjects(1, 1)[0];
  setTime(timer, 0, 1, 30);
  auto row = Row::create<BTTimerListItemViewModel>(timer);
  // The set value has no leading zero ("1:30"), unlike a running value ("00:59").
  EXPECT_EQ(row->staticValueDescription(), "1:30");
  EXPECT_EQ(row->dynamicValueDescription(), "1:30");
  // Until a timing state is set, the running text equals the set value and is hidden.
  EXPECT_TRUE(row->isDynamicValueDescriptionHidden());
  EXPECT_EQ(row->stateColorName(), "OverlayDark30");

  int heard = 0;
  auto observation = row->observeScoped("dynamicValueDescription", tw::KVONew,
                                        [&](const tw::KeyValueChange&) { ++heard; });
  // The observer counts announcements of the running text; the changes of state and of value below
  // must give at least two.
  timer->setTimingState(20);
  timer->setTimingValue(59);
  EXPECT_EQ(row->dynamicValueDescription(), "00:59");
  EXPECT_FALSE(row->isDynamicValueDescriptionHidden());
  EXPECT_EQ(row->stateColorName(), "TimingStateGreen");
  EXPECT_EQ(row->stateColor(), BTColorNamed("TimingStateGreen"));
  EXPECT_GE(heard, 2);
  timer->setTimingValue(3600);
  EXPECT_EQ(row->dynamicValueDescription(), "1:00:00");
  // The timing state alone picks the colour name: 20 gives green, 10 yellow, and 21 the same name
  // as before any state was set.
  timer->setTimingState(10);
  EXPECT_EQ(row->stateColorName(), "TimingStateYellow");
  timer->setTimingState(21);
  EXPECT_EQ(row->stateColorName(), "OverlayDark30");
  setTime(timer, 2, 0, 0);
  EXPECT_EQ(row->staticValueDescription(), "2:00:00");
}

TEST_F(RowTest, StopwatchRowsAreRedWhenPausedAndHaveNoStaticText) {
  auto stopwatch = makeObjects(2, 1)[0];
  auto row = Row::create<BTStopwatchListItemViewModel>(stopwatch);
  // A stopwatch has no set value to describe.
  EXPECT_EQ(row->staticValueDescription(), "");
  EXPECT_EQ(row->dynamicValueDescription(), "");
  stopwatch->setTimingState(10);
  EXPECT_EQ(row->stateColorName(), "TimingStateRed");
  stopwatch->setTimingState(20);
  EXPECT_EQ(row->stateColorName(), "TimingStateGreen");
  // Running at hundredths, the row hears of its text once a second, not at every tick.
  std::vector<std::string> heard;
  auto observation = row->observeScoped(
      "dynamicValueDescription", tw::KVONew,
      [&](const tw::KeyValueChange&) { heard.push_back(row->dynamicValueDescription()); });
  // Steps from 11.95 s to 13.05 s in hundredths, 111 values in all.
  for (int hundredths = 1195; hundredths <= 1305; ++hundredths)
    stopwatch->setTimingValue(hundredths / 100.0);
  // The text changes only when the whole second changes: at 11.95 s (from empty), at 12.00 s and
  // at 13.00 s.
  EXPECT_EQ(heard, (std::vector<std::string>{"00:11", "00:12", "00:13"}));
}

TEST_F(RowTest, AlarmTextFollowsThe24HourSetting) {
  auto alarm = makeObjects(0, 1)[0];
  setTime(alarm, 0, 15, 0);
  settings_->generalBundle()->setUseMilitaryTime(false);
  // The row reads the 24-hour setting when asked, so the texts below follow each change without a
  // new row.
  auto row = Row::create<BTAlarmListItemViewModel>(alarm);
  EXPECT_EQ(row->staticValueDescription(), "12:15 AM");
  settings_->generalBundle()->setUseMilitaryTime(true);
  EXPECT_EQ(row->staticValueDescription(), "00:15");
  setTime(alarm, 19, 5, 0);
  EXPECT_EQ(row->staticValueDescription(), "19:05");
  settings_->generalBundle()->setUseMilitaryTime(false);
  EXPECT_EQ(row->staticValueDescription(), "7:05 PM");
  setTime(alarm, 12, 30, 0);
  EXPECT_EQ(row->staticValueDescription(), "12:30 PM");
}

// Starts Tuesday 2023-11-14 22:13:20 UTC.
TEST_F(RowTest, AlarmDayTextMovesWithTheClockAtMidnightAndAtItsMoment) {
  auto alarm = std::dynamic_pointer_cast<BTAlarm>(makeObjects(0, 1)[0]);
  setTime(alarm, 23, 0, 0);
  auto row = Row::create<BTAlarmListItemViewModel>(alarm);
  // The alarm is due at 23:00 and the clock shows 22:13:20.
  EXPECT_EQ(row->weekdayDescription(), "Today");
  // 2822 s later the clock shows 23:00:02; today's time has passed, so the next one is tomorrow.
  advance(47 * 60 + 2);  // 23:00:02: it rang, next is tomorrow
  EXPECT_EQ(row->weekdayDescription(), "Tomorrow");
  // One more hour gives 00:00:02 on Wednesday, when the 23:00 alarm is due again today.
  advance(60 * 60);  // past midnight, Wednesday
  EXPECT_EQ(row->weekdayDescription(), "Today");

  setWeekdays(alarm, 1 << 5);  // Friday
  EXPECT_EQ(row->weekdayDescription(), "Friday");
  setWeekdays(alarm, 1 << 4);  // Thursday
  EXPECT_EQ(row->weekdayDescription(), "Tomorrow");
  // Three days later it is Saturday, 00:00:02. Sunday is then tomorrow across the week's end,
  // while Monday is named.
  advance(3 * 86400);          // Saturday
  setWeekdays(alarm, 1 << 0);  // Sunday, across the week's end
  EXPECT_EQ(row->weekdayDescription(), "Tomorrow");
  setWeekdays(alarm, 1 << 1);  // Monday
  EXPECT_EQ(row->weekdayDescription(), "Monday");
}

TEST_F(RowTest, LinkTargetMenuGroupsByKindAndLeavesOutTheExcluded) {
  // A list over the provider of every time object, whatever its kind.
  auto all =
      assembly_->componentFor<BTAllTimeObjectsDataProvider>(assembly_->anyTimeObjectDataProvider());
  auto timers = makeObjects(1, 2);
  BTTimeObjectListViewModel list(all);
  bool loaded = false;
  // The items can only be read once the list's load has finished, which the pump lets run.
  list.runOnMainQueue([&](const BFTaskPtr&) { loaded = true; });
  pump();
  ASSERT_TRUE(loaded);
  auto items = list.timeObjectMenuItems();
  ASSERT_EQ(items.size(), 2u) << "timers only: no separator";
  EXPECT_EQ(items[0].title, "0");
  EXPECT_EQ(items[0].representedObject.objectAs<BTTimeObject>(), timers[0]);

  // Adds an alarm and a stopwatch, then leaves out both timers.
  makeObjects(0, 1);
  makeObjects(2, 1);
  list.setExcludedTimeObjectUUIDs({*timers[0]->uuid(), *timers[1]->uuid()});
  items = list.timeObjectMenuItems();
  // The expected menu is the alarm, a separator, then the stopwatch: a separator goes between
  // kinds and never at either end.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_FALSE(items[0].separator);
  EXPECT_TRUE(items[1].separator);
  EXPECT_FALSE(items[2].separator);
  EXPECT_TRUE(list.timerObjects().empty());
}

TEST_F(RowTest, TimingDisplayFeedsTheValueUntilTheShownObjectChanges) {
  auto timer = makeObjects(1, 1)[0];
  setTime(timer, 0, 2, 0);
  auto display = BTTimeObjectTimingDisplayViewModel::create<BTTimerTimingDisplayViewModel>(timer);
  // Setting the time twice before a handler exists means only the later value, 180, is delivered
  // when the handler is set.
  setTime(timer, 0, 3, 0);  // before any handler: only the last value is held
  std::vector<double> values;
  display->setTimingValueUpdatedHandler([&](double v) { values.push_back(v); });
  EXPECT_EQ(values, std::vector<double>{180});
  setTime(timer, 0, 4, 0);
  // While the timer is reset, editing its time changes the value the display shows.
  EXPECT_EQ(values.back(), 240) << "an edited reset timer shows its new duration";
  timer->setTimingState(20);
  // Once a timing state is set, the display follows the timing value.
  timer->setTimingValue(239);
  EXPECT_EQ(values.back(), 239);

  auto stopwatch = makeObjects(2, 1)[0];
  auto other = BTTimeObjectTimingDisplayViewModel::create(stopwatch);
  // After the timer's display is released, later changes of the timer no longer reach the handler.
  display.reset();  // the display shows another object now
  const auto count = values.size();
  timer->setTimingValue(200);
  EXPECT_EQ(values.size(), count);
  std::vector<double> stopwatchValues;
  other->setTimingValueUpdatedHandler([&](double v) { stopwatchValues.push_back(v); });
  stopwatch->setTimingValue(1.5);
  // The stopwatch's handler hears its current value, 0.0, when it is set, and then each change.
  EXPECT_EQ(stopwatchValues, (std::vector<double>{0.0, 1.5}));
}

}  // namespace
