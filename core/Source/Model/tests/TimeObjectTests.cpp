// Time objects and their settings: what a new object holds, titles, running states, kinds,
// durations, ordering, and what observers hear when settings change.

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "core/Source/Library/BTDateUtility.h"
#include "core/Source/Library/BTTime.h"
#include "core/Source/Model/BTActionObject.h"
#include "core/Source/Model/BTAlarm.h"
#include "core/Source/Model/BTRepeatAction.h"
#include "core/Source/Model/BTSortableUtil.h"
#include "core/Source/Model/BTStopwatch.h"
#include "core/Source/Model/BTTimeObjectUtil.h"
#include "core/Source/Model/BTTimeSetting.h"
#include "core/Source/Model/BTTimer.h"
#include "core/Source/Model/BTWeekdaySetting.h"
#include "core/testsupport/CoreStoreTest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Log.h"

namespace {

using tw::Date;

// Only BTModelKeys.h makes a key: no text, literal or built, becomes one, and a stored object is
// observed by key, never by text, so a misspelt or passed-through name does not compile.
static_assert(!std::is_constructible_v<BTModelKeyName, const char*>);
static_assert(!std::is_constructible_v<BTModelKeyName, std::string>);
// True only when observeScoped accepts a Key, so the assertion below proves that a plain string or
// C string cannot name an observed key.
template <class Key>
constexpr bool kObservedBy = requires(BTTimeObject& object, Key key) {
  object.observeScoped(key, 0U, tw::ObservationCallback());
};
static_assert(kObservedBy<BTModelKeyName> && !kObservedBy<std::string> &&
              !kObservedBy<const char*>);

// Each setter writes one field and notifies observers of that field and of value.
std::shared_ptr<BTTimeSetting> setting(long d, long h, long m, long s) {
  auto time = managedObject<BTTimeSetting>();
  time->setDay(d);
  time->setHour(h);
  time->setMinute(m);
  time->setSecond(s);
  return time;
}

class TimeObjectTest : public tw::test::CoreStoreTest {
 protected:
  // A fixed virtual time, so creation and finish dates in these tests come out exact.
  tw::VirtualClock clock_{1'700'000'000.0};
};

TEST_F(TimeObjectTest, ANewObjectHasAFreshIdentityAndResetDefaults) {
  auto timer = managedObject<BTTimer>();
  auto other = managedObject<BTStopwatch>();
  ASSERT_TRUE(timer->uuid());
  const std::string uuid = timer->uuid().value_or("");
  // 36 characters: 32 hex digits with hyphens at 8, 13, 18 and 23, and letters only in uppercase.
  ASSERT_EQ(uuid.size(), 36u);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(uuid[i], '-') << uuid;
    else
      EXPECT_TRUE(std::isdigit(uuid[i]) || (uuid[i] >= 'A' && uuid[i] <= 'F')) << uuid;
  }
  EXPECT_NE(timer->uuid(), other->uuid());
  EXPECT_EQ(timer->creationDate(), Date{1'700'000'000.0});
  EXPECT_EQ(timer->timingState(), 0);
  EXPECT_EQ(timer->timingValue(), 0.0);
  // A new object's sort order is the largest long long, not 0.
  EXPECT_EQ(timer->sortOrder(), LLONG_MAX);
  EXPECT_EQ(timer->title(), "Untitled");
  EXPECT_EQ(timer->stringForKey("title"), "Untitled");
}

TEST_F(TimeObjectTest, AnEmptyOrMissingTitleIsStoredAsUntitled) {
  auto alarm = managedObject<BTAlarm>();
  alarm->setTitle("Morning");
  EXPECT_EQ(alarm->title(), "Morning");
  // An empty title reads back as Untitled, and so does a null Value set by key below.
  alarm->setTitle("");
  EXPECT_EQ(alarm->title(), "Untitled");
  EXPECT_EQ(alarm->stringForKey("title"), "Untitled");
  alarm->setValueForKey("Gym", "title");
  EXPECT_EQ(alarm->valueForKey("title"), tw::Value("Gym"));
  alarm->setValueForKey(tw::Value(), "title");
  EXPECT_EQ(alarm->valueForKey("title"), tw::Value("Untitled"));
  // A number is refused as a title: the setter throws instead of converting it.
  EXPECT_THROW(alarm->setValueForKey(5, "title"), tw::Exception);
}

TEST_F(TimeObjectTest, RunningMeansRunningOrFinishedAndKindsFollowTheClass) {
  auto timer = managedObject<BTTimer>();
  // Each pair is a timing state and whether isRunning must report it as running: 0 and 10 are not
  // running, 20 and 21 are.
  const std::pair<long, bool> states[] = {{0, false}, {10, false}, {20, true}, {21, true}};
  for (auto [state, running] : states) {
    timer->setTimingState(state);
    EXPECT_EQ(timer->isRunning(), running) << "state " << state;
  }
  auto alarm = managedObject<BTAlarm>();
  auto stopwatch = managedObject<BTStopwatch>();
  EXPECT_TRUE(timer->isTimerType());
  EXPECT_FALSE(timer->isAlarmType() || timer->isStopwatchType());
  EXPECT_TRUE(alarm->isAlarmType());
  EXPECT_FALSE(alarm->isTimerType() || alarm->isStopwatchType());
  EXPECT_TRUE(stopwatch->isStopwatchType());
  EXPECT_FALSE(stopwatch->isTimerType() || stopwatch->isAlarmType());
}

// setTimingState announces the change, while setTimingStateValue stores the value silently, yet
// both store it.
TEST_F(TimeObjectTest, TimingStateSetterNotifiesAndTheValueSetterDoesNot) {
  auto timer = managedObject<BTTimer>();
  int heard = 0;
  auto observation =
      timer->observeScoped(BTModelKey::kTimingState, tw::KVONew, [&](auto&) { ++heard; });
  timer->setTimingState(tw::kTimingStateRunning);
  EXPECT_EQ(heard, 1);
  timer->setTimingStateValue(10);
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(timer->timingState(), 10);
}

TEST_F(TimeObjectTest, AddingAndRemovingActionsAreSetMutations) {
  auto timer = managedObject<BTTimer>();
  auto action = BTActionObject::actionObject<BTRepeatAction>();
  std::vector<tw::KeyValueChangeKind> kinds;
  auto observation =
      timer->observeScoped(BTModelKey::kActions, tw::KVONew, [&](const tw::KeyValueChange& c) {
        kinds.push_back(c.kind);
        ASSERT_EQ(c.changedObjects.size(), 1u);
        EXPECT_EQ(c.changedObjects[0].object().get(), static_cast<tw::Object*>(action.get()));
      });
  // The same action is added twice and removed twice. Only the first add and the first remove
  // change the set, so just one insertion and one removal are heard.
  timer->addActionObject(action);
  timer->addActionObject(action);
  timer->removeActionObject(action);
  timer->removeActionObject(action);
  EXPECT_EQ(kinds, (std::vector<tw::KeyValueChangeKind>{tw::KeyValueChangeKind::Insertion,
                                                        tw::KeyValueChangeKind::Removal}));
}

TEST_F(TimeObjectTest, StoredNumbersBeyondWhatCanBeShownAreReadAtTheNearerEndAndLogged) {
  auto time = setting(1, 2, 3, 4);
  // 86400 + 7200 + 180 + 4 = 93784 s.
  EXPECT_EQ(time->value(), 93784.0);
  EXPECT_EQ(time->valueForKey("value"), tw::Value(93784.0));

  tw::LogCapture log;
  int heard = 0;
  auto observation = time->observeScoped("value", tw::KVONew, [&](auto&) { ++heard; });
  // Four setters give four value notices, including minute 0, which was already 3 before.
  time->setDay(std::numeric_limits<std::int64_t>::max());
  time->setHour(65536 + 1);
  time->setMinute(0);
  time->setSecond(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(heard, 4);
  // The largest int64 day reads as 65535. Hour 65537 reads as 65535. The smallest int64 second
  // reads as 0.
  EXPECT_EQ(time->day(), 65535);
  EXPECT_EQ(time->hour(), 65535);
  EXPECT_EQ(time->second(), 0);
  // 65535 × 86400 + 65535 × 3600 = 5,662,224,000 + 235,926,000 = 5,898,150,000 s.
  EXPECT_EQ(time->value(), 65535.0 * 86400 + 65535.0 * 3600);
  EXPECT_EQ(time->int64ForKey("day"), std::numeric_limits<std::int64_t>::max()) << "kept stored";
  EXPECT_TRUE(log.contains("The stored hour of BTTimeSetting"));
  EXPECT_TRUE(log.contains("is 65537, beyond what can be shown: it is read as 65535"));

  auto timer = managedObject<BTTimer>();
  // 1e12 s lies beyond kBTTimeLargestSeconds, so the timer reads the largest; the NaN set next
  // reads as 0.
  timer->setTimingValue(1e12);
  EXPECT_EQ(timer->timingValue(), kBTTimeLargestSeconds);
  timer->setTimingValue(std::nan(""));
  EXPECT_EQ(timer->timingValue(), 0.0);
  EXPECT_TRUE(log.contains("The stored timingValue of BTTimer"));
  // This setting's day was logged already, so reading it again must add no line.
  const auto lines = log.lines().size();
  (void)time->day();
  EXPECT_EQ(log.lines().size(), lines) << "once per object and key";
}

TEST_F(TimeObjectTest, KindNamesByClassAndByObject) {
  // The two base classes have no kind name; only the three concrete kinds do.
  EXPECT_EQ(BTTimeObjectUtil::timeObjectTypeName<BTTimeObject>(), std::nullopt);
  EXPECT_EQ(BTTimeObjectUtil::timeObjectTypeName<BTSettableTimeObject>(), std::nullopt);
  EXPECT_EQ(BTTimeObjectUtil::timeObjectTypeName<BTAlarm>(), "alarm");
  EXPECT_EQ(BTTimeObjectUtil::timeObjectTypeName<BTTimer>(), "timer");
  EXPECT_EQ(BTTimeObjectUtil::timeObjectTypeName<BTStopwatch>(), "stopwatch");
  EXPECT_EQ(BTTimeObjectUtil::timeObjectTypeName(*managedObject<BTStopwatch>()), "stopwatch");
  EXPECT_EQ(BTTimeObjectUtil::timeObjectTypeName(*managedObject<BTTimeObject>()), std::nullopt);
}

TEST_F(TimeObjectTest, ReorderingNumbersTheListFromZeroWhateverTheIndices) {
  std::vector<std::shared_ptr<BTTimeObject>> list = {
      managedObject<BTTimer>(), managedObject<BTTimer>(), managedObject<BTTimer>()};
  list[1]->setSortOrder(7);
  // Moving index 2 to 0 renumbers all three from zero, dropping the stray 7; the out-of-range
  // indices below still renumber them.
  BTSortableUtil::reorderSortableObjects(list, 2, 0);
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]->sortOrder(), (long)i);
  std::swap(list[0], list[2]);
  BTSortableUtil::reorderSortableObjects(list, -5, 99);
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]->sortOrder(), (long)i);
}

TEST_F(TimeObjectTest, AResetTimerShowsItsDurationAndARunningOneDoesNotFollowEdits) {
  auto timer = managedObject<BTTimer>();
  EXPECT_EQ(timer->timingValue(), 0.0);
  // While the timer is reset, its timingValue follows its setting: 5 min shows 300 s and an edit
  // to 10 min shows 600 s.
  auto time = setting(0, 0, 5, 0);
  timer->setTime(time);
  EXPECT_EQ(timer->timingValue(), 300.0);
  time->setMinute(10);
  EXPECT_EQ(timer->timingValue(), 600.0);
  timer->setTime(setting(0, 1, 0, 0));  // a new setting is followed too
  EXPECT_EQ(timer->timingValue(), 3600.0);
  time->setMinute(1);  // the old one no longer is
  EXPECT_EQ(timer->timingValue(), 3600.0);

  // Once running, the timer keeps its own value, and edits to its setting no longer reach it.
  timer->setTimingState(tw::kTimingStateRunning);
  timer->setTimingValue(1234.0);
  timer->time()->setHour(2);
  EXPECT_EQ(timer->timingValue(), 1234.0);

  auto resetOne = managedObject<BTTimer>();
  resetOne->setTime(setting(0, 0, 0, 45));
  // Reopening fetches the timers again, so each one's watch is set up anew on waking.
  reopen();
  for (auto& t : context().findAll<BTTimer>()) {
    // State 20 marks the timer set running above; after reopening it reads 0 and still ignores
    // edits.
    if (t->timingState() == 20) {
      EXPECT_EQ(t->timingValue(), 0.0);
      t->time()->setHour(3);
      EXPECT_EQ(t->timingValue(), 0.0);
    } else {
      // The reset timer shows its 45 s again, and then follows the edit to 50.
      EXPECT_EQ(t->timingValue(), 45.0);
      t->time()->setSecond(50);
      EXPECT_EQ(t->timingValue(), 50.0);
    }
  }
}

TEST_F(TimeObjectTest, ATimerWatchingItsSettingIsFreedWithItsStore) {
  std::weak_ptr<BTTimer> weakTimer;
  std::weak_ptr<BTTimeSetting> weakSetting;
  {
    auto timer = managedObject<BTTimer>();
    timer->setTime(setting(0, 0, 0, 10));
    // Calling initialize again must replace the watch, not add a second, so the count stays the
    // same.
    const auto watching = timer->observationCount();
    timer->initialize();  // a second watch replaces the first
    EXPECT_EQ(timer->observationCount(), watching);
    weakTimer = timer;
    weakSetting = timer->time();
  }
  // Closing the store must free both objects, so the watch holds neither of them strongly; setup
  // reopens the store for the fixture.
  service_->cleanUp();
  EXPECT_TRUE(weakTimer.expired());
  EXPECT_TRUE(weakSetting.expired());
  service_->setup();
}

TEST_F(TimeObjectTest, ComputedFinishDateIsHeardWhenTheTimeOrItsFieldsChange) {
  auto timer = managedObject<BTTimer>();
  std::vector<tw::Value> heard;
  auto observation = timer->tw::Object::observeScoped(
      "computedFinishDate", tw::KVONew,
      [&](const tw::KeyValueChange& c) { heard.push_back(c.newValue); });
  auto time = setting(0, 0, 2, 0);
  timer->setTime(time);
  ASSERT_EQ(heard.size(), 1u);
  // 1,700,000,000 + 2 min = 1,700,000,120.
  EXPECT_EQ(heard.back(), tw::Value(Date{1'700'000'120.0}));
  time->setSecond(30);
  ASSERT_EQ(heard.size(), 2u);
  // 2 min 30 s gives 1,700,000,150.
  EXPECT_EQ(heard.back(), tw::Value(Date{1'700'000'150.0}));
  timer->setTime(nullptr);
  ASSERT_EQ(heard.size(), 3u);
  // No setting counts as 0 s, so the finish is now.
  EXPECT_EQ(heard.back(), tw::Value(Date{1'700'000'000.0}));
  timer->setTime(time);
  clock_.advance(10);
  // The finish date is computed from the current clock: 1,700,000,010 + 150 = 1,700,000,160.
  EXPECT_EQ(timer->computedFinishDate(), Date{1'700'000'160.0});
  // Only a computed date exists; no actual finish date has been set.
  EXPECT_EQ(timer->actualFinishDate(), std::nullopt);
}

TEST_F(TimeObjectTest, AlarmRingsAtTheNextChosenDayAndIsHeardWhenItsSettingsChange) {
  BTDateUtility::resetTimeZoneForTesting("UTC");
  const double wednesday = 1'700'006'400.0;  // 2023-11-15 00:00 UTC
  // Wall time is 08:00 on that Wednesday.
  clock_.setWall(wednesday + 8 * 3600);
  auto alarm = managedObject<BTAlarm>();
  alarm->setTime(setting(0, 7, 30, 0));
  // 27000 s is 7 h 30 min. 07:30 has already passed at 08:00, so with no day chosen the alarm
  // rings tomorrow.
  EXPECT_EQ(alarm->computedFinishDate(), Date{wednesday + 86400 + 27000});  // none set: tomorrow

  auto days = managedObject<BTWeekdaySetting>();
  days->setSaturday(true);
  int heard = 0;
  auto observation =
      alarm->tw::Object::observeScoped("computedFinishDate", tw::KVONew, [&](auto&) { ++heard; });
  int before = heard;
  auto expectHeard = [&](const char* step, int times = 1) {
    EXPECT_EQ(heard, before + times) << step;
    before = heard;
  };
  alarm->setWeekdays(days);
  expectHeard("weekdays");
  // Saturday is three days after Wednesday, at 07:30.
  EXPECT_EQ(alarm->computedFinishDate(), Date{wednesday + 3 * 86400 + 27000});
  days->setAllWeekdays();
  // Setting all seven days is heard seven times, one per day key.
  expectHeard("all weekdays", 7);
  EXPECT_TRUE(days->sunday() && days->monday() && days->tuesday() && days->wednesday() &&
              days->thursday() && days->friday() && days->saturday());
  // With every day chosen, the next 07:30 is Thursday's.
  EXPECT_EQ(alarm->computedFinishDate(), Date{wednesday + 86400 + 27000});
  alarm->time()->setHour(9);
  expectHeard("hour");
  // The minute stays 30, so 09:30 today, 34200 s after midnight, is still ahead of 08:00.
  EXPECT_EQ(alarm->computedFinishDate(), Date{wednesday + 9 * 3600 + 1800});
  days->unsetAllWeekdays();
  expectHeard("no weekdays", 7);
  // After unsetting all days, every flag reads false.
  EXPECT_EQ(days->flags(), (std::array<bool, 7>{}));
  alarm->setTime(setting(0, 6, 0, 0));
  expectHeard("time");
  // Restores the default time zone for the tests that follow.
  BTDateUtility::resetTimeZoneForTesting(nullptr);
}

TEST_F(TimeObjectTest, TheSettableBaseHasNoFinishDateOfItsOwn) {
  auto base = std::make_shared<BTSettableTimeObject>();
  // The plain base has no finish date of its own. Asking for one throws the invalid-argument
  // exception with an unrecognized-selector reason, and actualFinishDate throws too.
  try {
    base->computedFinishDate();
    FAIL() << "the base answered";
  } catch (const tw::Exception& e) {
    EXPECT_EQ(e.name(), tw::NSInvalidArgumentException);
    EXPECT_NE(e.reason().find("computedFinishDate]: unrecognized selector sent to instance"),
              std::string::npos)
        << e.reason();
  }
  EXPECT_THROW(base->actualFinishDate(), tw::Exception);
}

}  // namespace
